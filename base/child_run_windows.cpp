#include "base/child_run_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "base/child_job_windows.h"
#include "base/handles.h"
#include "base/pipe_name_windows.h"
#include "base/process_information_windows.h"
#include "base/spawn_windows.h"
#include "base/text.h"

namespace tarvok {

const ErrorTag kChildOutputPipeFailed{"child output pipe"};
const ErrorTag kChildErrorPipeFailed{"child error pipe"};

std::mutex& childStartMutex() {
    static std::mutex mu;
    return mu;
}

namespace {

// A pipe whose one end is ours (overlapped) and whose other end the child inherits.
struct ChildPipe {
    UniqueFile ours, theirs;
};

// A failure carries the system's message under `tag` (none: untagged).
Result<ChildPipe> makePipe(bool childReads, const ErrorTag* tag = nullptr) {
    auto failed = [tag] {
        const std::string system = win32Message(GetLastError());
        return fail(Error::wrap("创建管道失败: " + system, Error(system, tag)));
    };
    auto name = freshPipeName("child");
    if (!name) return fail(Error::wrap("创建管道失败: " + name.error().message(), Error(name.error().message(), tag)));
    ChildPipe p;
    p.ours.reset(CreateNamedPipeW(name->c_str(),
                                  (childReads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED |
                                      FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536,
                                  65536, 0, nullptr));
    if (!p.ours) return failed();
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    p.theirs.reset(CreateFileW(name->c_str(), childReads ? GENERIC_READ : GENERIC_WRITE, 0, &sa, OPEN_EXISTING, 0, nullptr));
    if (!p.theirs) return failed();
    return p;
}

// Our end of one pipe with its one overlapped transfer at a time.
struct OverlappedPipe {
    UniqueFile pipe;
    UniqueHandle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED ov{};
    bool pending = false;

    OVERLAPPED* fresh() {
        ov = {};
        ov.hEvent = event.get();
        return &ov;
    }
    // The bytes of the finished pending transfer; nothing when it failed (the other side is gone).
    std::optional<DWORD> finished() {
        DWORD n = 0;
        pending = false;
        if (!GetOverlappedResult(pipe.get(), &ov, &n, FALSE)) return std::nullopt;
        return n;
    }
    void close() {
        if (pending) {
            CancelIoEx(pipe.get(), &ov);
            DWORD n = 0;
            GetOverlappedResult(pipe.get(), &ov, &n, TRUE);
            pending = false;
        }
        pipe.reset();
    }
};

// A stream the child writes: read in memory up to its cap; what comes after is read and dropped.
struct OutputStream : OverlappedPipe {
    bool done = false;
    char buf[65536];
    std::string* into = nullptr;
    bool* cut = nullptr;
    size_t cap = 0;

    void end() {
        close();
        done = true;
    }
    std::function<void(bool, const char*, size_t)> sink;
    bool isErr = false;

    void keep(DWORD n) {
        if (sink) {
            if (n) sink(isErr, buf, n);
            return;
        }
        const size_t room = into->size() < cap ? cap - into->size() : 0;
        if (n > room) *cut = true;
        into->append(buf, std::min<size_t>(n, room));
    }
    // Starts the next read (one that is done at once sets the event too, and is taken from there
    // like any other); a read that fails ends the stream: every writer is gone.
    void read() {
        if (done || pending) return;
        if (ReadFile(pipe.get(), buf, sizeof(buf), nullptr, fresh()) || GetLastError() == ERROR_IO_PENDING) pending = true;
        else end();
    }
    void readDone() {
        if (auto n = finished()) {
            keep(*n);
            read();
        } else {
            end();
        }
    }
};

// The child's standard input: the whole text written, then closed so the child sees its end.
struct InputStream : OverlappedPipe {
    size_t sent = 0;
    const std::string* data = nullptr;

    // Starts the next write, or closes the pipe when all is sent; a write that fails means the child
    // closed its input, and what it didn't take is dropped.
    void write() {
        if (!pipe || pending) return;
        if (sent >= data->size()) return close();
        const DWORD chunk = DWORD(std::min<size_t>(data->size() - sent, 1u << 20));
        if (WriteFile(pipe.get(), data->data() + sent, chunk, nullptr, fresh()) || GetLastError() == ERROR_IO_PENDING) pending = true;
        else close();
    }
    void writeDone() {
        if (auto n = finished()) {
            sent += *n;
            write();
        } else {
            close();
        }
    }
};

// After the limit has ended the tree, or after the child has ended by itself, the streams still get
// this long to report their end: a program the child started and left running may hold them for as
// long as it runs, and the child's result must not wait for it.
constexpr DWORD kDrainAfterKillMs = 2000;

}  // namespace

Result<CapturedRun> runCaptured(const CapturedChild& child) {
    CapturedRun run;
    TreeJob tree;
    OutputStream out, err;
    InputStream in;
    UniqueHandle process;
    {
        std::lock_guard startLock(childStartMutex());
        auto inPipe = makePipe(true);
        if (!inPipe) return fail(inPipe.error());
        auto outPipe = makePipe(false, &kChildOutputPipeFailed);
        if (!outPipe) return fail(outPipe.error());
        auto errPipe = makePipe(false, &kChildErrorPipeFailed);
        if (!errPipe) return fail(errPipe.error());

        JobStartList attrs({tree.get()}, {inPipe->theirs.get(), outPipe->theirs.get(), errPipe->theirs.get()});
        STARTUPINFOEXW six = {};
        STARTUPINFOW& si = six.StartupInfo;
        si.cb = attrs.get() ? sizeof(six) : sizeof(STARTUPINFOW);
        si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_HIDE;
        si.hStdInput = inPipe->theirs.get();
        si.hStdOutput = outPipe->theirs.get();
        si.hStdError = errPipe->theirs.get();
        six.lpAttributeList = attrs.get();

        std::wstring app = toWide(child.application), cmd = toWide(child.commandLine), dir = toWide(child.workDir);
        std::wstring env;
        DWORD flags = CREATE_NO_WINDOW | (attrs.get() ? EXTENDED_STARTUPINFO_PRESENT : 0);
        if (!child.env.empty()) {
            env = environmentBlock(child.env);
            flags |= CREATE_UNICODE_ENVIRONMENT;
        }
        PROCESS_INFORMATION pi = {};
        if (!CreateProcessW(app.empty() ? nullptr : app.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags,
                            env.empty() ? nullptr : env.data(), dir.empty() ? nullptr : dir.c_str(), &si, &pi))
            return fail(Error(win32Message(GetLastError())));
        process = std::move(adoptProcessInformation(pi).process);
        in.pipe = std::move(inPipe->ours);
        out.pipe = std::move(outPipe->ours);
        err.pipe = std::move(errPipe->ours);
    }  // the child's ends are closed here: only the child (and what it starts) holds them now
    pluginJobAssign(process.get());
    tree.assign(process.get());

    out.into = &run.out, out.cut = &run.outCut, out.cap = child.outputCap;
    err.into = &run.err, err.cut = &run.errCut, err.cap = child.outputCap;
    out.sink = child.onOutput, err.sink = child.onOutput, err.isErr = true;
    in.data = &child.input;
    in.write();
    out.read();
    err.read();

    using Clock = std::chrono::steady_clock;
    auto deadline = child.unlimited ? Clock::time_point::max() : Clock::now() + child.limit;
    bool exited = false, killed = false;
    auto endTree = [&] {
        killed = true;
        tree.terminate(1);
        TerminateProcess(process.get(), 1);
        deadline = Clock::now() + std::chrono::milliseconds(kDrainAfterKillMs);
    };
    for (;;) {
        if (exited && out.done && err.done) break;
        std::vector<HANDLE> waits;
        enum Kind { Proc, Out, Err, In, Cancel };
        std::vector<Kind> kinds;
        if (!exited) waits.push_back(process.get()), kinds.push_back(Proc);
        if (child.cancel && !killed) waits.push_back(static_cast<HANDLE>(child.cancel)), kinds.push_back(Cancel);
        if (out.pending) waits.push_back(out.event.get()), kinds.push_back(Out);
        if (err.pending) waits.push_back(err.event.get()), kinds.push_back(Err);
        if (in.pending) waits.push_back(in.event.get()), kinds.push_back(In);
        const auto now = Clock::now();
        const DWORD left = deadline == Clock::time_point::max() ? INFINITE
                           : now >= deadline ? 0
                                             : DWORD(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        const DWORD r = waits.empty() ? WAIT_TIMEOUT : WaitForMultipleObjects(DWORD(waits.size()), waits.data(), FALSE, left);
        if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + waits.size()) {
            switch (kinds[r - WAIT_OBJECT_0]) {
            case Proc:
                exited = true;
                deadline = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainAfterKillMs));
                break;
            case Out: out.readDone(); break;
            case Err: err.readDone(); break;
            case In: in.writeDone(); break;
            case Cancel:
                // Cancelled: the child and everything it started end together, and the streams
                // get the same short time to report their end as after the limit.
                run.cancelled = true;
                endTree();
                break;
            }
            continue;
        }
        if (r != WAIT_TIMEOUT && !waits.empty()) {
            // The wait itself failed: stop where we are.
            run.waitError = win32Message(GetLastError());
            break;
        }
        if (!exited && !killed) {
            // The limit: the child and everything it started end together.
            run.timedOut = true;
            endTree();
            continue;
        }
        break;  // the child has ended but something it left running holds a stream: stop reading
    }
    in.close();
    out.close();
    err.close();
    if (run.cancelled) {
        WaitForSingleObject(process.get(), kDrainAfterKillMs);
        DWORD code = 0;
        if (GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE) run.exitCode = long(code);
    } else if (!run.timedOut) {
        DWORD code = 0;
        if (GetExitCodeProcess(process.get(), &code))
            run.exitCode = run.waitError.empty() ? long(code) : -1;
        else if (run.waitError.empty())
            run.waitError = win32Message(GetLastError());
        // The child ended by itself: what it started and left running (an editor it opened, say) is
        // its own business and runs on, inside the program's job only.
        tree.release();
    }
    return run;
}

}  // namespace tarvok
