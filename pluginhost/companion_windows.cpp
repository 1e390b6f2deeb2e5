/*
 * Keeps one usable child process per kind and carries calls to it as numbered JSON lines. A call
 * registers under its id, writes its line and blocks on a future. The reader thread, a timer or
 * markDead() then takes the entry out of pending_ under the session's mu_, and the one that took
 * it settles the promise. A dead session is never revived; the host starts a new one at the next
 * call. Where both locks are held, mu_ is taken before writeMu, and code that holds writeMu must
 * not take mu_.
 */
#include "pluginhost/companion_windows.h"

#include <future>
#include <thread>

#include "base/handles.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/spawn_windows.h"
#include "base/text.h"
#include "pluginhost/companion_protocol.h"

namespace tarvok {

namespace {

// A longer line ends the reading and with it the session, since the splitter cannot find its place
// in the stream again.
constexpr size_t kMaxReplyLine = size_t(8) << 20;
constexpr std::string_view kPluginPrefix = "cv.plugin.";

Error replyError(int64_t code, const std::string& message) {
    return Error("伴生进程错误（code " + std::to_string(code) + "）：" + message);
}

}  // namespace

// ---- the session --------------------------------------------------------------------------

struct CompanionSession::Pending {
    // Set at most once, by whoever removed the entry from pending_; a second set_value would
    // throw.
    std::promise<Result<std::string>> reply;
    uint64_t timer = 0;
    // Goes up whenever the limit is renewed, so a timer that fired just before is recognised as
    // old. After one notification the value is 1 and expire(id, 0) does nothing.
    uint64_t generation = 0;
};

struct CompanionSession::Io {
    PipedProcess child;
    std::mutex writeMu;  // whole lines; also guards closing the input
    bool inputClosed = false;
    std::thread reader, waiter;
};

CompanionSession::CompanionSession(const CompanionConfig& config, std::string kind)
    : config_(config), kind_(std::move(kind)), io_(std::make_unique<Io>()) {}

CompanionSession::~CompanionSession() = default;

bool CompanionSession::dead() const {
    std::lock_guard lock(mu_);
    return dead_;
}

int CompanionSession::inFlight() const {
    std::lock_guard lock(mu_);
    return inFlight_;
}

// Polls without waiting. This differs from dead(): a child can close its output, and so be dead to
// callers, while its process still runs.
bool CompanionSession::ended() const {
    return WaitForSingleObject(io_->child.process.get(), 0) == WAIT_OBJECT_0;
}

void CompanionSession::terminate() {
    if (io_->child.process) TerminateProcess(io_->child.process.get(), 1);
}

// Needs a session already owned by a shared_ptr, so it cannot run in the constructor. Output and
// process are watched separately because either can end first; markDead() acts only for the first.
void CompanionSession::startTasks() {
    auto self = shared_from_this();
    io_->reader = std::thread([self] { self->readOutput(); });
    io_->waiter = std::thread([self] {
        WaitForSingleObject(self->io_->child.process.get(), INFINITE);
        self->markDead();
    });
}

// The waiter returns only when the process has ended, so callers make sure of that or terminate it
// first. The join must come before the session is destroyed, because destroying a joinable
// std::thread ends the program.
void CompanionSession::joinTasks() {
    if (io_->reader.joinable()) io_->reader.join();
    if (io_->waiter.joinable()) io_->waiter.join();
}

uint64_t CompanionSession::armLimit(int64_t id, uint64_t generation) {
    // A weak pointer, so that an armed timer does not keep the session alive.
    std::weak_ptr<CompanionSession> weak = weak_from_this();
    return config_.timers->arm(config_.callLimit, [weak, id, generation] {
        if (auto s = weak.lock()) s->expire(id, generation);
    });
}

Result<std::string> CompanionSession::call(std::string_view method, std::string_view params) {
    // Params are checked before the call is registered: text that is no JSON says nothing about the
    // child, which stays in use.
    auto parsedParams = nlohmann::ordered_json::parse(params, nullptr, false);
    if (parsedParams.is_discarded()) {
        Error cause("参数不是有效的 JSON");
        return fail(Error::wrap("伴生进程通信失败：" + cause.message(), cause));
    }
    CompanionMsg req;
    req.method = std::string(method);
    req.params = std::move(parsedParams);
    std::future<Result<std::string>> answer;
    {
        std::lock_guard lock(mu_);
        // Checked under the same lock as the insertion: markDead() either has refused this call
        // here or will find it in pending_. Registering before the write lets even an immediate
        // answer find its entry.
        if (dead_) return fail("伴生进程未运行");
        req.id = ++nextId_;
        auto p = std::make_shared<Pending>();
        answer = p->reply.get_future();
        p->timer = armLimit(*req.id, 0);
        pending_.emplace(*req.id, p);
        ++inFlight_;
    }
    auto line = companionLine(req);
    Error writeError("无法序列化请求");
    bool sent = false;
    if (line) {
        line->push_back('\n');
        std::lock_guard w(io_->writeMu);  // one whole line at a time
        DWORD written = 0;
        if (io_->inputClosed)
            writeError = Error(win32Message(ERROR_NO_DATA));
        else if (!WriteFile(io_->child.input.get(), line->data(), DWORD(line->size()), &written, nullptr) ||
                 written != line->size())
            writeError = Error(win32Message(GetLastError()));
        else
            sent = true;
    }
    // This wait has no limit of its own; it relies on onLine(), expire() or markDead() to settle
    // the promise.
    if (sent) return answer.get();
    {
        std::lock_guard lock(mu_);
        // The entry may be gone already if its timer or markDead() came first; the count was then
        // adjusted there and must not drop twice.
        if (auto it = pending_.find(*req.id); it != pending_.end()) {
            config_.timers->disarm(it->second->timer);
            pending_.erase(it);
            --inFlight_;
        }
    }
    markDead();
    return fail(Error::wrap("伴生进程通信失败：" + writeError.message(), writeError));
}

void CompanionSession::expire(int64_t id, uint64_t generation) {
    std::shared_ptr<Pending> p;
    {
        std::lock_guard lock(mu_);
        auto it = pending_.find(id);
        if (it == pending_.end() || it->second->generation != generation) return;
        p = it->second;
        pending_.erase(it);
        --inFlight_;
    }
    // The child keeps running after a timeout. If its answer still comes, onLine() finds no entry
    // and only restarts the idle time.
    p->reply.set_value(fail("伴生进程调用超时"));
}

void CompanionSession::readOutput() {
    LineSplitter lines(kMaxReplyLine);
    std::string buf(64 * 1024, '\0');
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(io_->child.output.get(), buf.data(), DWORD(buf.size()), &got, nullptr) || got == 0) break;
        if (!lines.feed(std::string_view(buf.data(), got), [this](std::string_view line) { onLine(line); })) break;
    }
    io_->child.output.reset();  // a child still writing is not left blocked on a full pipe
    markDead();
}

void CompanionSession::onLine(std::string_view line) {
    if (line.empty()) return;
    auto msg = parseCompanionLine(line);
    if (!msg) return;
    if (msg->isResponse()) {
        std::shared_ptr<Pending> p;
        {
            std::lock_guard lock(mu_);
            if (auto it = pending_.find(*msg->id); it != pending_.end()) {
                p = it->second;
                config_.timers->disarm(p->timer);
                pending_.erase(it);
                --inFlight_;
            }
            // Also after an answer nobody waits for any more (a late one). Armed before the reply
            // is handed over, so the idle time counts from the answer.
            rearmIdleLocked();
        }
        if (p) {
            // An error wins over a result when both are present. A null result gives empty text,
            // while a string result keeps its JSON quotes.
            if (msg->error)
                p->reply.set_value(fail(replyError(msg->error->code, msg->error->message)));
            else
                p->reply.set_value(msg->result.is_null() ? std::string() : msg->result.dump());
        }
        return;
    }
    if (!msg->isNotification()) return;
    {
        // The child is working: the calls waiting on it get their whole limit again.
        std::lock_guard lock(mu_);
        // Notifications carry no id of a call, so the limit of each waiting call is renewed, not
        // just that of the one making progress.
        for (auto& [id, p] : pending_) {
            config_.timers->disarm(p->timer);
            p->timer = armLimit(id, ++p->generation);
        }
    }
    // Called without mu_, so a handler that comes back into the session does not block on it. The
    // method "progress" goes out as "companion:progress", and params that are not an object become
    // null.
    if (config_.emit)
        config_.emit("companion:" + msg->method, msg->params.is_object() ? nlohmann::json(msg->params) : nlohmann::json());
}

void CompanionSession::rearmIdleLocked() {
    if (idleTimer_) config_.timers->disarm(idleTimer_);
    idleTimer_ = 0;
    // While calls wait, their own limits watch over the child; the idle time starts when the last
    // one is answered.
    if (inFlight_ > 0 || dead_) return;
    const uint64_t generation = ++idleGeneration_;
    std::weak_ptr<CompanionSession> weak = weak_from_this();
    idleTimer_ = config_.timers->arm(config_.idleLimit, [weak, generation] {
        if (auto s = weak.lock()) s->onIdle(generation);
    });
}

void CompanionSession::onIdle(uint64_t generation) {
    std::lock_guard lock(mu_);
    // A timer that fired before it was disarmed is caught by the generation, and a call registered
    // in the meantime by the count.
    if (generation != idleGeneration_ || dead_ || inFlight_ > 0) return;
    idleTimer_ = 0;
    // The child ends on its own once its input ends; its output then ends and marks it dead.
    std::lock_guard w(io_->writeMu);
    // A call that registers after this finds the input closed, fails to write and marks the
    // session dead, and the host then makes it again on a new child.
    io_->inputClosed = true;
    io_->child.input.reset();
}

void CompanionSession::markDead() {
    std::map<int64_t, std::shared_ptr<Pending>> waiting;
    {
        std::lock_guard lock(mu_);
        if (dead_) return;
        dead_ = true;
        // Taking the whole map under the lock leaves nothing for expire() or onLine() to settle
        // again; the promises are set after the lock is released.
        waiting.swap(pending_);
        inFlight_ = 0;
        for (auto& [id, p] : waiting) config_.timers->disarm(p->timer);
        if (idleTimer_) config_.timers->disarm(idleTimer_);
        idleTimer_ = 0;
    }
    for (auto& [id, p] : waiting) p->reply.set_value(fail(replyError(kCompanionExited, "伴生进程已退出")));
    // A child whose output ended but which still runs is no longer used: its input ends, so it
    // ends on its own instead of waiting for the program to end.
    std::lock_guard w(io_->writeMu);
    io_->inputClosed = true;
    io_->child.input.reset();
}

// ---- the host -----------------------------------------------------------------------------

CompanionHost::CompanionHost(CompanionConfig config) : config_(std::move(config)) {
    // Filled in before the first session is made, because sessions arm their limits through it.
    if (!config_.timers) config_.timers = std::make_shared<TimerThread>();
}

CompanionHost::~CompanionHost() {
    std::vector<std::shared_ptr<CompanionSession>> all;
    {
        std::lock_guard lock(mu_);
        all.swap(started_);
        table_.clear();
    }
    // All are terminated before the first join, so the children end side by side. Ending them also
    // lets markDead() answer the calls still waiting.
    for (auto& s : all) s->terminate();
    for (auto& s : all) s->joinTasks();
}

// Children whose process has ended leave the list once their tasks are done.
void CompanionHost::pruneEndedLocked() {
    std::erase_if(started_, [](const std::shared_ptr<CompanionSession>& s) {
        if (!s->dead() || !s->ended()) return false;
        s->joinTasks();
        return true;
    });
}

Result<std::shared_ptr<CompanionSession>> CompanionHost::ensure(const std::string& kind) {
    // Held through the whole start, so two callers of the same kind cannot start two children.
    std::lock_guard lock(mu_);
    if (auto it = table_.find(kind); it != table_.end()) {
        if (!it->second->dead()) return it->second;
        // The dead session stays in started_, which keeps it until its process has ended and its
        // threads are joined.
        table_.erase(it);
    }
    const std::string exe = config_.exe.empty() ? exePath() : config_.exe;
    if (exe.empty()) return fail("无法确定程序路径");
    pruneEndedLocked();
    ProcessStart start;
    start.application = exe;
    start.commandLine = buildCommandLine({exe, "--companion", kind});
    start.workDir = parentDir(exe);
    start.creationFlags = CREATE_NO_WINDOW;
    auto child = startPiped(start);
    if (!child) {
        // Pipe failures are told apart by the start of their text alone, so this prefix must
        // change together with the message it matches.
        if (child.error().message().starts_with("创建管道")) return fail(child.error());
        return fail(Error::wrap("伴生进程启动失败：" + child.error().message(), child.error()));
    }
    if (config_.joinJob) config_.joinJob(child->process.get());
    auto session = std::shared_ptr<CompanionSession>(new CompanionSession(config_, kind));
    session->pid_ = child->pid;
    // The handles must be in place before startTasks(), since both threads use them at once.
    session->io_->child = std::move(*child);
    session->startTasks();
    table_[kind] = session;
    started_.push_back(session);
    return session;
}

Result<std::string> CompanionHost::call(std::string_view pluginId, std::string_view method, std::string_view params) {
    std::string kind = trim(pluginId);
    // "cv.plugin.hash" and "hash" reach the same child; "cv.plugin." alone becomes empty and is
    // refused below.
    if (kind.starts_with(kPluginPrefix)) kind.erase(0, kPluginPrefix.size());
    if (kind.empty() || kind.find_first_of("/\\") != std::string::npos) return fail("非法插件 ID");
    auto first = ensure(kind);
    if (!first) return fail(first.error());
    // Blank params become an empty object, because blank text would not parse as JSON.
    const std::string_view sent = trimView(params).empty() ? std::string_view("{}") : params;
    auto answer = (*first)->call(method, sent);
    if (answer) return answer;
    // A child that died under the call is replaced, and the call made once more on the new one.
    auto again = ensure(kind);
    // The same session means the child is still in use and the failure was an error reply or a
    // timeout, which is not repeated. Otherwise there is one retry, and the dead child may already
    // have done part of the work, so a method must bear being run twice.
    if (!again || *again == *first) return answer;
    return (*again)->call(method, sent);
}

}  // namespace tarvok
