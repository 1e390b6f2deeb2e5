/*
 * Runs the child end of a JSON-RPC line exchange. A reader thread pulls request lines and passes
 * them one at a time to the main loop, which parses each one and hashes the named files on its own
 * thread. Replies and progress notes share one output object whose mutex keeps lines whole. The
 * loop returns when the input ends or has been quiet too long. The reader may still be blocked at
 * that moment, so what it uses is copied or held by shared pointers.
 */
#include "pluginhost/companion_child_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <variant>
#include <vector>

#include "base/console.h"
#include "base/text.h"
#include "pluginhost/companion_protocol.h"
#include "pluginhost/hash_file_windows.h"

namespace tarvok {

namespace {

using OJson = nlohmann::ordered_json;

// The lines of the reader task, handed to the main loop one at a time: the reader waits until
// the loop has taken the line before it reads on.
class LineHandOff {
public:
    // Reader side; a line put after close() is dropped.
    void put(std::string line) {
        // The slot holds one line: a second put blocks here until take() empties it or close()
        // wakes it, and in the latter case the line is dropped.
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !line_ || closed_; });
        if (closed_) return;
        line_ = std::move(line);
        cv_.notify_all();
    }
    // Either side may call this, the reader at the end of input and the loop when it stops; a
    // second call changes nothing.
    void close() {
        std::lock_guard lock(mu_);
        closed_ = true;
        cv_.notify_all();
    }
    enum class Got { Line, Closed, Tick };
    // Loop side: a line, the end, or nothing within `wait`.
    Got take(std::chrono::milliseconds wait, std::string& out) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, wait, [&] { return line_ || closed_; });
        // The waiting line is looked at before closed_, so a last line put just before close() is
        // still delivered and Closed follows on the next call.
        if (line_) {
            out = std::move(*line_);
            line_.reset();
            cv_.notify_all();
            return Got::Line;
        }
        return closed_ ? Got::Closed : Got::Tick;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<std::string> line_;
    bool closed_ = false;
};

// Serialises outside the lock and writes under it, so two lines cannot mix whichever thread sends
// them.
class Output {
public:
    explicit Output(std::function<void(std::string_view)> write) : write_(std::move(write)) {}
    // Messages that cannot be serialised are not written.
    void send(const CompanionMsg& msg) {
        auto line = companionLine(msg);
        if (!line) return;
        std::lock_guard lock(mu_);
        write_(*line);
    }

private:
    std::mutex mu_;
    std::function<void(std::string_view)> write_;
};

CompanionMsg errorReply(const CompanionMsg& req, int64_t code, std::string message) {
    CompanionMsg m;
    m.id = req.id;
    m.error = CompanionErr{code, std::move(message)};
    return m;
}

// Changes only A to Z, so the bytes of multi-byte UTF-8 characters pass through and no locale is
// involved.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// A missing or null member stays empty: no files gives an empty result array, and no algo means
// sha256.
struct HashParams {
    std::vector<std::string> files;
    std::string algo;
};

// The params, or the parser's complaint.
std::variant<HashParams, std::string> parseHashParams(const OJson& p) {
    // A request without params arrives here as null and gets this complaint too.
    if (!p.is_object()) return std::string("params must be an object, but is ") + p.type_name();
    HashParams out;
    // get() throws on a wrong element type, as in {"files":[1]}; the text of the exception becomes
    // the complaint and the child keeps running.
    try {
        if (auto it = p.find("files"); it != p.end() && !it->is_null()) out.files = it->get<std::vector<std::string>>();
        if (auto it = p.find("algo"); it != p.end() && !it->is_null()) out.algo = it->get<std::string>();
    } catch (const nlohmann::json::exception& e) {
        return std::string(e.what());
    }
    return out;
}

// Method "hash": each file in turn, one result per requested path in request order.
void handleHash(const CompanionMsg& req, Output& out) {
    auto parsed = parseHashParams(req.params);
    if (auto* complaint = std::get_if<std::string>(&parsed)) {
        if (req.id) out.send(errorReply(req, kCompanionBadParams, "参数解析失败：" + *complaint));
        return;
    }
    const HashParams& params = std::get<HashParams>(parsed);
    std::string algo = lowerAscii(trim(params.algo));
    if (algo.empty()) algo = "sha256";
    OJson results = OJson::array();
    const size_t count = params.files.size();
    for (size_t i = 0; i < count; ++i) {
        const std::string& path = params.files[i];
        const auto started = std::chrono::steady_clock::now();
        // Progress notes carry no id, which is how the parent knows them from the reply. The index
        // counts from 0, so three files give 0 to 2.
        auto digest = hashOneFile(path, algo, [&](uint64_t done, uint64_t total) {
            CompanionMsg note;
            note.method = "progress";
            note.params = {{"count", count}, {"done", done}, {"index", i}, {"path", path}, {"total", total}};
            out.send(note);
        });
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        OJson item = OJson::object();
        item["path"] = path;
        item["algo"] = algo;
        // A file that fails still gets an entry, with size 0 and no hex, and the loop goes on, so
        // results[i] belongs to files[i].
        if (digest && !digest->hex.empty()) item["hex"] = digest->hex;
        item["size"] = digest ? digest->size : 0;
        item["elapsedMs"] = elapsed.count();
        if (!digest && !digest.error().message().empty()) item["error"] = digest.error().message();
        results.push_back(std::move(item));
    }
    // Without an id the files were still hashed and progress sent; only the closing reply is left
    // out.
    if (!req.id) return;
    CompanionMsg reply;
    reply.id = req.id;
    reply.result = {{"algo", algo}, {"results", std::move(results)}};
    out.send(reply);
}

void handleLine(const std::string& kind, std::string_view line, Output& out) {
    auto req = parseCompanionLine(line);
    if (!req) return;
    if (req->method == "hash") {
        handleHash(*req, out);
        return;
    }
    if (req->id) out.send(errorReply(*req, kCompanionUnknownMethod, "未知方法：" + req->method));
}

// Standard input, line by line.
class StdinLines {
public:
    StdinLines() : in_(GetStdHandle(STD_INPUT_HANDLE)), lines_(kCompanionMaxRequestLine) {}
    std::optional<std::string> next() {
        for (;;) {
            // Lines already split are handed out before over_ is looked at, so whole lines that
            // came ahead of an over-long one are still served.
            if (!ready_.empty()) {
                std::string l = std::move(ready_.front());
                ready_.erase(ready_.begin());
                return l;
            }
            if (over_) return std::nullopt;
            DWORD got = 0;
            if (!in_ || in_ == INVALID_HANDLE_VALUE || !ReadFile(in_, buf_, sizeof buf_, &got, nullptr) || got == 0)
                return std::nullopt;
            // A block may hold several lines or part of one; the splitter keeps the part for the
            // next read. A last line without its line feed is never handed out.
            if (!lines_.feed(std::string_view(buf_, got), [&](std::string_view l) { ready_.emplace_back(l); }))
                over_ = true;
        }
    }

private:
    HANDLE in_;
    LineSplitter lines_;
    std::vector<std::string> ready_;
    bool over_ = false;
    char buf_[64 * 1024];
};

}  // namespace

int runCompanionLoop(const std::string& kind, CompanionChildIo io) {
    if (kind != "hash") {
        writeStderr("unknown companion kind: " + kind + "\n");
        return 2;
    }
    Output out(io.writeLine);
    // Shared with the reader task, which may outlive the loop while it waits for input.
    auto handOff = std::make_shared<LineHandOff>();
    // Captured by value, because the detached thread can outlast this frame and io.
    std::thread reader([handOff, readLine = io.readLine] {
        while (auto line = readLine()) handOff->put(std::move(*line));
        handOff->close();
    });
    auto lastRequest = io.now();
    for (;;) {
        std::string line;
        const auto got = handOff->take(io.tick, line);
        if (got == LineHandOff::Got::Closed) break;
        if (got == LineHandOff::Got::Line) {
            // Idle time counts from the arrival of a request, not from its end: after a hash of
            // 130 s a waiting line is still taken, but an empty tick ends the loop.
            lastRequest = io.now();
            handleLine(kind, line, out);
            continue;
        }
        if (io.now() - lastRequest > kCompanionChildIdle) break;
    }
    // Frees a reader blocked in put() and makes it drop later lines.
    handOff->close();
    // The reader may still wait for input that never comes; the process ends with this return.
    reader.detach();
    return 0;
}

int runCompanionChild(const std::string& kind) {
    HANDLE stdOut = GetStdHandle(STD_OUTPUT_HANDLE);
    auto lines = std::make_shared<StdinLines>();
    CompanionChildIo io;
    io.readLine = [lines] { return lines->next(); };
    io.writeLine = [stdOut](std::string_view line) {
        // Copied so that the line feed goes out in the same write as the line.
        std::string whole(line);
        whole.push_back('\n');
        DWORD written = 0;
        WriteFile(stdOut, whole.data(), DWORD(whole.size()), &written, nullptr);  // a pipe keeps no buffer
    };
    return runCompanionLoop(kind, std::move(io));
}

}  // namespace tarvok
