/*
 * Lets the first start of a program take in the launches of later ones, using a mutex to settle
 * who is first and a pipe to carry the message. Both starts must call acquire, which builds the
 * two names from the same id and SID; the owner then calls listen and the others call handOff. The
 * owner's thread repeats serveOne over a single pipe instance, one client at a time: request,
 * acknowledgement, client hangs up, callback. Pipe connects, reads and writes on the owner's side
 * pass through finishIo, so setting stop_ can interrupt them.
 */
#include "webshell/single_instance_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <sddl.h>

#include <chrono>
#include <vector>

#include "base/text.h"
#include "base/user_security_windows.h"

namespace tarvok::webshell {

namespace {

constexpr DWORD kMaxMessage = 1 << 20;  // a command line and a folder; more is no hand-off
constexpr DWORD kIoTimeoutMs = 10000;   // a peer that stops answering this long is dropped
constexpr char kAck[] = "ok";

// True when process `pid` runs as the same user as we do.
bool sameUser(ULONG pid) {
    UniqueHandle proc(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    // A process that has already exited or can't be opened counts as another user.
    if (!proc) return false;
    auto theirs = tokenUserOf(proc.get());
    auto ours = tokenUserOf(GetCurrentProcess());
    return theirs && ours && EqualSid(sidOf(*theirs), sidOf(*ours));
}

// Waits for one overlapped operation; gives up (cancelling it) on `stop` or after the timeout.
enum class Io { Done, Failed, Stopped, TimedOut };
// `started` is the return value of the overlapped call just made. GetLastError has to be read
// first, before another call replaces the code that tells pending from failed.
Io finishIo(HANDLE h, OVERLAPPED& ov, BOOL started, HANDLE stop, DWORD timeoutMs, DWORD& bytes, DWORD& error) {
    error = started ? ERROR_SUCCESS : GetLastError();
    if (!started && error == ERROR_MORE_DATA) {  // finished at once, with more of the message to come
        GetOverlappedResult(h, &ov, &bytes, FALSE);
        // GetOverlappedResult is called for the byte count and may set an error of its own, so the
        // code is written again for readMessage to recognise.
        error = ERROR_MORE_DATA;
        return Io::Failed;
    }
    if (!started && error != ERROR_IO_PENDING) return Io::Failed;
    // The operation's event stands first because the lowest signalled index is reported: work that
    // completed wins over a stop that arrives together with it. A null `stop`, as handOff passes,
    // leaves just the event and the timeout.
    HANDLE waits[2] = {ov.hEvent, stop};
    DWORD w = WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, timeoutMs);
    if (w != WAIT_OBJECT_0) {
        CancelIoEx(h, &ov);
        // Cancelling is only a request. Waiting here until the operation has really ended keeps
        // the system from writing into the OVERLAPPED or the buffer after the caller has released
        // them.
        GetOverlappedResult(h, &ov, &bytes, TRUE);
        return w == WAIT_TIMEOUT ? Io::TimedOut : Io::Stopped;
    }
    if (!GetOverlappedResult(h, &ov, &bytes, FALSE)) {
        // A pending read whose message is larger than the buffer ends here with ERROR_MORE_DATA,
        // with `bytes` already filled in.
        error = GetLastError();
        return Io::Failed;
    }
    error = ERROR_SUCCESS;
    return Io::Done;
}

// Ties an OVERLAPPED to the manual-reset event it waits on. `ov` only borrows the handle, so the
// two must live equally long, and longer than the operation.
struct Overlapped {
    OVERLAPPED ov{};
    UniqueHandle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    Overlapped() { ov.hEvent = event.get(); }
    // Clears the state of the previous operation but keeps the event, so that one object can serve
    // a series of reads.
    OVERLAPPED* reset() {
        ResetEvent(event.get());
        HANDLE e = ov.hEvent;
        ov = OVERLAPPED{};
        ov.hEvent = e;
        return &ov;
    }
};

// Reads one whole message of a message-mode pipe.
Io readMessage(HANDLE pipe, HANDLE stop, std::string& out) {
    Overlapped o;
    // A longer message comes in pieces: 153600 bytes arrive as 65536, 65536 and 22528, the first
    // two with ERROR_MORE_DATA and the last as Done. The timeout applies to each piece, not to the
    // whole message.
    std::vector<char> buf(64 * 1024);
    out.clear();
    for (;;) {
        DWORD got = 0, err = 0;
        OVERLAPPED* ov = o.reset();
        BOOL started = ReadFile(pipe, buf.data(), static_cast<DWORD>(buf.size()), nullptr, ov);
        Io r = finishIo(pipe, *ov, started, stop, kIoTimeoutMs, got, err);
        if (r == Io::Done || (r == Io::Failed && err == ERROR_MORE_DATA)) {
            out.append(buf.data(), got);
            // Tested after the append, so `out` can pass the limit by at most one buffer before
            // the message is refused. Exactly kMaxMessage bytes are still accepted.
            if (out.size() > kMaxMessage) return Io::Failed;
            if (r == Io::Done) return Io::Done;
            continue;
        }
        return r;
    }
}

Io writeMessage(HANDLE pipe, HANDLE stop, const std::string& msg) {
    Overlapped o;
    DWORD wrote = 0, err = 0;
    Io r = finishIo(pipe, o.ov, WriteFile(pipe, msg.data(), static_cast<DWORD>(msg.size()), nullptr, &o.ov), stop,
                    kIoTimeoutMs, wrote, err);
    // In message mode one WriteFile is one message, so a partial write can't be continued and
    // counts as a failure.
    return r == Io::Done && wrote != msg.size() ? Io::Failed : r;
}

std::string safeName(const std::string& id) {
    std::string out;
    // A backslash would act as a separator in object and pipe names, so it is replaced like other
    // special characters: "My App/1" becomes "My_App_1".
    for (char c : id) out += (isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
    // The hash is taken over the unaltered id, so long ids that share their first 100 characters
    // can still get different names.
    if (out.size() > 120) out = out.substr(0, 100) + "_" + std::to_string(fnv1a32(id));
    return out;
}

}  // namespace

Result<std::string> currentUserSid() {
    auto user = tokenUserOf(GetCurrentProcess());
    if (!user) return std::unexpected(user.error());
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sidOf(*user), &text)) return fail(lastError("ConvertSidToStringSid"));
    // The text is copied before LocalFree releases the buffer that the conversion allocated.
    std::string out = toUtf8(text);
    LocalFree(text);
    return out;
}

std::string singleInstanceMutexName(const std::string& id, const std::string& sid) {
    // "Local\" places the mutex in the logon session's namespace, whereas pipe names are shared by
    // the whole machine. Both starts must compute identical names, so a changed format cuts a new
    // build off from a running old one.
    return "Local\\" + safeName(id) + "-" + sid;
}
std::string singleInstancePipeName(const std::string& id, const std::string& sid) {
    return "\\\\.\\pipe\\" + safeName(id) + "-" + sid;
}

std::string encodeSecondLaunch(const SecondLaunch& launch) {
    // Bytes that aren't valid UTF-8 are replaced rather than making dump throw, so an odd file
    // name can't stop the hand-off.
    return Json{{"args", launch.args}, {"workingDir", launch.workingDir}, {"data", launch.data}}.dump(
        -1, ' ', false, Json::error_handler_t::replace);
}

Result<SecondLaunch> decodeSecondLaunch(const std::string& message) {
    // With exceptions off, malformed text gives a discarded value, which the is_object test then
    // refuses.
    Json j = Json::parse(message, nullptr, false);
    if (!j.is_object() || !j.contains("args") || !j["args"].is_array()) return fail("交接消息无效");
    SecondLaunch out;
    for (auto& a : j["args"]) {
        // One argument that isn't a string refuses the whole message, whereas a missing or
        // mistyped workingDir or data just stays at its default.
        if (!a.is_string()) return fail("交接消息无效");
        out.args.push_back(a.get<std::string>());
    }
    if (j.contains("workingDir") && j["workingDir"].is_string()) out.workingDir = j["workingDir"].get<std::string>();
    if (j.contains("data") && j["data"].is_string()) out.data = j["data"].get<std::string>();
    return out;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::string& id) {
    auto sid = currentUserSid();
    if (!sid) return std::unexpected(sid.error());
    std::unique_ptr<SingleInstance> si(new SingleInstance());
    si->sid_ = *sid;
    si->mutexName_ = singleInstanceMutexName(id, *sid);
    si->pipeName_ = singleInstancePipeName(id, *sid);
    UserOnlySecurity sec;
    if (auto s = sec.init(); !s) return std::unexpected(s.error());
    si->mutex_.reset(CreateMutexW(sec.attributes(), FALSE, toWide(si->mutexName_).c_str()));
    // Needed on success too: CreateMutexW returns a valid handle for an existing mutex and tells
    // so only through ERROR_ALREADY_EXISTS. The mutex is never locked; its existence alone decides
    // the owner.
    DWORD err = GetLastError();
    if (!si->mutex_) {
        // Another user's object of that name (it can't be opened by us) means we can't tell who runs.
        return fail(win32Error("单实例互斥体 " + si->mutexName_, err));
    }
    si->owner_ = err != ERROR_ALREADY_EXISTS;
    return si;
}

SingleInstance::~SingleInstance() {
    if (stop_) SetEvent(stop_.get());
    // The thread uses pipe_, stop_ and onLaunch_, so it must end before they are destroyed. A
    // running callback is waited for, and therefore the callback must not destroy this object: a
    // thread can't join itself.
    if (thread_.joinable()) thread_.join();
}

Status SingleInstance::listen(std::function<void(const SecondLaunch&)> onLaunch) {
    if (!owner_) return fail("不是第一个实例");
    UserOnlySecurity sec;
    if (auto s = sec.init(); !s) return s;
    // The first instance of the pipe: when someone else already made a pipe of that name,
    // this fails instead of joining theirs.
    pipe_.reset(CreateNamedPipeW(toWide(pipeName_).c_str(),
                                 PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                 4096, kMaxMessage, 0, sec.attributes()));
    if (!pipe_) return fail(lastError("单实例管道 " + pipeName_));
    stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop_) return fail(lastError("CreateEvent"));
    // The thread reads pipe_, stop_ and onLaunch_ without a lock, which works because all three
    // are set before it starts.
    onLaunch_ = std::move(onLaunch);
    thread_ = std::thread([this] { serve(); });
    return {};
}

void SingleInstance::serve() {
    while (WaitForSingleObject(stop_.get(), 0) == WAIT_TIMEOUT) {
        if (!serveOne()) return;
    }
}

// Serves one client; answers false once told to stop.
bool SingleInstance::serveOne() {
    HANDLE pipe = pipe_.get();
    Overlapped o;
    DWORD bytes = 0, err = 0;
    Io r = finishIo(pipe, o.ov, ConnectNamedPipe(pipe, &o.ov), stop_.get(), INFINITE, bytes, err);
    if (r == Io::Stopped) return false;
    // ERROR_PIPE_CONNECTED means that a client got in before ConnectNamedPipe was called, which is
    // as good as a connect. After other failures the pipe is reset for the next client.
    if (r == Io::Failed && err != ERROR_PIPE_CONNECTED) {
        DisconnectNamedPipe(pipe);
        return true;
    }

    std::optional<SecondLaunch> launch;
    // The DACL keeps other users out already; checking the peer's token as well costs little
    // and doesn't depend on the descriptor being applied as written.
    ULONG clientPid = 0;
    if (GetNamedPipeClientProcessId(pipe, &clientPid) && sameUser(clientPid)) {
        std::string msg;
        Io rr = readMessage(pipe, stop_.get(), msg);
        if (rr == Io::Stopped) return false;
        if (rr == Io::Done) {
            if (auto decoded = decodeSecondLaunch(msg)) {
                // The launch is accepted only once the acknowledgement is written. Otherwise the
                // client could report a failure while its arguments were acted on here.
                if (writeMessage(pipe, stop_.get(), kAck) == Io::Done) launch = std::move(*decoded);
            }
        }
        if (launch) {
            // Let the client read the answer and hang up before the pipe is reset.
            std::string rest;
            // The client sends nothing more, so this read normally fails when it closes its end. A
            // client that stays connected holds the pipe for the read timeout at most.
            if (readMessage(pipe, stop_.get(), rest) == Io::Stopped) return false;
        }
    }
    // Disconnecting discards whatever the client hasn't read yet, hence the wait above.
    DisconnectNamedPipe(pipe);
    if (launch && onLaunch_) {
        // An exception that left the thread function would end the process. The next client is
        // served only after the callback returns, so a slow one uses up the time handOff allows
        // for connecting.
        try {
            onLaunch_(*launch);
        } catch (...) {
        }
    }
    return true;
}

Status SingleInstance::handOff(const SecondLaunch& launch) {
    using Clock = std::chrono::steady_clock;
    // Limits the connecting phase only; the write and the read below have timeouts of their own.
    auto deadline = Clock::now() + std::chrono::milliseconds(kIoTimeoutMs);
    std::wstring name = toWide(pipeName_);
    UniqueFile pipe;
    for (;;) {
        // Identification only: the server may learn who we are, never act as us.
        pipe.reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe) break;
        DWORD err = GetLastError();
        if (Clock::now() >= deadline) return fail(win32Error("正在运行的实例没有应答", err));
        // A free instance may be taken by another client before we open it, so the wait is
        // followed by a new attempt, not by an assumption of success.
        if (err == ERROR_PIPE_BUSY)
            WaitNamedPipeW(name.c_str(), 500);
        else if (err == ERROR_FILE_NOT_FOUND)
            Sleep(50);  // the first instance is still starting up
        else
            return fail(win32Error("连接正在运行的实例", err));
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    // A client's handle starts in byte mode, where reads ignore the message boundaries that
    // readMessage depends on.
    if (!SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) return fail(lastError("SetNamedPipeHandleState"));
    ULONG serverPid = 0;
    // Checked before anything is sent, so that the arguments don't reach another user's process.
    if (!GetNamedPipeServerProcessId(pipe.get(), &serverPid) || !sameUser(serverPid))
        return fail("单实例管道不属于当前用户");
    if (writeMessage(pipe.get(), nullptr, encodeSecondLaunch(launch)) != Io::Done) return fail(lastError("发送交接消息"));
    std::string ack;
    if (readMessage(pipe.get(), nullptr, ack) != Io::Done || ack != kAck) return fail("正在运行的实例没有确认交接");
    // Leaving the function closes the pipe, which ends the server's last read.
    return {};
}

}  // namespace tarvok::webshell
