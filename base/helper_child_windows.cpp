#include "base/helper_child_windows.h"

#include <algorithm>
#include <atomic>

#include "base/pipe_name_windows.h"
#include "base/process.h"
#include "base/text.h"

namespace tarvok {

namespace {

using Clock = std::chrono::steady_clock;

// After the child has ended, what it wrote before is in the pipes at once; a read that still waits
// then is held open by a copy of the child's end that some other process inherited. It is given
// this long and then abandoned.
constexpr std::chrono::milliseconds kDrainGrace{1000};

enum class Direction { ToChild, FromChild };

// One overlapped pipe: our end, the child's end until the child has it, one transfer in flight.
struct ChildPipe {
    Direction direction = Direction::FromChild;
    UniqueFile ours;
    UniqueFile theirs;
    UniqueHandle event;
    OVERLAPPED ov{};
    bool pending = false;
    bool done = false;
    char buf[8192];
    std::string data;  // what was read, or the input still to write
    size_t written = 0;

    Status create(Direction dir) {
        direction = dir;
        auto name = freshPipeName("helper");
        if (!name) return fail(Error::wrap("创建管道失败: " + name.error().message(), name.error()));
        const DWORD access = (dir == Direction::FromChild ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) |
                             FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
        ours.reset(CreateNamedPipeW(name->c_str(), access, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536,
                                    65536, 0, nullptr));
        if (!ours) return fail(lastError("创建管道失败"));
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        theirs.reset(CreateFileW(name->c_str(), dir == Direction::FromChild ? GENERIC_WRITE : GENERIC_READ, 0, &sa,
                                 OPEN_EXISTING, 0, nullptr));
        if (!theirs) return fail(lastError("创建管道失败"));
        event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event) return fail(lastError("创建管道失败"));
        return {};
    }

    void finishOurs() {
        done = true;
        if (direction == Direction::ToChild) ours.reset();  // the child reads the end of its input
    }

    // Starts the next transfer unless the pipe is finished.
    void issue() {
        if (done || pending) return;
        if (direction == Direction::ToChild && written >= data.size()) {
            finishOurs();
            return;
        }
        ov = OVERLAPPED{};
        ov.hEvent = event.get();
        ResetEvent(event.get());
        BOOL ok = direction == Direction::FromChild
                      ? ReadFile(ours.get(), buf, sizeof buf, nullptr, &ov)
                      : WriteFile(ours.get(), data.data() + written,
                                  static_cast<DWORD>(std::min<size_t>(data.size() - written, 65536)), nullptr, &ov);
        if (ok || GetLastError() == ERROR_IO_PENDING) {
            pending = true;  // the event tells when it is through, also when it already is
            return;
        }
        finishOurs();  // the other end is gone
    }

    // The transfer in flight has completed (its event is set).
    void complete() {
        pending = false;
        DWORD n = 0;
        if (!GetOverlappedResult(ours.get(), &ov, &n, FALSE)) {
            finishOurs();
            return;
        }
        if (direction == Direction::FromChild) data.append(buf, n);
        else written += n;
        issue();
    }

    void abandon() {
        if (pending) {
            CancelIoEx(ours.get(), &ov);
            DWORD n = 0;
            GetOverlappedResult(ours.get(), &ov, &n, TRUE);  // the buffer stays ours until the cancel is through
            pending = false;
        }
        done = true;
    }
};

}  // namespace

struct HelperChild::Pipes {
    ChildPipe in, out, err;
};

Result<std::shared_ptr<HelperChild>> HelperChild::start(const HelperChildStart& start) {
    std::shared_ptr<HelperChild> child(new HelperChild);
    child->pipes_ = std::make_unique<Pipes>();
    Pipes& p = *child->pipes_;
    if (auto s = p.in.create(Direction::ToChild); !s) return fail(s.error());
    if (auto s = p.out.create(Direction::FromChild); !s) return fail(s.error());
    if (auto s = p.err.create(Direction::FromChild); !s) return fail(s.error());
    p.in.data = start.input;

    std::vector<std::string> args{start.exe};
    args.insert(args.end(), start.args.begin(), start.args.end());
    std::wstring cmd = toWide(buildCommandLine(args));
    const std::wstring exe = toWide(start.exe);

    // Only the three pipe ends are inherited, whatever else of this process is inheritable.
    HANDLE inherit[] = {p.in.theirs.get(), p.out.theirs.get(), p.err.theirs.get()};
    SIZE_T attrSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
    std::vector<unsigned char> attrBuf(attrSize);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)) return fail(lastError("进程属性"));
    struct AttrsGone {
        LPPROC_THREAD_ATTRIBUTE_LIST a;
        ~AttrsGone() { DeleteProcThreadAttributeList(a); }
    } attrsGone{attrs};
    UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit, nullptr, nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdInput = p.in.theirs.get();
    si.StartupInfo.hStdOutput = p.out.theirs.get();
    si.StartupInfo.hStdError = p.err.theirs.get();
    si.lpAttributeList = attrs;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &si.StartupInfo, &pi))
        return fail(Error(win32Message(GetLastError())));
    UniqueHandle thread(pi.hThread);
    child->process_.reset(pi.hProcess);
    child->pid_ = pi.dwProcessId;
    p.in.theirs.reset();
    p.out.theirs.reset();
    p.err.theirs.reset();
    if (start.assignJob) start.assignJob(child->process_.get());
    ResumeThread(thread.get());
    return child;
}

HelperChild::~HelperChild() {
    if (!pipes_) return;
    for (ChildPipe* pipe : {&pipes_->in, &pipes_->out, &pipes_->err}) pipe->abandon();
}

void HelperChild::kill() {
    std::lock_guard lock(killMu_);
    killed_ = true;
    if (process_) TerminateProcess(process_.get(), 1);
}

HelperChildEnd HelperChild::finish(std::chrono::milliseconds limit) {
    HelperChildEnd end;
    Pipes& p = *pipes_;
    ChildPipe* pipes[] = {&p.in, &p.out, &p.err};
    for (ChildPipe* pipe : pipes) pipe->issue();

    const auto deadline = Clock::now() + limit;
    bool ended = false;
    Clock::time_point drainUntil{};
    for (;;) {
        HANDLE waits[4];
        ChildPipe* owners[4] = {};
        DWORD count = 0;
        if (!ended) waits[count++] = process_.get();
        for (ChildPipe* pipe : pipes) {
            if (!pipe->pending) continue;
            owners[count] = pipe;
            waits[count++] = pipe->event.get();
        }
        if (ended && count == 0) break;
        const auto until = ended ? drainUntil : deadline;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        const DWORD r = WaitForMultipleObjects(count, waits, FALSE, static_cast<DWORD>(std::max<int64_t>(left, 0)));
        if (r == WAIT_TIMEOUT || r == WAIT_FAILED) {
            if (ended) break;  // what is still pending is held open elsewhere
            end.timedOut = true;
            TerminateProcess(process_.get(), 1);
            WaitForSingleObject(process_.get(), 5000);
            ended = true;
            drainUntil = Clock::now() + kDrainGrace;
            continue;
        }
        const DWORD index = r - WAIT_OBJECT_0;
        if (index >= count) break;
        if (!owners[index]) {  // the process has ended
            ended = true;
            drainUntil = Clock::now() + kDrainGrace;
            if (p.in.pending || !p.in.done) p.in.abandon();  // input nobody will read
            continue;
        }
        owners[index]->complete();
    }
    for (ChildPipe* pipe : pipes) pipe->abandon();

    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    end.exitCode = code;
    end.out = std::move(p.out.data);
    end.err = std::move(p.err.data);
    std::lock_guard lock(killMu_);
    end.killed = killed_;
    return end;
}

}  // namespace tarvok
