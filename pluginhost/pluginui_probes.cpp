/*
 * Runs four console checks of the plug-in page routes by acting as a page: open a session for one
 * folder, start a loopback server over the real routes, send HTTP requests and print the replies.
 * Data goes from the JSON arguments through the parse helpers into a ProbePage, whose token goes
 * with the requests. The two task checks share one set-up and one poll loop, and a task must be
 * started before its id can be polled or cancelled. Failures are turned into exit code 1 where
 * they occur, so the functions return straight from the failing step.
 */
#include "pluginhost/pluginui_probes.h"

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/console.h"
#include "base/digest_windows.h"
#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/quoted_text.h"
#include "base/text.h"
#include "fs/tree_walk_windows.h"
#include "pluginhost/pluginui.h"
#include "pluginhost/pluginui_http.h"
#include "pluginhost/pluginui_static.h"
#include "plugins/action_run.h"
#include "plugins/plugin_folders.h"
#include "webshell/https_get_windows.h"
#include "webshell/method_table.h"
#include "webshell/page_server.h"

namespace tarvok {

using nlohmann::json;
using webshell::LoopbackReply;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// A whole poll of a program that asked for its full output may be large; nothing the routes
// answer is larger.
constexpr size_t kReplyMax = size_t(256) << 20;
// With one poll per 200 ms, the 300 s limit allows at most about 1500 polls of a task.
constexpr auto kPollEvery = 200ms;
constexpr auto kPollFor = 300s;

// ---- small text helpers --------------------------------------------------------------------

// The status as "200 OK" (the number alone when the server gave no reason text).
std::string statusLine(const LoopbackReply& r) {
    return r.statusText.empty() ? std::to_string(r.status) : std::to_string(r.status) + " " + r.statusText;
}

// In UTF-8 the bytes after the first of a character have the form 10xxxxxx; masking with 0xC0
// leaves 0x80 for just those.
bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// At most `maxBytes` of the text's start, never ending inside a character.
std::string headBytes(const std::string& s, size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    // The cut is moved back while the first byte left out belongs to a character begun earlier.
    // For "a写" (1 + 3 bytes) and a limit of 2, s[2] is a continuation byte, so n drops to 1, and
    // the result is "a".
    size_t n = maxBytes;
    while (n > 0 && continuationByte(s[n])) --n;
    return s.substr(0, n);
}

// The last `maxChars` characters, after "…" when some were left out.
std::string tailChars(const std::string& s, size_t maxChars) {
    size_t chars = 0, at = s.size();
    // Walks back one character per round, over its continuation bytes to its first byte. For "a写b"
    // and 2 characters, `at` goes from 5 to 4 (b) and then to 1 (写), which gives "…写b".
    while (at > 0 && chars < maxChars) {
        --at;
        while (at > 0 && continuationByte(s[at])) --at;
        ++chars;
    }
    // Position 0 means the whole text fitted, also when it has exactly `maxChars` characters, so
    // no "…" is put before it.
    return at == 0 ? s : "…" + s.substr(at);
}

// Takes off line ends alone, so that a reply body fits on one output line; spaces at the end stay.
std::string trimmedEnd(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Parses without exceptions: a body that is not JSON, or is JSON but no object, becomes an empty
// object. Callers can therefore look up keys at once, and a missing key reads as empty text or 0.
json replyJson(const LoopbackReply& r) {
    json doc = json::parse(r.body, nullptr, false);
    return doc.is_object() ? doc : json::object();
}
std::string textOf(const json& doc, const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// A fractional number loses its fraction here; a missing key or a value of another type is 0, the
// same as a real 0.
long long numberOf(const json& doc, const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_number() ? it->get<long long>() : 0;
}

void out(const std::string& line) { writeStdout(line + "\n"); }

// Gives back 1 so that a probe can print the message and end with the exit code in one return
// statement.
int setupFailed(const std::string& message) {
    writeStderr("ERR: " + message + "\n");
    return 1;
}
// Like setupFailed, for a request that fails after the set-up; `step` is the name printed before
// "ERR:".
int stepFailed(const std::string& step, const std::string& message) {
    writeStderr(step + " ERR: " + message + "\n");
    return 1;
}

// Keeps "no list" and "empty list" apart: blank text and "null" give an empty optional, "[]" gives
// a list without elements. Broken JSON or an element that is not a string throws inside and comes
// back as an error.
Result<std::optional<std::vector<std::string>>> parseFiles(const std::string& filesJson) {
    if (trim(filesJson).empty()) return std::optional<std::vector<std::string>>();
    try {
        const json doc = json::parse(filesJson);
        if (doc.is_null()) return std::optional<std::vector<std::string>>();
        return std::optional<std::vector<std::string>>(doc.get<std::vector<std::string>>());
    } catch (const std::exception& e) {
        return fail("文件列表解析失败：" + std::string(e.what()));
    }
}

// Blank text means no arguments. Unlike in the file list, "null" is an error here, because it
// doesn't convert to a list of strings.
Result<std::vector<std::string>> parseArgs(const std::string& argsJson) {
    if (trim(argsJson).empty()) return std::vector<std::string>{};
    try {
        return json::parse(argsJson).get<std::vector<std::string>>();
    } catch (const std::exception& e) {
        return fail("参数列表解析失败：" + std::string(e.what()));
    }
}

// ---- the probe's own page and server -------------------------------------------------------

// One page session of the plug-in folder, the plug-in routes served for it on a loopback server
// of the probe's own, and the requests of the probe to it.
class ProbePage {
public:
    // Builds the page in a fixed order: folder check, pages, server, session. An early return
    // destroys the half-built object, which also ends a server already started.
    static Result<std::unique_ptr<ProbePage>> open(std::shared_ptr<const PluginFolders> folders, const std::string& root,
                                                   const std::string& folder, std::optional<std::vector<std::string>> files,
                                                   std::chrono::milliseconds limit) {
        // Only a plain name of a folder that the active plug-in root holds.
        if (!plainPathSegment(folder) || !isDirectory(joinPath(folders->activeRoot(root), folder)))
            return fail("插件目录不存在：" + folder);
        std::unique_ptr<ProbePage> p(new ProbePage(limit));
        // The object lives on the heap, so this pointer stays right when the unique_ptr is moved
        // out to the caller.
        ProbePage* self = p.get();
        // Nothing hears events here, and the page methods (file reading, icons, pickers) are not
        // bound: the routes that need them answer that they are unavailable.
        p->pages_ = std::make_shared<PluginPages>(
            std::move(folders),
            PluginPageServices{[](const std::string&, const json&) { return false; },
                               [self] { return self->server_ ? self->server_->pluginOrigin() : std::string(); }});
        webshell::PageServerConfig cfg;
        // The config keeps a plain pointer to methods_, so the table has to outlive the server.
        cfg.methods = &p->methods_;
        cfg.pageHandler = [](const webshell::HttpRequest&, webshell::HttpResponse&) { return false; };
        cfg.pluginHandler = [pages = p->pages_](const webshell::HttpRequest& req, webshell::HttpResponse& res) {
            return pages->serve(req, res);
        };
        cfg.threads = 16;
        cfg.callThreads = 1;
        auto server = webshell::PageServer::start(std::move(cfg));
        if (!server) return fail(server.error());
        p->server_ = std::move(*server);

        // Copied before `files` is moved into the session below; a session without a list gives an
        // empty one, which is enough for working out the folder to run in.
        const std::vector<std::string> bound = files.value_or(std::vector<std::string>{});
        PluginUISession s;
        s.root = root;
        // The manifest lookup of the routes uses this id together with the folder name and the
        // root, so the three have to belong to the same plug-in.
        s.id = "cv.action." + folder;
        s.dirName = folder;
        s.cwd = normalizeActionCwd("", bound);
        s.files = std::move(files);
        auto token = p->pages_->sessions().open(std::move(s));
        if (!token) return fail(token.error());
        p->token_ = *token;
        return p;
    }

    const std::string& token() const { return token_; }

    // `target` is the path with its query and must already be percent-encoded where needed; it is
    // put behind the server's origin unchanged.
    Result<LoopbackReply> get(const std::string& target) const {
        webshell::HttpsRequest req;
        req.url = server_->pluginOrigin() + target;
        req.userAgent = "Tarvok-Probe/1";
        return webshell::loopbackHttpSend(req, limit_, kReplyMax);
    }
    // Takes the body by value because the token is added to it; `body` must be an object. A
    // "token" given by the caller is overwritten with the session's.
    Result<LoopbackReply> post(const std::string& route, json body) const {
        body["token"] = token_;
        webshell::HttpsRequest req;
        req.method = "POST";
        req.url = server_->pluginOrigin() + "/extplugin/api/" + route;
        req.headers = {"Content-Type: application/json"};
        req.body = body.dump();
        req.userAgent = "Tarvok-Probe/1";
        return webshell::loopbackHttpSend(req, limit_, kReplyMax);
    }
    // The poll route reads the token and the task from the query, not from a body; the task id is
    // percent-encoded for that.
    Result<LoopbackReply> poll(const std::string& task) const {
        return get("/extplugin/api/runpoll?token=" + token_ + "&task=" + percentEncoded(task));
    }

private:
    explicit ProbePage(std::chrono::milliseconds limit) : limit_(limit) {}

    std::chrono::milliseconds limit_;
    // Declared before server_ and so destroyed after it, since members go in reverse order and the
    // server holds a pointer to this table.
    webshell::MethodTable methods_{"main.FileService.", std::vector<std::string>{}};
    // Shared with the server's plug-in handler, which holds a reference of its own.
    std::shared_ptr<PluginPages> pages_;
    std::string token_;
    // Stopped first: the server's requests reach the pages.
    std::unique_ptr<webshell::PageServer> server_;
};

// ---- tasks ---------------------------------------------------------------------------------

struct Started {
    // Kept whole for its status line, which is printed even when the reply names no task.
    LoopbackReply reply;
    // `task` is empty when the reply carries no task id; `error` then holds the reply's message,
    // if it has one.
    std::string task, error;
};

Result<Started> startTask(const ProbePage& page, const std::optional<std::vector<std::string>>& files,
                          const std::vector<std::string>& args) {
    // Without a list, "files" is sent as null; the route then takes the session's files. An empty
    // array would instead mean a run with no files.
    auto r = page.post("runstart", json{{"args", args}, {"files", files ? json(*files) : json(nullptr)}});
    if (!r) return fail(r.error());
    const json doc = replyJson(*r);
    return Started{*r, textOf(doc, "task"), textOf(doc, "error")};
}

// Polls every 200 ms until the task is done (at most 300 s); `seen` hears every poll's reply.
// A reply that is not 200 or a task that doesn't end in time fails as the step "runpoll".
std::optional<int> pollToEnd(const ProbePage& page, const std::string& task, json& last,
                             const std::function<void(const json&)>& seen) {
    const auto until = Clock::now() + kPollFor;
    for (;;) {
        // The wait comes before the request, so the first poll is sent 200 ms after the call and a
        // task that is already done still costs one round.
        std::this_thread::sleep_for(kPollEvery);
        auto r = page.poll(task);
        if (!r) return stepFailed("runpoll", r.error().message());
        if (r->status != 200) return stepFailed("runpoll", statusLine(*r) + " " + trimmedEnd(r->body));
        // Left with the caller as the final state; replyJson makes it an object, which the value()
        // call below needs.
        last = replyJson(*r);
        // Called before the test for the end, so the final reply is reported too.
        if (seen) seen(last);
        if (last.value("done", false)) return std::nullopt;
        // The time is tested after a poll, so a task that ends in the last round still counts as
        // done.
        if (Clock::now() >= until) return stepFailed("runpoll", "任务在 300 秒内没有结束：" + task);
    }
}

// The last "NN%" in a program's output; empty when there is none.
std::string lastPercentage(const std::string& text) {
    // One to three digits right before "%": "3% 10%" gives "10", and "12.5%" gives "5", since the
    // match can't reach across the point.
    static const std::regex kPercent("(\\d{1,3})%");
    std::string found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kPercent); it != std::sregex_iterator(); ++it)
        found = (*it)[1].str();
    return found;
}

// ---- files of the write probe --------------------------------------------------------------

// A new file that holds `bytes`; fails when the name is taken.
Status createNewFile(const std::string& path, const std::string& bytes) {
    // CREATE_NEW makes the system refuse an existing name in the same step that creates the file,
    // so content already there isn't touched. Share mode 0 keeps others out until the handle
    // closes on return.
    UniqueFile f(CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return fail(lastError("创建文件 " + path));
    DWORD written = 0;
    // A write of fewer bytes than asked counts as failed too; an empty text needs no write at all.
    if (!bytes.empty() && (!WriteFile(f.get(), bytes.data(), DWORD(bytes.size()), &written, nullptr) || written != bytes.size()))
        return fail(lastError("写入文件 " + path));
    return {};
}

std::string randomSuffix() {
    // Four random bytes become eight hexadecimal digits; when no random bytes are to be had, the
    // milliseconds since the system started stand in.
    auto bytes = randomBytes(4);
    return bytes ? toHex(*bytes) : std::to_string(GetTickCount64());
}

// What the write probe made, removed again when it ends.
struct ProbeLitter {
    // Holds just files that the probe itself created; a path is added after its creation
    // succeeded, so a file of the same name that was there before isn't deleted.
    std::vector<std::string> files;
    std::string folder;
    // Runs on every return of the write probe, early failures included. The single files go first,
    // then the folder with what is left in it, such as "bound.txt". Errors are ignored, as the
    // exit code is settled by then.
    ~ProbeLitter() {
        for (const auto& f : files) DeleteFileW(toWide(f).c_str());
        if (!folder.empty()) (void)removeTree(folder);
    }
};

}  // namespace

// ---- the four probes -----------------------------------------------------------------------

int pluginUIServeProbe(std::shared_ptr<const PluginFolders> folders, const std::string& root, const std::string& folder,
                       const std::string& filesJson) {
    auto files = parseFiles(filesJson);
    if (!files) return setupFailed(files.error().message());
    // The limit of 60 s also has to cover the program's whole run, because the "run" route answers
    // after the program has ended.
    auto page = ProbePage::open(std::move(folders), root, folder, *files, 60s);
    if (!page) return setupFailed(page.error().message());
    const ProbePage& p = **page;

    auto page1 = p.get("/extplugin/" + percentEncoded(folder) + "/index.html?token=" + p.token());
    if (!page1) return stepFailed("static", page1.error().message());
    // Any HTTP status is printed as a finding and the probe goes on; a request that gets no reply
    // ends it.
    out("STATIC " + statusLine(*page1) + " head=" + quotedEscaped(headBytes(page1->body, 120)));

    auto session = p.get("/extplugin/api/session?token=" + p.token());
    if (!session) return stepFailed("session", session.error().message());
    out("SESSION " + statusLine(*session) + " " + trimmedEnd(session->body));

    // With nothing but the token in the body, the route takes files and working folder from the
    // session and passes no extra arguments.
    auto run = p.post("run", json::object());
    if (!run) return stepFailed("run", run.error().message());
    const json r = replyJson(*run);
    const std::string stdoutText = textOf(r, "stdout"), stderrText = textOf(r, "stderr");
    // Both lengths count UTF-8 bytes of the decoded output, not characters. The name looked for
    // has Chinese characters and a space, so "true" shows that it came through the decoding
    // unchanged.
    out("RUN " + statusLine(*run) + " code=" + std::to_string(numberOf(r, "code")) +
        " stdout_len=" + std::to_string(stdoutText.size()) +
        " entries_has_chinese=" + (stdoutText.find("日志 文件.txt") != std::string::npos ? "true" : "false") +
        " stderr_len=" + std::to_string(stderrText.size()) + " err=" + quotedEscaped(textOf(r, "error")));
    return 0;
}

int pluginUIWriteProbe(std::shared_ptr<const PluginFolders> folders, const std::string& root, const std::string& folder,
                       const std::string& filesJson) {
    // Declared before the page, so it is destroyed after it: the server has stopped before the
    // files are deleted.
    ProbeLitter litter;
    std::optional<std::vector<std::string>> files;
    if (filesJson == "-") {
        // A file of a temporary folder of the probe's own.
        std::string dir;
        // A taken name makes CreateDirectoryW fail, and the next round tries another suffix; after
        // eight failures the probe gives up.
        for (int attempt = 0; attempt < 8 && dir.empty(); ++attempt) {
            const std::string candidate = joinPath(tempDir(), "tv-writeprobe-" + randomSuffix());
            if (CreateDirectoryW(toWide(candidate).c_str(), nullptr)) dir = candidate;
        }
        if (dir.empty()) return setupFailed(lastError("创建临时目录").message());
        litter.folder = dir;
        const std::string bound = joinPath(dir, "bound.txt");
        if (auto st = createNewFile(bound, "bound"); !st) return setupFailed(st.error().message());
        files = std::vector<std::string>{bound};
    } else {
        auto parsed = parseFiles(filesJson);
        if (!parsed) return setupFailed(parsed.error().message());
        files = std::move(*parsed);
        // The code below uses the first bound file to find its folder, so a missing list and an
        // empty one both end here.
        if (!files || files->empty()) return setupFailed("文件列表为空：需要一个绑定的文件");
    }
    auto page = ProbePage::open(std::move(folders), root, folder, files, 60s);
    if (!page) return setupFailed(page.error().message());
    const ProbePage& p = **page;

    // An empty file and one of 12 bytes beside the bound file, under names nobody else has.
    const std::string dir = parentDir(files->front());
    const std::string suffix = randomSuffix();
    const std::string empty = joinPath(dir, "tv-writeprobe-empty-" + suffix + ".txt");
    const std::string full = joinPath(dir, "tv-writeprobe-full-" + suffix + ".txt");
    const std::string original = "原有内容";  // 12 bytes
    if (auto st = createNewFile(empty, ""); !st) return setupFailed(st.error().message());
    litter.files.push_back(empty);
    if (auto st = createNewFile(full, original); !st) return setupFailed(st.error().message());
    litter.files.push_back(full);
    const std::string text = "probe-写";  // 9 bytes

    // The target exists with 0 bytes, which the route accepts as free to write; the text is then
    // read back from disk instead of trusting the reply.
    auto inside = p.post("writetext", json{{"path", empty}, {"text", text}});
    if (!inside) return stepFailed("writetext", inside.error().message());
    const std::string written = readFile(empty).value_or(std::string());
    out("WRITE inside=" + std::to_string(inside->status) + " body=" + trimmedEnd(inside->body) +
        " content=" + quotedEscaped(written));

    // With "-" the bound file lies in a folder below the temporary one, so this path, one level
    // up, is outside it.
    const std::string outsidePath = joinPath(tempDir(), "tv-writeprobe-outside.txt");
    // Noted before the request: a file that was there already isn't the probe's to delete.
    const bool outsideExisted = pathExists(outsidePath);
    auto outside = p.post("writetext", json{{"path", outsidePath}, {"text", text}});
    // A write that should have been refused leaves nothing of the probe behind.
    if (!outsideExisted && pathExists(outsidePath)) litter.files.push_back(outsidePath);
    if (!outside) return stepFailed("writetext", outside.error().message());
    out("WRITE outside=" + std::to_string(outside->status) + " (期望 403)");

    // The file holds 12 bytes, so the route has to refuse and the old content must still be there
    // afterwards.
    auto nonempty = p.post("writetext", json{{"path", full}, {"text", text}});
    if (!nonempty) return stepFailed("writetext", nonempty.error().message());
    const std::string kept = readFile(full).value_or(std::string());
    out("WRITE nonempty=" + std::to_string(nonempty->status) + " (期望 409) 原内容=" + quotedEscaped(kept));

    // Status codes alone don't pass: both files must also hold the expected bytes. A file that
    // can't be read counts as empty and fails the comparison.
    const bool ok = inside->status == 200 && written == text && outside->status == 403 && nonempty->status == 409 &&
                    kept == original;
    if (!ok) {
        writeStderr("WRITEPROBE FAILED\n");
        return 1;
    }
    out("WRITEPROBE OK");
    return 0;
}

// The common start of the two task probes: the bound files, the task's arguments and the page
// session, or the first set-up failure.
struct TaskProbeSetup {
    std::optional<std::vector<std::string>> files;
    std::vector<std::string> args;
    std::unique_ptr<ProbePage> page;
};

Result<TaskProbeSetup> openTaskProbe(std::shared_ptr<const PluginFolders> folders, const std::string& root,
                                     const std::string& folder, const std::string& filesJson,
                                     const std::string& argsJson) {
    auto files = parseFiles(filesJson);
    if (!files) return fail(files.error());
    auto args = parseArgs(argsJson);
    if (!args) return fail(args.error());
    // 10 s for each request is enough here because starting, polling and cancelling answer without
    // waiting for the program's end.
    auto page = ProbePage::open(std::move(folders), root, folder, *files, 10s);
    if (!page) return fail(page.error());
    return TaskProbeSetup{std::move(*files), std::move(*args), std::move(*page)};
}

int pluginUITaskProbe(std::shared_ptr<const PluginFolders> folders, const std::string& root, const std::string& folder,
                      const std::string& filesJson, const std::string& argsJson) {
    auto setup = openTaskProbe(std::move(folders), root, folder, filesJson, argsJson);
    if (!setup) return setupFailed(setup.error().message());
    const ProbePage& p = *setup->page;

    auto started = startTask(p, setup->files, setup->args);
    if (!started) return stepFailed("runstart", started.error().message());
    out("RUNSTART " + statusLine(started->reply) + " task=" + started->task + " err=" + quotedEscaped(started->error));
    // The line just printed already carries the status and the error, so nothing more goes to
    // standard error.
    if (started->task.empty()) return 1;

    std::string shown;
    json last;
    // Prints a percentage when it differs from the last one shown: 10, 10, 20 gives two lines. A
    // reply without any percentage leaves `shown` as it was.
    if (auto failed = pollToEnd(p, started->task, last, [&](const json& poll) {
            const std::string pct = lastPercentage(textOf(poll, "stdout"));
            if (pct.empty() || pct == shown) return;
            shown = pct;
            out("progress: " + pct + "%");
        }))
        return *failed;
    // `last` is the reply that said "done", so code and error are final; of standard error at most
    // 200 characters are shown.
    out("DONE code=" + std::to_string(numberOf(last, "code")) + " err=" + quotedEscaped(textOf(last, "error")) +
        " stdout_len=" + std::to_string(textOf(last, "stdout").size()) +
        " stderr=" + quotedEscaped(tailChars(textOf(last, "stderr"), 200)));
    return 0;
}

int pluginUITaskCancelProbe(std::shared_ptr<const PluginFolders> folders, const std::string& root, const std::string& folder,
                            const std::string& filesJson, const std::string& argsJson) {
    auto setup = openTaskProbe(std::move(folders), root, folder, filesJson, argsJson);
    if (!setup) return setupFailed(setup.error().message());
    const ProbePage& p = *setup->page;

    auto started = startTask(p, setup->files, setup->args);
    if (!started) return stepFailed("runstart", started.error().message());
    if (started->task.empty()) {
        const std::string why = started->error.empty() ? statusLine(started->reply) : started->error;
        writeStderr("no task: " + why + "\n");
        return 1;
    }
    // Gives the program time to get going, so that the cancel meets a running task.
    std::this_thread::sleep_for(600ms);
    auto cancel = p.post("runcancel", json{{"task", started->task}});
    if (!cancel) return stepFailed("runcancel", cancel.error().message());
    // A refused cancel is printed and not treated as a failure; the task is then polled to its end
    // all the same.
    out("CANCEL " + statusLine(*cancel));

    json last;
    if (auto failed = pollToEnd(p, started->task, last, {})) return *failed;
    const long long code = numberOf(last, "code");
    // "killed" is derived from the exit code alone: a program that ended with 0 before the cancel
    // reached it prints killed=false.
    out("DONE after cancel: code=" + std::to_string(code) + " killed=" + (code != 0 ? "true" : "false"));
    return 0;
}

}  // namespace tarvok
