#include "base/seh_guard_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstring>

namespace tarvok {

// The state tarvokGuardInvoke saves at entry; the layout up to `xmm` is shared with the
// assembly routine. Lives on sehCallCOM's stack for the duration of one guarded call.
struct GuardJumpPoint {
    uint64_t rbx, rbp, rsi, rdi, r12, r13, r14, r15;
    uint64_t rsp;  // stack pointer at entry: the address of tarvokGuardInvoke's return address
    uint32_t mxcsr;
    uint16_t fpcw;
    uint16_t pad;
    alignas(16) unsigned char xmm[10][16];  // xmm6..xmm15
    // -- written by C++ only --
    GuardJumpPoint* prev;  // the enclosing guarded call of this thread (nesting)
    uint32_t faultCode;    // set by the handler when it redirected a fault here
};
static_assert(offsetof(GuardJumpPoint, rsp) == 0x40);
static_assert(offsetof(GuardJumpPoint, mxcsr) == 0x48);
static_assert(offsetof(GuardJumpPoint, fpcw) == 0x4C);
static_assert(offsetof(GuardJumpPoint, xmm) == 0x50);

extern "C" uint32_t tarvokGuardInvoke(const void* fn, const uintptr_t* words, GuardJumpPoint* jp);
extern "C" void tarvokGuardFaultReturn();

namespace {

// Set-up states: the lock and the thread slot are made once per process; the handler is
// registered by the first guarded call and again after sehGuardRemove.
enum : int { kNotSetUp = 0, kChanging = 1, kReady = 2 };

struct GuardState {
    std::atomic<int> setup{kNotSetUp};
    bool lockMade = false;              // written only in the kChanging state
    CRITICAL_SECTION lock;              // serialises guarded calls; re-entrant for its owner
    DWORD slot = TLS_OUT_OF_INDEXES;    // per-thread top of the jump-point stack
    void* handler = nullptr;            // the registration; changed only in kChanging
    // Written under `lock`, by the thread that holds it.
    std::atomic<uint32_t> active{0};    // depth of guarded calls in progress
    std::atomic<DWORD> guardedThread{0};
    // Guarded calls that run a foreign dialog outside the lock (sehCallCOMDialog), all threads.
    std::atomic<uint32_t> dialogCalls{0};
    std::atomic<uint64_t> entries{0};
};
GuardState g;

bool isGuardedCode(DWORD code) { return code == EXCEPTION_ACCESS_VIOLATION || code == STATUS_STACK_BUFFER_OVERRUN; }

// Runs on the faulting thread, possibly on a nearly exhausted stack: no locks, no heap.
LONG CALLBACK sehGuardHandler(EXCEPTION_POINTERS* ep) {
    g.entries.fetch_add(1, std::memory_order_relaxed);
    if (!ep || !ep->ExceptionRecord || !ep->ContextRecord) return EXCEPTION_CONTINUE_SEARCH;
    if (g.active.load() == 0 && g.dialogCalls.load() == 0) return EXCEPTION_CONTINUE_SEARCH;
    const DWORD code = ep->ExceptionRecord->ExceptionCode;
    if (!isGuardedCode(code)) return EXCEPTION_CONTINUE_SEARCH;
    // The faulting thread's own jump-point stack, set only while that thread runs a guarded call
    // (under the lock, or a dialog call outside it): a fault of any other thread is not ours.
    const DWORD lastError = GetLastError();
    auto* jp = static_cast<GuardJumpPoint*>(TlsGetValue(g.slot));
    SetLastError(lastError);
    if (!jp) return EXCEPTION_CONTINUE_SEARCH;

    CONTEXT* c = ep->ContextRecord;
    c->Rbx = jp->rbx;
    c->Rbp = jp->rbp;
    c->Rsi = jp->rsi;
    c->Rdi = jp->rdi;
    c->R12 = jp->r12;
    c->R13 = jp->r13;
    c->R14 = jp->r14;
    c->R15 = jp->r15;
    c->Rsp = jp->rsp;
    c->Rip = reinterpret_cast<DWORD64>(&tarvokGuardFaultReturn);
    c->Rax = kGuardFaultResult;
    c->EFlags &= ~0x400u;  // the direction flag must be clear at a function return
    if ((c->ContextFlags & CONTEXT_FLOATING_POINT) == CONTEXT_FLOATING_POINT) {
        c->MxCsr = jp->mxcsr;
        c->FltSave.MxCsr = jp->mxcsr;
        c->FltSave.ControlWord = jp->fpcw;
        M128A* xmm = &c->Xmm6;
        for (int i = 0; i < 10; ++i) std::memcpy(&xmm[i], jp->xmm[i], 16);
    }
    jp->faultCode = code;
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Waits while another thread changes the set-up; the change is a few system calls long.
int settledState() {
    int s;
    while ((s = g.setup.load()) == kChanging) SwitchToThread();
    return s;
}

void ensureSetUp() {
    for (;;) {
        int s = settledState();
        if (s == kReady) return;
        int expected = kNotSetUp;
        if (!g.setup.compare_exchange_strong(expected, kChanging)) continue;
        if (!g.lockMade) {
            InitializeCriticalSection(&g.lock);
            g.slot = TlsAlloc();
            g.lockMade = true;
        }
        // Last among vectored handlers: handlers the program or the system registered first
        // see the fault before the guard does.
        g.handler = AddVectoredExceptionHandler(0, &sehGuardHandler);
        g.setup.store(kReady);
        return;
    }
}

// True on the thread that runs the current guarded call. `guardedThread` is stored before
// `active` is raised, so another thread that sees a raised `active` also sees the holder's id.
bool holdsGuard() { return g.active.load() != 0 && g.guardedThread.load() == GetCurrentThreadId(); }

// True while this thread runs any guarded call (its jump-point stack is not empty).
bool insideGuardedCall() {
    if (g.setup.load() != kReady) return holdsGuard();
    return holdsGuard() || TlsGetValue(g.slot) != nullptr;
}

// Calls the callee with a jump point pushed on this thread's stack.
uint32_t invokeWithJumpPoint(const void* fn, const uintptr_t (&words)[kGuardWords]) {
    GuardJumpPoint jp{};
    jp.prev = static_cast<GuardJumpPoint*>(TlsGetValue(g.slot));
    TlsSetValue(g.slot, &jp);
    uint32_t result = tarvokGuardInvoke(fn, words, &jp);
    TlsSetValue(g.slot, jp.prev);
    return jp.faultCode ? kGuardFaultResult : result;
}

}  // namespace

uint32_t sehCallCOM(const void* fn, const uintptr_t (&words)[kGuardWords]) {
    // A nested call (a callee calling back into the program) already holds the lock and
    // the handler can't be removed under it; it must not wait for a set-up change either.
    if (!holdsGuard()) {
        for (;;) {
            ensureSetUp();
            EnterCriticalSection(&g.lock);
            if (g.setup.load() == kReady) break;
            LeaveCriticalSection(&g.lock);  // removed while we waited for the lock
        }
    } else {
        EnterCriticalSection(&g.lock);
    }

    g.guardedThread.store(GetCurrentThreadId());
    g.active.fetch_add(1);

    uint32_t result = invokeWithJumpPoint(fn, words);

    g.active.fetch_sub(1);
    LeaveCriticalSection(&g.lock);
    return result;
}

uint32_t sehCallCOMDialog(const void* fn, const uintptr_t (&words)[kGuardWords]) {
    for (;;) {
        ensureSetUp();
        g.dialogCalls.fetch_add(1);
        if (g.setup.load() == kReady) break;
        g.dialogCalls.fetch_sub(1);  // being removed: wait for the set-up to settle
    }
    uint32_t result = invokeWithJumpPoint(fn, words);
    g.dialogCalls.fetch_sub(1);
    return result;
}

bool sehGuardRemove() {
    if (insideGuardedCall()) return false;
    for (;;) {
        int s = settledState();
        if (s == kNotSetUp) return true;
        int expected = kReady;
        if (g.setup.compare_exchange_strong(expected, kChanging)) break;
    }
    // New callers now wait in ensureSetUp; calls in progress finish first, a dialog call too.
    while (g.dialogCalls.load() != 0) Sleep(10);
    EnterCriticalSection(&g.lock);
    if (g.handler) RemoveVectoredExceptionHandler(g.handler);
    g.handler = nullptr;
    LeaveCriticalSection(&g.lock);
    g.setup.store(kNotSetUp);
    return true;
}

uint64_t sehGuardHandlerEntries() { return g.entries.load(); }

}  // namespace tarvok
