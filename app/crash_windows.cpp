#include "app/crash_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <mutex>
#include <typeinfo>

#include <fmt/format.h>

#include "app/stackwalk_windows.h"
#include "base/diag_windows.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"

// A fault report is made when the process may be in any state: its heap or loader lock may be
// held by the thread that died, its stack may be exhausted. So the report is formatted by a
// reporter thread made at start-up (a healthy stack of its own) into static buffers without
// the heap; the dying thread only copies its context, wakes the reporter and waits for it.
// Should the reporter hang, the dying thread writes a short report itself after a while.

namespace tarvok {
namespace {

enum class FaultKind { Exception, Terminate, Abort };

constexpr DWORD kTerminateExitCode = 3;  // what abort() exits with
constexpr DWORD kReporterWaitMs = 10000;
constexpr int kMaxFrames = 64;     // distinct frames shown
constexpr int kMaxWalk = 100000;   // frames walked (a stack overflow has many)

struct FaultInfo {
    CONTEXT context;  // the faulting context, or the one captured where terminate/abort ran
    FaultKind kind;
    DWORD code;
    DWORD64 address;
    DWORD paramCount;
    ULONG_PTR params[EXCEPTION_MAXIMUM_PARAMETERS];
    DWORD threadId;
    ULONG_PTR stackLow, stackHigh;  // the dying thread's stack, bounds for the walk
    char message[1024];
};

// Process-wide crash state. Written once by installCrashOutput (under installMutex) and then
// only by the one thread that wins `crashingThread`.
struct CrashState {
    std::mutex installMutex;
    bool installed = false;
    HANDLE file = INVALID_HANDLE_VALUE;  // kept open for the life of the process
    HANDLE request = nullptr, done = nullptr;  // the reporter waits on them for the life of the process
    DWORD reporterThread = 0;
    std::atomic<DWORD> crashingThread{0};
    std::atomic<bool> written{false};
    alignas(16) FaultInfo fault;
    alignas(16) CONTEXT walk;
    char report[48 * 1024];
    size_t used = 0;
    LocationScratch scratch;
};
CrashState s;

// ---- a tiny heap-free report buffer ---------------------------------------------------------

template <class... Args>
void put(fmt::format_string<Args...> format, Args&&... args) {
    if (s.used >= sizeof s.report) return;
    auto r = fmt::format_to_n(s.report + s.used, sizeof s.report - s.used, format, std::forward<Args>(args)...);
    s.used += std::min<size_t>(r.size, sizeof s.report - s.used);
}

// One locked append of the whole report, so reports of processes crashing together stay whole.
void writeReport() {
    if (s.written.exchange(true)) return;
    OVERLAPPED whole{};
    const bool locked = LockFileEx(s.file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
    LARGE_INTEGER zero{};
    SetFilePointerEx(s.file, zero, nullptr, FILE_END);
    size_t off = 0;
    while (off < s.used) {
        DWORD put = 0;
        if (!WriteFile(s.file, s.report + off, static_cast<DWORD>(s.used - off), &put, nullptr) || put == 0) break;
        off += put;
    }
    FlushFileBuffers(s.file);
    if (locked) {
        OVERLAPPED again{};
        UnlockFileEx(s.file, 0, MAXDWORD, MAXDWORD, &again);
    }
}

const char* codeName(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    case STATUS_STACK_BUFFER_OVERRUN: return "stack buffer overrun";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
    case EXCEPTION_IN_PAGE_ERROR: return "in-page error";
    case EXCEPTION_BREAKPOINT: return "breakpoint";
    case STATUS_HEAP_CORRUPTION: return "heap corruption";
    case 0x20474343: return "C++ exception";
    case 0xE06D7363: return "C++ exception (MSVC)";
    default: return "exception";
    }
}

void putHeader() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    put("==== crash {:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} pid {} thread {}\n", t.wYear, t.wMonth, t.wDay, t.wHour,
        t.wMinute, t.wSecond, t.wMilliseconds, GetCurrentProcessId(), s.fault.threadId);
    const FaultInfo& f = s.fault;
    switch (f.kind) {
    case FaultKind::Exception:
        put("exception 0x{:08X} {}", f.code, codeName(f.code));
        if (f.code == EXCEPTION_ACCESS_VIOLATION && f.paramCount >= 2) {
            const char* op = f.params[0] == 0 ? "reading" : f.params[0] == 1 ? "writing" : "executing";
            put(" ({} address 0x{:016X})", op, f.params[1]);
        }
        put(" at 0x{:016X}\n", f.address);
        break;
    case FaultKind::Terminate: put("std::terminate: {}\n", f.message); break;
    case FaultKind::Abort: put("abort() called\n"); break;
    }
}

// "C:\path\module.dll+0x1a2b" for a code address, "0x..." when no module holds it.
void putLocation(DWORD64 pc) {
    if (s.used >= sizeof s.report) return;
    s.used += formatCodeLocation(pc, s.report + s.used, sizeof s.report - s.used, s.scratch);
}

// Walks the dying thread's stack from its context. Runs of one return address (deep
// recursion, as in a stack overflow) are shown once with a count.
struct CrashWalk {
    int index = 0, shown = 0;
    long repeats = 0;
    DWORD64 previous = ~DWORD64(0);
    void flushRepeats() {
        if (repeats) put("  ... the same frame {} more times\n", repeats);
        repeats = 0;
    }
};

void putStack() {
    put("stack:\n");
    s.walk = s.fault.context;
    CrashWalk w;
    StackWalkCallbacks cb;
    cb.user = &w;
    cb.isCode = [](void*, DWORD64 pc) { return addressInModule(pc); };
    cb.onFrame = [](void* user, DWORD64 pc) {
        auto& w = *static_cast<CrashWalk*>(user);
        if (w.shown >= kMaxFrames) return false;
        if (pc == w.previous) {
            ++w.repeats;
        } else {
            w.flushRepeats();
            put("  #{} ", w.index);
            putLocation(pc);
            put("\n");
            ++w.shown;
            w.previous = pc;
        }
        ++w.index;
        return true;
    };
    walkStack(s.walk, s.fault.stackLow, s.fault.stackHigh, kMaxWalk, cb);
    w.flushRepeats();
    put("====\n");
}

void formatFullReport() {
    s.used = 0;
    putHeader();
    if (s.fault.kind == FaultKind::Exception) {
        put("module ");
        putLocation(s.fault.address);
        put("\n");
    }
    putStack();
}

DWORD WINAPI reporterMain(void*) {
    // Only a dying thread's request starts a report: a failed wait leaves the report to it.
    if (WaitForSingleObject(s.request, INFINITE) != WAIT_OBJECT_0) return 0;
    formatFullReport();
    writeReport();
    SetEvent(s.done);
    return 0;
}

DWORD exitCodeOf(const FaultInfo& f) { return f.kind == FaultKind::Exception ? f.code : kTerminateExitCode; }

// Only the first dying thread reports; a second one waits for the end, and a fault inside
// the reporting itself ends the process at once.
bool claimCrash() {
    const DWORD me = GetCurrentThreadId();
    DWORD expected = 0;
    if (s.crashingThread.compare_exchange_strong(expected, me)) return true;
    if (expected == me || me == s.reporterThread) TerminateProcess(GetCurrentProcess(), exitCodeOf(s.fault));
    Sleep(INFINITE);
    return false;
}

void recordThread() {
    s.fault.threadId = GetCurrentThreadId();
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    s.fault.stackLow = low;
    s.fault.stackHigh = high;
}

[[noreturn]] void reportAndDie() {
    if (s.request && GetCurrentThreadId() != s.reporterThread) {
        SetEvent(s.request);
        if (WaitForSingleObject(s.done, kReporterWaitMs) != WAIT_OBJECT_0) {
            // The reporter is stuck (a lock the dead thread held): the short form, no module names.
            s.used = 0;
            putHeader();
            put("(reporter did not finish; no stack)\n====\n");
            writeReport();
        }
    } else {
        formatFullReport();
        writeReport();
    }
    TerminateProcess(GetCurrentProcess(), exitCodeOf(s.fault));
    for (;;) Sleep(INFINITE);
}

// Mirrors the start-up code's own top-level filter: a C++ exception that no frame catches is
// continued, so that the C++ run time gets it back and calls std::terminate (our handler below).
bool isContinuableGccThrow(const EXCEPTION_RECORD* r) {
    return (r->ExceptionCode & 0x20FFFFFF) == 0x20474343 && !(r->ExceptionFlags & EXCEPTION_NONCONTINUABLE);
}

LONG WINAPI crashFilter(EXCEPTION_POINTERS* ep) {
    if (!ep || !ep->ExceptionRecord) return EXCEPTION_CONTINUE_SEARCH;
    if (isContinuableGccThrow(ep->ExceptionRecord)) return EXCEPTION_CONTINUE_EXECUTION;
    claimCrash();
    FaultInfo& f = s.fault;
    f.kind = FaultKind::Exception;
    f.code = ep->ExceptionRecord->ExceptionCode;
    f.address = reinterpret_cast<DWORD64>(ep->ExceptionRecord->ExceptionAddress);
    f.paramCount = std::min<DWORD>(ep->ExceptionRecord->NumberParameters, EXCEPTION_MAXIMUM_PARAMETERS);
    std::memcpy(f.params, ep->ExceptionRecord->ExceptionInformation, f.paramCount * sizeof(ULONG_PTR));
    if (ep->ContextRecord)
        std::memcpy(&f.context, ep->ContextRecord, sizeof(CONTEXT));
    else
        f.context.Rip = f.address;
    recordThread();
    reportAndDie();
}

// Describes the exception that is in flight, if any, into f.message.
void describeCurrentException(FaultInfo& f) {
    auto keep = [&](const char* text) {
        std::strncpy(f.message, text, sizeof f.message - 1);
        f.message[sizeof f.message - 1] = '\0';
    };
    std::exception_ptr e = std::current_exception();
    if (!e) return keep("called without an exception");
    const std::type_info* type = abi::__cxa_current_exception_type();
    int status = -1;
    char* readable = type ? abi::__cxa_demangle(type->name(), nullptr, nullptr, &status) : nullptr;
    const char* typeName = readable && status == 0 ? readable : type ? type->name() : "?";
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        fmt::format_to_n(f.message, sizeof f.message - 1, "uncaught {}: {}", typeName, ex.what()).out[0] = '\0';
    } catch (...) {
        fmt::format_to_n(f.message, sizeof f.message - 1, "uncaught {}", typeName).out[0] = '\0';
    }
    std::free(readable);
}

[[noreturn]] void crashTerminate() {
    claimCrash();
    FaultInfo& f = s.fault;
    f.kind = FaultKind::Terminate;
    f.code = 0;
    f.message[0] = '\0';
    describeCurrentException(f);
    RtlCaptureContext(&f.context);
    f.address = f.context.Rip;
    recordThread();
    reportAndDie();
}

void crashAbort(int) {
    claimCrash();
    FaultInfo& f = s.fault;
    f.kind = FaultKind::Abort;
    f.code = 0;
    RtlCaptureContext(&f.context);
    f.address = f.context.Rip;
    recordThread();
    reportAndDie();
}

}  // namespace

bool installCrashOutput() {
    std::lock_guard lock(s.installMutex);
    if (s.installed) return true;
    const std::string path = joinPath(diagTmpDir(), "tarvok_crash.log");
    UniqueFile file(CreateFileW(toWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    UniqueHandle request(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    s.file = file.release();
    if (request && done) {
        // The reporter starts suspended and runs only once the file, its events and its id are in
        // place: run at once, it would wait on no event, take that for a request and use up the
        // process's one report on an empty fault before any crash.
        DWORD tid = 0;
        UniqueHandle reporter(CreateThread(nullptr, 256 * 1024, &reporterMain, nullptr,
                                           STACK_SIZE_PARAM_IS_A_RESERVATION | CREATE_SUSPENDED, &tid));
        if (reporter) {
            s.request = request.release();
            s.done = done.release();
            s.reporterThread = tid;
            ResumeThread(reporter.get());
        }
        // Without a reporter the dying thread formats the report itself.
    }
    SetUnhandledExceptionFilter(&crashFilter);
    std::set_terminate(&crashTerminate);
    std::signal(SIGABRT, &crashAbort);
    s.installed = true;
    return true;
}

}  // namespace tarvok
