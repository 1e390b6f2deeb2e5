/*
 * Runs file-system plug-ins as child processes and talks to them over pipes: one JSON line per
 * request and response, with raw file bytes in between for downloads and uploads. The host keeps
 * sessions by plug-in folder and source in two tables, so a long download does not hold up a
 * listing. A session's `mu_` covers a whole exchange, which starts the process when needed and
 * retries once. Cancel and stop cannot wait for that lock: they take only `outsideMu_` and end the
 * process, which makes the blocked pipe call return. Where both locks are needed, `mu_` comes
 * first. A timer ends the processes of idle sessions.
 */
#include "remote/fsprovider.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <thread>

#include "base/own_thread.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/spawn_windows.h"
#include "base/text.h"

namespace tarvok {

// Marks an error as the result of a stop, so that callers can tell it from a provider's failure
// with `is` and do not retry.
const ErrorTag errFsProviderStoppedTag{"fs provider stopped"};

namespace {

using Clock = std::chrono::steady_clock;

// " .ZIP " becomes "zip". Only one leading dot is removed.
std::string normOpenExt(std::string e) {
    e = trim(e);
    for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (!e.empty() && e.front() == '.') e.erase(0, 1);
    return e;
}

std::string textOf(const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// Only a JSON true counts; a number, the text "true" or a missing key gives false, so `writable`
// has to be declared as a real boolean.
bool flagOf(const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_boolean() && it->get<bool>();
}
// A missing or non-numeric value gives 0, and a fraction is cut: 12.9 becomes 12.
int64_t intOf(const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_number()) return 0;
    return it->is_number_integer() ? it->get<int64_t>() : static_cast<int64_t>(it->get<double>());
}

// Texts cut to `n` characters (code points) with "…" after them.
std::string cutText(std::string_view s, size_t n) {
    size_t chars = 0, i = 0;
    while (i < s.size() && chars < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length of the UTF-8 character, so the cut falls between
        // characters: "é" is two bytes and moves `i` by 2. A character cut short at the end can
        // carry `i` past the size, which the test below allows for.
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++chars;
    }
    if (i >= s.size()) return std::string(s);
    return std::string(s.substr(0, i)) + "…";
}

// The low 31 bits of the time, made odd; the session's counter (`bump`, moved on by 2) keeps two
// of its requests in one tick apart.
int64_t freshRequestId(uint32_t& bump) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
    uint32_t v = static_cast<uint32_t>(ns) + (bump & 0x7FFFFFFF);
    bump += 2;
    // Because the last bit is forced to 1, the counter has to move by 2: from 1000, steps of 0 and
    // 2 give 1001 and 1003, while 0 and 1 would both give 1001.
    return static_cast<int64_t>((v & 0x7FFFFFFFu) | 1u);
}

// Accepts a drive with a slash behind it and paths that start with two slashes. "C:tool.exe" and
// "\tool.exe" depend on the current drive or folder and count as relative.
bool isAbsoluteWindowsPath(std::string_view p) {
    return (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
            (p[2] == '\\' || p[2] == '/')) ||
           p.starts_with("\\\\") || p.starts_with("//");
}

Error noAnswerRetried() { return Error("文件系统插件无响应（已重试）"); }
Error stoppedError() { return Error("文件系统插件已停止", &errFsProviderStoppedTag); }

// How often the sessions with a cancel token look at it: how soon a cancel ends a waiting exchange.
constexpr std::chrono::milliseconds kCancelTick{100};

}  // namespace

// ---- manifests -----------------------------------------------------------------------------

std::optional<FsManifest> fsManifestFromDoc(const nlohmann::json& doc, const std::string& source,
                                            const std::string& dir) {
    // A document is a file-system plug-in only with the type "filesystem", a non-empty command and
    // a "filesystem" object; otherwise there is no manifest. Everything else is optional and falls
    // back to empty or false.
    if (!doc.is_object()) return std::nullopt;
    if (!iequalsAscii(trimView(textOf(doc, "type")), "filesystem")) return std::nullopt;
    FsManifest m;
    m.cmd = textOf(doc, "cmd");
    if (m.cmd.empty()) return std::nullopt;
    auto cap = doc.find("filesystem");
    if (cap == doc.end() || !cap->is_object()) return std::nullopt;
    m.name = textOf(doc, "name");
    m.desc = textOf(doc, "desc");
    m.id = textOf(doc, "id");
    m.version = textOf(doc, "version");
    m.iconType = textOf(doc, "iconType");
    m.icon = textOf(doc, "icon");
    if (auto ex = cap->find("openExts"); ex != cap->end() && ex->is_array()) {
        // Set even for an empty array, so that a plug-in declaring no extensions can be told from
        // one that does not declare the list.
        m.filesystem.hasOpenExts = true;
        for (const auto& e : *ex)
            if (e.is_string()) m.filesystem.openExts.push_back(normOpenExt(e.get<std::string>()));
    }
    m.filesystem.readOnly = flagOf(*cap, "readOnly");
    m.filesystem.writable = flagOf(*cap, "writable");
    if (auto loc = cap->find("locations"); loc != cap->end() && loc->is_object()) {
        FsLocationsCfg l;
        l.scheme = textOf(*loc, "scheme");
        if (auto fl = loc->find("fields"); fl != loc->end() && fl->is_array()) {
            for (const auto& f : *fl) {
                if (!f.is_object()) continue;
                l.fields.push_back({textOf(f, "key"), textOf(f, "label"), textOf(f, "type"), textOf(f, "default"),
                                    flagOf(f, "required")});
            }
        }
        m.filesystem.locations = std::move(l);
    }
    m.source = source;
    m.dir = dir;
    const size_t cut = dir.find_last_of("\\/");
    m.dirName = cut == std::string::npos ? dir : dir.substr(cut + 1);
    return m;
}

std::string fsBaseName(std::string_view rel) {
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
    // "/a/b/" gives "b", and "/" gives an empty name. A backslash also separates here, so "a\b"
    // gives "b".
    const size_t cut = rel.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? rel : rel.substr(cut + 1));
}

// ---- the wire records ------------------------------------------------------------------------

std::string fsRequestLine(int64_t id, std::string_view op, std::string_view rel, std::string_view to, int64_t size) {
    // A list request looks like {"id":5,"op":"list","rel":"a"}. Empty texts and a size of 0 are
    // left out. The dump holds no raw line break, since those inside strings are escaped, so
    // exchangeLocked can end the request with one.
    nlohmann::ordered_json j;
    j["id"] = id;
    j["op"] = std::string(op);
    if (!rel.empty()) j["rel"] = std::string(rel);
    if (!to.empty()) j["to"] = std::string(to);
    if (size != 0) j["size"] = size;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<FsResp> parseFsResponse(std::string_view raw) {
    // Trimming also removes the "\r" of a provider that ends its lines with "\r\n".
    const std::string_view line = trimView(raw);
    if (line.empty()) return fail("插件空响应");
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return fail("插件响应解析失败：" + cutText(line, 120));
    FsResp r;
    r.id = intOf(j, "id");
    // A missing "ok" counts as a refusal. The refusal is still a parsed response here; the callers
    // check it, because it leaves the process usable while a parse error does not.
    r.ok = flagOf(j, "ok");
    r.err = textOf(j, "err");
    r.size = intOf(j, "size");
    r.isDir = flagOf(j, "isDir");
    r.mtime = intOf(j, "mtime");
    r.end = flagOf(j, "end");
    if (auto es = j.find("entries"); es != j.end() && es->is_array()) {
        r.entries.reserve(es->size());
        for (const auto& e : *es) {
            if (!e.is_object()) continue;
            r.entries.push_back({textOf(e, "name"), textOf(e, "rel"), flagOf(e, "isDir"), intOf(e, "size"),
                                 intOf(e, "mtime")});
        }
    }
    return r;
}

// ---- one provider process ------------------------------------------------------------------

struct FsSession::Process {
    // Tells why a pipe broke: `No` means the process ended by itself, which exchangeLocked may
    // answer with a new one.
    enum Ended { No, Canceled, Stopped };
    PipedProcess child;
    std::atomic<int> ended{No};  // why it was ended from outside the session's lock
    void terminate() { TerminateProcess(child.process.get(), 1); }
    void endFromOutside(Ended why) {
        int none = No;
        // The first reason wins. It is stored before the process is ended, so the thread whose
        // read or write then fails finds it already set.
        ended.compare_exchange_strong(none, why);
        terminate();
    }
};

// The cancel token of one use of the session, watched by the host from the use's start to its
// end (also across the retry's new process).
class FsSession::Watch {
public:
    // An empty token can never cancel, so it costs no registration and no timer.
    Watch(const std::shared_ptr<FsSession>& s, const CancelToken& cancel) : s_(s), on_(bool(cancel)) {
        if (on_) s_->startWatch(cancel);
    }
    ~Watch() {
        if (on_) s_->endWatch();
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    std::shared_ptr<FsSession> s_;
    bool on_;
};

FsSession::FsSession(FsProviderHost& host, std::string dirName, std::string exePath, std::string source)
    : host_(host), dirName_(std::move(dirName)), exePath_(std::move(exePath)), source_(std::move(source)),
      lastUsed_(host.config().now()), buf_(65536) {}

// The destructor ends the process. The waiter thread holds only a weak pointer to the session and
// so does not delay this.
FsSession::~FsSession() {
    std::lock_guard lock(mu_);
    killLocked();
}

unsigned long FsSession::pid() {
    std::lock_guard lock(mu_);
    return alive_ && proc_ ? proc_->child.pid : 0;
}
bool FsSession::alive() {
    std::lock_guard lock(mu_);
    return alive_;
}

void FsSession::touchLocked() { lastUsed_ = host_.config().now(); }

Status FsSession::beginLocked(const CancelToken& cancel) {
    {
        std::lock_guard lock(outsideMu_);
        // Stop is final for a session: `stopped_` is not cleared again, and a later use fails here
        // before it starts a process.
        if (stopped_) return fail(stoppedError());
    }
    if (cancel.canceled()) return fail(errOpCanceled);
    touchLocked();
    return {};
}

// No value means that nobody outside ended the process, so the failure is the provider's own.
std::optional<Error> FsSession::endedFromOutside(const Process& proc) {
    switch (proc.ended.load()) {
        case Process::Canceled: return errOpCanceled;
        case Process::Stopped: return stoppedError();
        default: return std::nullopt;
    }
}

Status FsSession::spawnLocked() {
    {
        std::lock_guard lock(outsideMu_);
        if (stopped_) return fail(stoppedError());
    }
    ProcessStart start;
    start.application = exePath_;
    // The session keeps its source as it was given; what the hook adds to it goes only into this
    // process's command line.
    const std::string launch = host_.config().launchSource ? host_.config().launchSource(dirName_, source_) : source_;
    start.commandLine = buildCommandLine({exePath_, "--fs", launch});
    start.creationFlags = CREATE_NO_WINDOW;
    auto child = startPiped(start);
    if (!child) return fail(std::move(child.error()));
    if (host_.config().joinJob) host_.config().joinJob(child->process.get());
    auto proc = std::make_shared<Process>();
    proc->child = std::move(*child);
    proc_ = proc;
    // Bytes left from an earlier process must not be read as the answer of the new one.
    bufPos_ = bufLen_ = 0;
    alive_ = true;
    const uint64_t gen = ++generation_;
    {
        std::lock_guard lock(outsideMu_);
        running_ = proc;
        // A stop that came while the process started ends it at once.
        if (stopped_) proc->endFromOutside(Process::Stopped);
    }
    // The waiter clears `alive` only for the process it waited on, never for a newer one.
    std::weak_ptr<FsSession> self = weak_from_this();
    // The thread shares the process record, which keeps the handle open while it waits. It needs
    // `mu_` to report the end, so during an exchange `alive_` stays true and the broken pipe is
    // what tells of a dead process.
    runOnOwnThread([self, proc, gen] {
        WaitForSingleObject(proc->child.process.get(), INFINITE);
        if (auto s = self.lock()) {
            std::lock_guard lock(s->mu_);
            // If process 1 was killed and process 2 has started, the late waiter of 1 finds the
            // generation at 2 and leaves `alive_` alone.
            if (s->generation_ == gen) s->alive_ = false;
        }
    });
    return {};
}

void FsSession::killLocked() {
    if (!proc_) return;
    {
        std::lock_guard lock(outsideMu_);
        // Cleared first, so that a cancel or stop arriving now no longer finds this process. With
        // no process the method does nothing, so it can be called twice.
        running_.reset();
    }
    proc_->child.input.reset();
    proc_->terminate();
    proc_.reset();
    alive_ = false;
    bufPos_ = bufLen_ = 0;
}

void FsSession::startWatch(const CancelToken& cancel) {
    {
        std::lock_guard lock(outsideMu_);
        // The token is set before the host hears of the session, so even the first tick sees it.
        // `outsideMu_` is released before the call and so is not held together with the host's
        // `watchMu_`.
        watched_ = cancel;
    }
    host_.watch(shared_from_this());
}

void FsSession::endWatch() {
    {
        std::lock_guard lock(outsideMu_);
        // A tick may still hold a copy of the list with this session in it. With the token
        // cleared, it cannot end the process of the next use for a cancel meant for this one.
        watched_ = CancelToken();
    }
    host_.unwatch(this);
}

void FsSession::endIfCanceled() {
    std::lock_guard lock(outsideMu_);
    // `running_` is the current process, so a cancel also reaches the one started for the retry.
    if (running_ && watched_.canceled()) running_->endFromOutside(Process::Canceled);
}

bool FsSession::stop() {
    std::lock_guard lock(outsideMu_);
    stopped_ = true;
    if (!running_) return false;
    // A wait of zero that times out means the process still runs. One that had already ended by
    // itself gives false and is not counted by killSessionsForDir.
    const bool wasRunning = WaitForSingleObject(running_->child.process.get(), 0) == WAIT_TIMEOUT;
    running_->endFromOutside(Process::Stopped);
    return wasRunning;
}

Status FsSession::writeAllLocked(std::string_view bytes) {
    auto proc = proc_;
    if (!proc) return fail("插件进程未运行");
    // A pipe may take fewer bytes than offered, so the rest is offered again, at most 1 MiB at a
    // time.
    while (!bytes.empty()) {
        DWORD wrote = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
        if (!WriteFile(proc->child.input.get(), bytes.data(), want, &wrote, nullptr) || wrote == 0) {
            if (auto why = endedFromOutside(*proc)) return fail(std::move(*why));
            return fail(lastError("写入插件输入失败"));
        }
        bytes.remove_prefix(wrote);
    }
    return {};
}

// Gives between 1 and `want` bytes, often fewer than asked. 0 means the pipe ended or failed by
// itself; an error means there was no process, or that a cancel or stop ended it. Buffered bytes
// come first and alone, so their order is kept when a direct read follows.
Result<size_t> FsSession::readSomeLocked(char* dst, size_t want) {
    if (bufPos_ < bufLen_) {
        const size_t n = std::min(want, bufLen_ - bufPos_);
        std::memcpy(dst, buf_.data() + bufPos_, n);
        bufPos_ += n;
        return n;
    }
    auto proc = proc_;
    if (!proc) return fail("插件进程未运行");
    DWORD got = 0;
    // A large read goes straight into the caller's memory, a small one through the buffer.
    const bool direct = want >= buf_.size();
    char* into = direct ? dst : buf_.data();
    const DWORD n = direct ? static_cast<DWORD>(std::min<size_t>(want, 1u << 20)) : static_cast<DWORD>(buf_.size());
    if (!ReadFile(proc->child.output.get(), into, n, &got, nullptr) || got == 0) {
        if (auto why = endedFromOutside(*proc)) return fail(std::move(*why));
        return size_t(0);
    }
    if (direct) return size_t(got);
    bufPos_ = 0;
    bufLen_ = got;
    const size_t take = std::min<size_t>(want, got);
    std::memcpy(dst, buf_.data(), take);
    bufPos_ = take;
    return take;
}

Result<std::string> FsSession::readLineLocked() {
    std::string line;
    for (;;) {
        if (bufPos_ < bufLen_) {
            const char* start = buf_.data() + bufPos_;
            const char* nl = static_cast<const char*>(std::memchr(start, '\n', bufLen_ - bufPos_));
            const size_t take = nl ? size_t(nl - start) : bufLen_ - bufPos_;
            // Checked before the append, so a provider that sends no line break cannot make the
            // line grow past the limit.
            if (line.size() + take > host_.config().lineLimit) return fail("插件响应过长");
            line.append(start, take);
            bufPos_ += take + (nl ? 1 : 0);
            if (nl) return line;
        }
        char probe;
        // Asking for one byte refills the buffer. Stepping back afterwards works because so small
        // a read goes through the buffer; a direct read would leave nothing there to step back to.
        auto n = readSomeLocked(&probe, 1);
        if (!n) return fail(std::move(n.error()));
        if (*n == 0) return fail("插件输出已结束");
        --bufPos_;  // the probed byte stays in the buffer for the line
    }
}

// The next response line answers the request just written; its id is not looked at.
Result<FsResp> FsSession::readResponseLocked() {
    auto line = readLineLocked();
    if (!line) return fail(std::move(line.error()));
    return parseFsResponse(*line);
}

Result<FsResp> FsSession::exchangeLocked(std::string_view op, std::string_view rel, std::string_view to, int64_t size) {
    // The second attempt covers a process that died while idle or broke during the exchange. A
    // process that cannot be started at all ends the loop at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!alive_) {
            if (auto s = spawnLocked(); !s) return fail(std::move(s.error()));
        }
        Status wrote = writeAllLocked(fsRequestLine(freshRequestId(requestBump_), op, rel, to, size) + "\n");
        Result<FsResp> r = wrote ? readResponseLocked() : Result<FsResp>(fail(wrote.error()));
        if (r) {
            // A refusal is a proper answer: the pipe is in step, so the process is kept and the
            // request is not repeated.
            if (!r->ok) return fail(Error(r->err));
            return r;
        }
        // A cancel or a stop is no failure of the provider: it is not asked again.
        const bool outside = r.error().is(errOpCanceled) || r.error().is(errFsProviderStoppedTag);
        // After a broken exchange part of an answer may still be in the pipe, and the next request
        // would read it as its own. Only a new process puts that right.
        killLocked();
        if (outside) return fail(std::move(r.error()));
    }
    return fail(noAnswerRetried());
}

Result<FsResp> FsSession::call(std::string_view op, std::string_view rel, std::string_view to,
                               const CancelToken& cancel) {
    std::lock_guard lock(mu_);
    if (auto s = beginLocked(cancel); !s) return fail(std::move(s.error()));
    // Declared after the lock, so the watch ends before the lock is free. The other way round, the
    // next user's token could be cleared by this one's end.
    Watch watch(shared_from_this(), cancel);
    auto r = exchangeLocked(op, rel, to, 0);
    // An answer that came just before a cancel ended the process: the next use starts a new one.
    if (proc_ && endedFromOutside(*proc_)) killLocked();
    // Idle time counts from the end of a long exchange, not from its start.
    touchLocked();
    return r;
}

Result<std::unique_ptr<FsReadStream>> FsSession::open(std::string_view rel, const CancelToken& cancel) {
    std::unique_lock lock(mu_);
    if (auto s = beginLocked(cancel); !s) return fail(std::move(s.error()));
    auto watch = std::make_unique<Watch>(shared_from_this(), cancel);
    auto r = exchangeLocked("open", rel, {}, 0);
    if (!r) return fail(std::move(r.error()));
    // A size below zero leaves unknown how many bytes follow the response, so the pipe cannot be
    // brought back into step.
    if (r->size < 0) {
        killLocked();
        return fail("插件报告的文件大小无效");
    }
    // The lock moves into the stream: the file's bytes come through the same pipe, so no other
    // request may use this session until the stream is closed or abandoned.
    return std::make_unique<FsReadStream>(shared_from_this(), std::move(lock), r->size, std::move(watch));
}

Status FsSession::put(std::string_view rel, int64_t size, const std::function<Result<std::string_view>()>& read,
                      const CancelToken& cancel) {
    std::lock_guard lock(mu_);
    if (auto s = beginLocked(cancel); !s) return fail(std::move(s.error()));
    Watch watch(shared_from_this(), cancel);
    // An upload is the request with its size, a first answer, exactly `size` bytes and a second
    // answer. Only the first step is retried, since the pieces taken from `read` cannot be asked
    // for again. If the first answer is a refusal, no bytes are sent.
    auto first = exchangeLocked("put", rel, {}, size);
    if (!first) return fail(std::move(first.error()));
    auto outside = [](const Error& e) { return e.is(errOpCanceled) || e.is(errFsProviderStoppedTag); };
    int64_t left = size;
    while (left > 0) {
        auto piece = read();
        if (!piece || piece->empty()) {
            // The provider still waits for the rest of the declared size and would take the next
            // request line for file content, so the process has to go.
            killLocked();
            Error cause = piece ? Error("内容比声明的短") : std::move(piece.error());
            if (outside(cause)) return fail(std::move(cause));
            return fail(Error::wrap("上传数据写入失败：" + cause.message(), cause));
        }
        // A source longer than declared is cut: with 4 bytes left and a piece of 10, only 4 are
        // sent.
        std::string_view bytes = piece->substr(0, static_cast<size_t>(std::min<int64_t>(left, piece->size())));
        if (auto w = writeAllLocked(bytes); !w) {
            killLocked();
            if (outside(w.error())) return fail(std::move(w.error()));
            return fail(Error::wrap("上传数据写入失败：" + w.error().message(), w.error()));
        }
        left -= static_cast<int64_t>(bytes.size());
    }
    // The provider commits the upload before it answers again, however long that takes.
    auto second = readResponseLocked();
    if (!second) {
        killLocked();
        if (outside(second.error())) return fail(std::move(second.error()));
        return fail(Error::wrap("插件上传无响应：" + second.error().message(), second.error()));
    }
    if (proc_ && endedFromOutside(*proc_)) killLocked();
    touchLocked();
    // A refused commit is a complete answer, so the process stays for the next use.
    if (!second->ok) return fail(Error(second->err));
    return {};
}

// ---- downloads -------------------------------------------------------------------------------

FsReadStream::FsReadStream(std::shared_ptr<FsSession> session, std::unique_lock<std::mutex> lock, int64_t size,
                           std::unique_ptr<FsSession::Watch> watch)
    : session_(std::move(session)), lock_(std::move(lock)), watch_(std::move(watch)), size_(size), left_(size) {}

FsReadStream::~FsReadStream() {
    if (!closed_) close();
}

Result<size_t> FsReadStream::read(char* dst, size_t cap) {
    // Gives 0 only when the file is complete, the stream is closed or `cap` is 0; a pipe that ends
    // early is an error. Reads are limited to `left_`, which keeps the closing response line out
    // of the caller's data.
    if (closed_ || left_ <= 0 || cap == 0) return size_t(0);
    auto n = session_->readSomeLocked(dst, static_cast<size_t>(std::min<int64_t>(left_, cap)));
    if (!n) {
        if (n.error().is(errOpCanceled) || n.error().is(errFsProviderStoppedTag)) return n;
        return fail(Error::wrap("插件数据流意外结束：" + n.error().message(), n.error()));
    }
    if (*n == 0) return fail("插件数据流意外结束");
    left_ -= static_cast<int64_t>(*n);
    return *n;
}

void FsReadStream::release() {
    // The watch goes first, while the lock still keeps other users out; see FsSession::call.
    watch_.reset();
    lock_.unlock();
}

void FsReadStream::close() {
    if (closed_) return;
    closed_ = true;
    char sink[65536];
    bool broken = false;
    // The unread bytes and the closing line are taken out of the pipe so that the next response
    // starts where it should. After 30000 of 100000 bytes, this reads away the other 70000. If any
    // of it fails, the process is ended instead.
    while (left_ > 0) {
        auto n = session_->readSomeLocked(sink, static_cast<size_t>(std::min<int64_t>(left_, sizeof sink)));
        if (!n || *n == 0) {
            broken = true;
            break;
        }
        left_ -= static_cast<int64_t>(*n);
    }
    if (broken || !session_->readLineLocked() || (session_->proc_ && FsSession::endedFromOutside(*session_->proc_)))
        session_->killLocked();
    session_->touchLocked();
    release();
}

void FsReadStream::abandon() {
    if (closed_) return;
    closed_ = true;
    // Ends the process instead of reading the rest away, which is quicker for a large file; the
    // next use of the session starts a new one.
    session_->killLocked();
    release();
}

// ---- the host ----------------------------------------------------------------------------------

FsProviderHost::FsProviderHost(FsProviderConfig config)
    : config_(std::move(config)), cancelTimer_(std::make_shared<TimerThread>()) {
    if (!config_.now) config_.now = [] { return Clock::now(); };
    // Without timers from the caller, the idle check shares the host's own timer. Cancel ticks run
    // on the host's own timer in either case.
    if (!config_.timers) config_.timers = cancelTimer_;
}

FsProviderHost::~FsProviderHost() {
    {
        std::lock_guard lock(reaperMu_);
        // Set under the lock that armReaper takes, so a pass running right now cannot arm the
        // timer again after the disarm.
        stopping_ = true;
        if (reaperTimer_) config_.timers->disarm(reaperTimer_);
    }
    std::vector<std::shared_ptr<FsSession>> all;
    {
        std::lock_guard lock(tablesMu_);
        for (auto* t : {&control_, &stream_})
            for (auto& [k, s] : *t) all.push_back(s);
    }
    // First end every provider from outside, so that an exchange waiting on one returns and lets
    // its lock go; then each session is stopped under its lock.
    for (auto& s : all) s->stop();
    for (auto& s : all) {
        // An open FsReadStream holds this lock, so the host waits here until the stream is closed
        // or abandoned.
        std::lock_guard lock(s->mu_);
        s->killLocked();
    }
    {
        std::lock_guard lock(watchMu_);
        watchEnded_ = true;
        watched_.clear();
    }
    // The timers' threads end here, before the members their callbacks use.
    config_.timers.reset();
    cancelTimer_.reset();
}

void FsProviderHost::watch(const std::shared_ptr<FsSession>& s) {
    std::lock_guard lock(watchMu_);
    watched_.push_back(s);
    // One timer serves all watched sessions. The first arms it, later ones join the running tick.
    if (!tickArmed_ && !watchEnded_) {
        tickArmed_ = true;
        cancelTimer_->arm(kCancelTick, [this] { cancelTick(); });
    }
}

void FsProviderHost::unwatch(const FsSession* s) {
    std::lock_guard lock(watchMu_);
    auto it = std::find_if(watched_.begin(), watched_.end(), [s](const auto& w) { return w.get() == s; });
    if (it != watched_.end()) watched_.erase(it);
}

void FsProviderHost::cancelTick() {
    std::vector<std::shared_ptr<FsSession>> now;
    {
        std::lock_guard lock(watchMu_);
        // The copy keeps the sessions alive and lets them be ended without holding `watchMu_`,
        // which watch and unwatch need in the meantime.
        now = watched_;
    }
    for (auto& s : now) s->endIfCanceled();
    std::lock_guard lock(watchMu_);
    // The tick stops by itself once nothing is watched. Until this line `tickArmed_` stays true,
    // so a watch that begins during the tick does not arm a second timer.
    tickArmed_ = !watched_.empty() && !watchEnded_;
    if (tickArmed_) cancelTimer_->arm(kCancelTick, [this] { cancelTick(); });
}

bool FsProviderHost::writable(const std::string& dirName) const {
    auto m = config_.manifestFor(dirName);
    // A plug-in whose manifest cannot be had counts as not writable.
    return m && m->filesystem.writable;
}

Result<std::shared_ptr<FsSession>> FsProviderHost::session(const std::string& dirName, const std::string& source,
                                                           FsTable table) {
    auto m = config_.manifestFor(dirName);
    if (!m) return fail(std::move(m.error()));
    const std::string exe = isAbsoluteWindowsPath(m->cmd) ? m->cmd : joinPath(m->dir, m->cmd);
    if (!pathExists(exe) || isDirectory(exe)) return fail("文件系统插件 exe 缺失：" + exe);
    // A Windows folder name cannot hold a line break, so the first one ends the folder part of the
    // key; killSessionsForDir relies on that.
    const std::string key = dirName + "\n" + source;
    std::shared_ptr<FsSession> s;
    {
        std::lock_guard lock(tablesMu_);
        auto& t = table == FsTable::Control ? control_ : stream_;
        auto it = t.find(key);
        if (it == t.end()) {
            // Only the session object is made here; its process starts with the first exchange.
            // The program path is fixed at this point and stays the same for as long as the
            // session is in the table.
            s = std::make_shared<FsSession>(*this, dirName, exe, source);
            t.emplace(key, s);
            std::call_once(reaperOnce_, [this] { startReaperOnce(); });
            return s;
        }
        s = it->second;
    }
    // Taken after `tablesMu_` is free, so waiting for a busy session does not keep others from
    // finding theirs.
    std::lock_guard lock(s->mu_);
    s->touchLocked();
    return s;
}

Result<std::vector<FsEntry>> FsProviderHost::listEntries(const std::string& dirName, const std::string& source,
                                                         const std::string& rel, const CancelToken& cancel) {
    auto s = session(dirName, source, FsTable::Control);
    if (!s) return fail(std::move(s.error()));
    auto r = (*s)->call("list", rel, {}, cancel);
    if (!r) return fail(std::move(r.error()));
    return std::move(r->entries);
}

Result<FsEntry> FsProviderHost::stat(const std::string& dirName, const std::string& source, const std::string& rel,
                                     const CancelToken& cancel) {
    auto s = session(dirName, source, FsTable::Control);
    if (!s) return fail(std::move(s.error()));
    auto r = (*s)->call("stat", rel, {}, cancel);
    if (!r) return fail(std::move(r.error()));
    // The name and path come from the request; the provider's answer supplies only the kind, size
    // and time.
    return FsEntry{fsBaseName(rel), rel, r->isDir, r->size, r->mtime};
}

Status FsProviderHost::rename(const std::string& dirName, const std::string& source, const std::string& rel,
                              const std::string& to, const CancelToken& cancel) {
    auto s = session(dirName, source, FsTable::Control);
    if (!s) return fail(std::move(s.error()));
    auto r = (*s)->call("rename", rel, to, cancel);
    if (!r) return fail(std::move(r.error()));
    return {};
}

Result<std::string> FsProviderHost::readBytes(const std::string& dirName, const std::string& source,
                                              const std::string& rel, int64_t limit, const CancelToken& cancel) {
    auto s = session(dirName, source, FsTable::Stream);
    if (!s) return fail(std::move(s.error()));
    auto stream = (*s)->open(rel, cancel);
    if (!stream) return fail(std::move(stream.error()));
    // The reported size is checked before memory is reserved or a byte is read. A limit of
    // 20971520 appears in the message as 20MB.
    if ((*stream)->size() > limit) {
        (*stream)->abandon();
        return fail(fmt::format("文件超过 {:.0f}MB 上限，暂不支持", double(limit) / 1048576.0));
    }
    std::string out(static_cast<size_t>((*stream)->size()), '\0');
    size_t done = 0;
    // This loop cannot spin: while bytes are missing, read gives at least one or an error.
    while (done < out.size()) {
        auto n = (*stream)->read(out.data() + done, out.size() - done);
        if (!n) {
            (*stream)->abandon();
            return fail(std::move(n.error()));
        }
        done += *n;
    }
    (*stream)->close();
    return out;
}

int FsProviderHost::killSessionsForDir(const std::string& dirName) {
    if (trimView(dirName).empty()) return 0;
    // The line break keeps "zip" from also matching the sessions of "zip2".
    const std::string prefix = dirName + "\n";
    std::vector<std::shared_ptr<FsSession>> taken;
    {
        std::lock_guard lock(tablesMu_);
        for (auto* t : {&control_, &stream_}) {
            for (auto it = t->begin(); it != t->end();) {
                if (it->first.starts_with(prefix)) {
                    taken.push_back(it->second);
                    // Taken out of the table before it is stopped, because a stopped session
                    // cannot be used again; the next call to session() makes a fresh one.
                    it = t->erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    int count = 0;
    for (auto& s : taken) {
        // Ended from outside first, so that a session in the middle of an exchange lets go at once.
        if (s->stop()) ++count;
        std::lock_guard lock(s->mu_);
        s->killLocked();
    }
    return count;
}

void FsProviderHost::reapIdle() {
    const auto cutoff = config_.now() - config_.idleLimit;
    std::vector<std::shared_ptr<FsSession>> all;
    {
        std::lock_guard lock(tablesMu_);
        for (auto* t : {&control_, &stream_})
            for (auto& [k, s] : *t) all.push_back(s);
    }
    for (auto& s : all) {
        // A session in the middle of an exchange or an open download is in use, not idle: it is
        // passed over, and the next tick looks at it again.
        std::unique_lock lock(s->mu_, std::try_to_lock);
        if (!lock.owns_lock()) continue;
        // Only the process ends. The session stays in its table and starts a new process at its
        // next use, so callers holding it notice nothing but the delay.
        if (s->alive_ && s->lastUsed_ < cutoff) s->killLocked();
    }
}

void FsProviderHost::startReaperOnce() { armReaper(); }

void FsProviderHost::armReaper() {
    std::lock_guard lock(reaperMu_);
    if (stopping_) return;
    // Each pass arms the next one after it has finished, so a slow pass is not overtaken by
    // another.
    reaperTimer_ = config_.timers->arm(config_.reapTick, [this] {
        reapIdle();
        armReaper();
    });
}

}  // namespace tarvok
