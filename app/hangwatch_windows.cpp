/*
 * Probes a window for answers and, when it stays silent, writes the stacks of the process's
 * threads to a text file. Watchdog counts open tasks and keeps a loop thread running while the
 * count is above zero; after the first missed answer of a hang the loop calls the free dumpStacks.
 * That function lists threads and modules into one shared DumpArea, wakes the dumper thread by an
 * event and waits for its reply. The order matters: whatever may allocate or take a loader lock
 * happens before the suspension or after the threads run again.
 */
#include "app/hangwatch_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/stackwalk_windows.h"
#include "base/diag_windows.h"
#include "base/handles.h"
#include "base/own_thread.h"
#include "base/paths.h"
#include "base/text.h"
#include "webshell/window.h"

namespace tarvok::hangwatch {

namespace {

// ---- the dumper: reads every thread's stack while the others are suspended -----------------

constexpr int kMaxThreads = 1024;
constexpr int kMaxDepth = 64;
constexpr int kMaxModules = 1024;
// A dump that takes longer than these 20 seconds ends dumping for the rest of the process, because
// dumpStacks then sets the stuck flag.
constexpr DWORD kDumpWaitMs = 20000;

// A plain record in the area's raw memory (never constructed or destroyed): its thread handle is
// closed by hand, after the walk or when the thread could not be suspended.
struct ThreadSlot {
    DWORD tid;
    HANDLE handle;
    const NT_TIB* tib;  // the thread's environment block starts with its stack bounds
    // Stays false for a thread that could not be suspended, has no known stack bounds or gave no
    // register context; formatDump leaves such a thread out.
    bool walked;
    int depth;
    DWORD64 pcs[kMaxDepth];
};

// Half-open: a module at 0x10000 of size 0x3000 covers 0x10000 to 0x12FFF, and 0x13000 is outside.
struct CodeRange {
    DWORD64 begin, end;
};

// Everything the suspended phase touches, allocated once with the dumper thread.
struct DumpArea {
    // On x64 a CONTEXT must lie on a 16-byte boundary. One is enough for the whole dump, since the
    // threads are walked one after another.
    alignas(16) CONTEXT context;
    int threadCount;
    int moduleCount;
    CodeRange modules[kMaxModules];
    ThreadSlot threads[kMaxThreads];
};

// Must match, field by field, what NtQueryInformationThread writes for information class 0. Only
// tebBaseAddress is read.
struct ThreadBasicInformation {
    LONG exitStatus;
    void* tebBaseAddress;
    void* uniqueProcess;
    void* uniqueThread;
    ULONG_PTR affinityMask;
    LONG priority, basePriority;
};
using QueryThreadFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);

struct Dumper {
    std::mutex mu;  // one dump at a time
    // Doubles as the mark that the dumper exists: ensureDumper returns at once when it is set, and
    // puts it back to null if the thread cannot be made, so that the next dump tries again.
    DumpArea* area = nullptr;
    QueryThreadFn queryThread = nullptr;
    HANDLE request = nullptr, done = nullptr;
    // Lets listThreadsAndModules leave the dumper out of the table; if it suspended itself, nobody
    // would be left to resume the others.
    DWORD threadId = 0;
    bool stuck = false;  // a walk did not finish in time: its area may still be in use
};
Dumper dumper;

// Searches the table copied before the suspension, so asking whether an address is code needs no
// call into the loader.
bool inModuleTable(void* user, DWORD64 pc) {
    const auto* a = static_cast<const DumpArea*>(user);
    for (int i = 0; i < a->moduleCount; ++i)
        if (pc >= a->modules[i].begin && pc < a->modules[i].end) return true;
    return false;
}

// The suspended phase: no heap, no loader, no locks; only the reserved area and system calls.
void walkSuspended(DumpArea& a) {
    // All threads are stopped before the first is walked, so the stacks belong to one moment. A
    // slot that fails gets a null handle, which the later passes and dumpStacks take as a sign to
    // skip it.
    for (int i = 0; i < a.threadCount; ++i) {
        ThreadSlot& t = a.threads[i];
        t.walked = false;
        t.depth = 0;
        if (SuspendThread(t.handle) == static_cast<DWORD>(-1)) {
            CloseHandle(t.handle);
            t.handle = nullptr;
        }
    }
    for (int i = 0; i < a.threadCount; ++i) {
        ThreadSlot& t = a.threads[i];
        if (!t.handle || !t.tib) continue;
        std::memset(&a.context, 0, sizeof a.context);
        // GetThreadContext fills only the register groups named here, so the flags must be set
        // again after the clearing.
        a.context.ContextFlags = CONTEXT_FULL;
        if (!GetThreadContext(t.handle, &a.context)) continue;
        struct Collect {
            DumpArea* area;
            ThreadSlot* slot;
        } collect{&a, &t};
        StackWalkCallbacks cb;
        cb.user = &collect;
        // Both lambdas capture nothing and reach their state through the user pointer, which leads
        // to a local on the dumper's own stack.
        cb.isCode = [](void* user, DWORD64 pc) { return inModuleTable(static_cast<Collect*>(user)->area, pc); };
        cb.onFrame = [](void* user, DWORD64 pc) {
            ThreadSlot& s = *static_cast<Collect*>(user)->slot;
            // Keeps the index within 0 to 63; deeper frames are not recorded.
            if (s.depth >= kMaxDepth) return false;
            s.pcs[s.depth++] = pc;
            return true;
        };
        // Read only now that the thread stands still, because StackLimit moves down as a stack
        // grows. The limit is the low end and the base the high end.
        const auto low = reinterpret_cast<ULONG_PTR>(t.tib->StackLimit), high = reinterpret_cast<ULONG_PTR>(t.tib->StackBase);
        walkStack(a.context, low, high, kMaxDepth, cb);
        t.walked = true;
    }
    // Also resumes the threads that were skipped in the walk: a non-null handle means exactly one
    // successful suspend, which needs exactly one resume.
    for (int i = 0; i < a.threadCount; ++i)
        if (a.threads[i].handle) ResumeThread(a.threads[i].handle);
}

// Serves one walk per request for the life of the process. The done event is set only after the
// threads are resumed, and until then the area belongs to this thread.
DWORD WINAPI dumperMain(void*) {
    for (;;) {
        if (WaitForSingleObject(dumper.request, INFINITE) != WAIT_OBJECT_0) return 0;
        walkSuspended(*dumper.area);
        SetEvent(dumper.done);
    }
}

// Made on the first dump, before any thread is suspended.
bool ensureDumper() {
    if (dumper.area) return true;
    void* mem = VirtualAlloc(nullptr, sizeof(DumpArea), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!mem) return false;
    // Both events reset themselves when a wait succeeds, so one request gives one walk and one
    // reply.
    UniqueHandle request(CreateEventW(nullptr, FALSE, FALSE, nullptr)), done(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!request || !done) {
        VirtualFree(mem, 0, MEM_RELEASE);
        return false;
    }
    // Looked up while nothing is suspended. If it is not found, the slots get no stack bounds and
    // no thread is walked.
    dumper.queryThread = reinterpret_cast<QueryThreadFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    dumper.request = request.get();
    dumper.done = done.get();
    // The events and the area must be in place before CreateThread, since the new thread reads
    // them at once.
    dumper.area = static_cast<DumpArea*>(mem);
    // With this flag the 256 KB is the reserved stack size, not the amount committed at the start.
    UniqueHandle thread(CreateThread(nullptr, 256 * 1024, &dumperMain, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, &dumper.threadId));
    if (!thread) {
        dumper.area = nullptr;
        dumper.request = dumper.done = nullptr;
        VirtualFree(mem, 0, MEM_RELEASE);
        return false;
    }
    // The dumper thread waits on both for the rest of the process, so they are never closed.
    request.release();
    done.release();
    return true;
}

// Fills the area's thread and module tables (this may allocate: nothing is suspended yet).
void listThreadsAndModules(DumpArea& a) {
    // The area is reused by each dump; resetting the counts is enough, as entries beyond them are
    // never read.
    a.threadCount = 0;
    a.moduleCount = 0;
    const DWORD pid = GetCurrentProcessId();
    UniqueFile threads(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    if (threads && Thread32First(threads.get(), &te)) {
        do {
            // A thread snapshot covers the whole system whatever process is asked for, hence the
            // owner check. The calling thread is listed too and is suspended while it waits in
            // dumpStacks. In a do-while loop, continue still moves on to the next entry.
            if (te.th32OwnerProcessID != pid || te.th32ThreadID == dumper.threadId || a.threadCount >= kMaxThreads) continue;
            HANDLE h = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, te.th32ThreadID);
            if (!h) continue;
            // The slot is taken only after the thread could be opened, so each counted slot starts
            // with a valid handle.
            ThreadSlot& t = a.threads[a.threadCount++];
            t.tid = te.th32ThreadID;
            t.handle = h;
            t.tib = nullptr;
            ThreadBasicInformation info{};
            if (dumper.queryThread && dumper.queryThread(h, 0, &info, sizeof info, nullptr) == 0)
                t.tib = static_cast<const NT_TIB*>(info.tebBaseAddress);
        } while (Thread32Next(threads.get(), &te));
    }
    UniqueFile modules(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid));
    MODULEENTRY32W me{};
    me.dwSize = sizeof me;
    if (modules && Module32FirstW(modules.get(), &me)) {
        do {
            if (a.moduleCount >= kMaxModules) break;
            const auto base = reinterpret_cast<DWORD64>(me.modBaseAddr);
            a.modules[a.moduleCount++] = {base, base + me.modBaseSize};
        } while (Module32NextW(modules.get(), &me));
    }
}


// The readable form, written once every thread runs again.
std::string formatDump(const DumpArea& a, const std::string& tag, DWORD uiThread, const SYSTEMTIME& t) {
    std::string out = "主线程卡顿 dump\n";
    out += fmt::format("time: {:04}-{:02}-{:02} {:02}:{:02}:{:02}\n", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    out += "task: " + tag + "\n\n";
    struct Group {
        std::vector<DWORD64> pcs;
        std::vector<DWORD> tids;
        bool ui = false;
    };
    // Threads with identical stacks share one group: five workers parked at the same addresses
    // give one stack headed by the number 5 and their five ids. The user-interface thread always
    // gets a group of its own.
    std::vector<Group> groups;
    for (int i = 0; i < a.threadCount; ++i) {
        const ThreadSlot& s = a.threads[i];
        if (!s.walked) continue;
        std::vector<DWORD64> pcs(s.pcs, s.pcs + s.depth);
        const bool ui = s.tid == uiThread;
        Group* g = nullptr;
        if (!ui)
            for (auto& each : groups)
                if (!each.ui && each.pcs == pcs) g = &each;
        // The pointer is used only until the end of this turn, because a later emplace_back may
        // move the groups in memory.
        if (!g) g = &groups.emplace_back(Group{std::move(pcs), {}, ui});
        g->tids.push_back(s.tid);
    }
    // The user-interface thread first: it is the one that hangs.
    std::stable_partition(groups.begin(), groups.end(), [](const Group& g) { return g.ui; });
    LocationScratch scratch;
    char where[MAX_PATH * 6 + 32];
    for (const Group& g : groups) {
        out += fmt::format("{} 个线程", g.tids.size());
        if (g.ui) out += "（主线程）";
        out += ":";
        for (DWORD tid : g.tids) out += fmt::format(" {}", tid);
        out += "\n";
        for (size_t i = 0; i < g.pcs.size(); ++i) {
            const size_t n = formatCodeLocation(g.pcs[i], where, sizeof where, scratch);
            out += fmt::format("  #{} {}\n", i, std::string_view(where, n));
        }
        out += "\n";
    }
    return out;
}

}  // namespace

// ---- the watch loop ----------------------------------------------------------------------

struct Watchdog::State {
    explicit State(std::function<HWND()> w) : window(std::move(w)) {}
    const std::function<HWND()> window;
    mutable std::mutex mu;  // guards the fields below; held only to read or change them
    int open = 0;
    std::string tag;
    std::shared_ptr<UniqueHandle> stop;  // the running loop's stop signal; none without a loop
    Stats stats;

    // Called without holding mu, so the callback may take locks of its own. It runs on the loop
    // thread as well as on the thread of whoever asks for a dump.
    HWND watchedWindow() const { return window ? window() : nullptr; }

    void bump(int64_t Stats::*field) {
        std::lock_guard lock(mu);
        ++(stats.*field);
    }

    std::string currentTag() const {
        std::lock_guard lock(mu);
        return tag;
    }

    // The wait is both the tick timer and the stop check. The signal comes as a parameter because
    // done() clears the member and a later add() may store another one, which belongs to another
    // loop.
    void loop(const std::shared_ptr<UniqueHandle>& stopped) {
        bool dumped = false;
        while (WaitForSingleObject(stopped->get(), kHangTickMs) == WAIT_TIMEOUT) {
            const HWND hwnd = watchedWindow();
            if (!hwnd) {
                bump(&Stats::idleTicks);
                continue;
            }
            bump(&Stats::ticks);
            DWORD_PTR result = 0;
            // WM_NULL asks nothing of the window; only the reply counts. SMTO_ABORTIFHUNG can give
            // up before the 1500 ms if the system already regards the thread as hung. A silent
            // window is thus probed about every 2.5 seconds at the slowest, dump time aside.
            if (SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, kHangTimeoutMs, &result)) {
                bump(&Stats::answered);
                // An answer ends the hang, so the next silence gets a dump again.
                dumped = false;
                continue;
            }
            bump(&Stats::unanswered);
            if (dumped) continue;  // one dump per hang
            const std::string t = currentTag();
            // The qualified name is needed: inside this nested class the plain one would find the
            // member Watchdog::dumpStacks.
            const std::string where = hangwatch::dumpStacks(t, hwnd);
            cmdDiag(fmt::format("[hang] 主线程 >{}ms 未取消息（任务={}）→ 线程栈 {}", kHangTimeoutMs, t, where));
            bump(&Stats::dumps);
            dumped = true;
        }
        std::lock_guard lock(mu);
        // Not simply false: if done() and add() followed each other quickly, a new loop is already
        // running when this one leaves, and stop then holds the new signal.
        stats.running = stop != nullptr;
    }
};

Watchdog::Watchdog(std::function<HWND()> window) : state_(std::make_shared<State>(std::move(window))) {}

// Only signals and does not wait. The loop shares ownership of the state, so it can finish its
// current round, including a call of the window callback, after the watchdog is gone.
Watchdog::~Watchdog() {
    std::lock_guard lock(state_->mu);
    if (state_->stop) SetEvent(state_->stop->get());
}

// Decides under the lock whether a loop is needed but starts the thread after releasing it. If the
// event cannot be made, no loop runs until the count next rises from 0 to 1.
void Watchdog::add(const std::string& tag) {
    std::shared_ptr<UniqueHandle> start;
    State& w = *state_;
    {
        std::lock_guard lock(w.mu);
        w.tag = tag;
        ++w.open;
        w.stats.openTasks = w.open;
        if (w.open == 1 && !w.stop) {
            // Manual-reset and initially unset: a stop signalled while the loop is busy probing or
            // dumping is still there at its next wait.
            auto stop = std::make_shared<UniqueHandle>(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            if (*stop) {
                w.stop = stop;
                start = stop;
                w.stats.running = true;
                ++w.stats.loops;
            }
        }
    }
    // The loop keeps the state it reports to until it has stopped.
    if (start) runOnOwnThread([state = state_, start] { state->loop(start); });
}

void Watchdog::done() {
    State& w = *state_;
    std::lock_guard lock(w.mu);
    if (w.open > 0) --w.open;
    w.stats.openTasks = w.open;
    if (w.open == 0 && w.stop) {
        // Dropping the reference does not close the event under the loop, which holds its own. For
        // add, add, done, done the count goes 1, 2, 1, 0, and only the last call gets here.
        SetEvent(w.stop->get());
        w.stop.reset();
    }
}

std::string Watchdog::currentTag() const { return state_->currentTag(); }

Stats Watchdog::stats() const {
    std::lock_guard lock(state_->mu);
    return state_->stats;
}

std::string Watchdog::dumpStacks(const std::string& tag) const {
    return hangwatch::dumpStacks(tag, state_->watchedWindow());
}

// Opens the file first, so an unwritable folder is reported before any thread is suspended. Names
// are exact to the second, and a second dump within the same second replaces the first.
std::string dumpStacks(const std::string& tag, HWND hwnd) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    const std::string name = fmt::format("hang-{:04}{:02}{:02}-{:02}{:02}{:02}.txt", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    const std::string path = joinPath(diagTmpDir(), name);
    UniqueFile file(CreateFileW(toWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return "（写入失败：" + win32Message(GetLastError()) + "）";

    // Zero is no valid thread id, so without a window no stack is marked as the main one.
    const DWORD uiThread = hwnd ? GetWindowThreadProcessId(hwnd, nullptr) : 0;
    std::string text;
    {
        // Held from the listing to the formatting, because all of these use the one shared area;
        // the file is written after it is released.
        std::lock_guard lock(dumper.mu);
        if (dumper.stuck) return "（写入失败：上一次读取线程栈仍未结束）";
        if (!ensureDumper()) return "（写入失败：无法创建 dump 线程）";
        DumpArea& a = *dumper.area;
        listThreadsAndModules(a);
        SetEvent(dumper.request);
        if (WaitForSingleObject(dumper.done, kDumpWaitMs) != WAIT_OBJECT_0) {
            // The thread handles stay open here, since the dumper may still be using them. The
            // flag is never cleared, so later calls return before touching the area.
            dumper.stuck = true;
            return "（写入失败：读取线程栈超时）";
        }
        for (int i = 0; i < a.threadCount; ++i)
            if (a.threads[i].handle) CloseHandle(a.threads[i].handle);
        text = formatDump(a, tag, uiThread, t);
    }
    DWORD put = 0;
    if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &put, nullptr) || put != text.size())
        return "（写入失败：" + win32Message(GetLastError()) + "）";
    return path;
}

}  // namespace tarvok::hangwatch
