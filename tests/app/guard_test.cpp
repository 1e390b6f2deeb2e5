/*
 * Runs the guard on small callees that return, fault, raise exceptions, nest, block or try to
 * remove it, and checks whether the caller gets the callee's own result or kFault. Callees take
 * seven words and return 32 bits, so whatever else they observe goes through globals. Calls made
 * with callShellMethod take turns across threads, while sehCallCOMDialog neither waits for that
 * lock nor holds up others. The one case that has to kill its process runs in a helper program
 * inside a DiagSandbox.
 */
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <atomic>
#include <regex>
#include <thread>
#include <vector>

#include "base/seh_guard_windows.h"
#include "tests/app/diag_sandbox.h"

using namespace tarvok;
using W = uintptr_t;

namespace {

// What a guarded call returns in place of the callee's result once a fault has been caught.
constexpr uint32_t kFault = 0xDEAD0001u;

// With address 0 this is the standard fault of these tests. The volatile store keeps the compiler
// from dropping the write.
uint32_t writeTo(W address, W value, W, W, W, W, W) {
    *reinterpret_cast<volatile W*>(address) = value;
    return S_OK;
}

uint32_t fails(W, W, W, W, W, W, W) { return 0x80004005u; }

// Holds the words as the callee received them, since its 32-bit result could not carry them back.
W gGot[7];
uint32_t record(W a, W b, W c, W d, W e, W f, W g) {
    W got[7] = {a, b, c, d, e, f, g};
    std::copy(std::begin(got), std::end(got), gGot);
    return 0x600D;
}

// The flags are 0, so the exception is continuable. If a handler continues it, RaiseException
// returns and the result is 0x77; if the guard catches it, that line is never reached.
uint32_t raises(W code, W, W, W, W, W, W) {
    RaiseException(static_cast<DWORD>(code), 0, 0, nullptr);
    return 0x77;
}

// Leaves every register the caller may rely on wrong, then faults: rbx, rbp, rsi, rdi,
// r12-r15, xmm6-xmm15, the stack pointer, the direction flag and the MXCSR rounding mode.
__attribute__((naked)) uint32_t trashAndFault(W, W, W, W, W, W, W) {
    // A naked function has no prologue, so nothing is saved and the calling convention is broken
    // on purpose. The order matters: the stack pointer is moved first, to make room for the MXCSR
    // value, and the write to address 0 comes last, with everything already wrong. 0x7F80 is the
    // default 0x1F80 plus both rounding bits, 0x6000.
    asm volatile(
        "movabs $0x5151515151515151, %rax\n"
        "mov %rax, %rbx\n mov %rax, %rbp\n mov %rax, %rsi\n mov %rax, %rdi\n"
        "mov %rax, %r12\n mov %rax, %r13\n mov %rax, %r14\n mov %rax, %r15\n"
        "pcmpeqd %xmm6, %xmm6\n pcmpeqd %xmm7, %xmm7\n pcmpeqd %xmm8, %xmm8\n pcmpeqd %xmm9, %xmm9\n"
        "pcmpeqd %xmm10, %xmm10\n pcmpeqd %xmm11, %xmm11\n pcmpeqd %xmm12, %xmm12\n pcmpeqd %xmm13, %xmm13\n"
        "pcmpeqd %xmm14, %xmm14\n pcmpeqd %xmm15, %xmm15\n"
        "sub $0x200, %rsp\n"
        "movl $0x7F80, (%rsp)\n ldmxcsr (%rsp)\n"  // rounding toward zero
        "std\n"
        "xor %eax, %eax\n movl $1, (%rax)\n"
        "ud2\n");
}

// Registered after the guard's handler (so it sees what the guard lets through): continues
// every raised exception with the code it is told to expect and counts them.
class PassThroughHandler {
public:
    // A vectored handler is a plain function without a context argument, so the code and the
    // counter are static. They are set before registration, and only one object may exist at a
    // time.
    explicit PassThroughHandler(DWORD code) {
        code_ = code;
        count_ = 0;
        // The 0 puts this handler at the end of the list. In front, it would continue the
        // exception before the guard had seen it.
        h_ = AddVectoredExceptionHandler(0, &handle);
    }
    ~PassThroughHandler() { RemoveVectoredExceptionHandler(h_); }
    int count() const { return count_.load(); }

private:
    static LONG CALLBACK handle(EXCEPTION_POINTERS* ep) {
        if (ep->ExceptionRecord->ExceptionCode != code_) return EXCEPTION_CONTINUE_SEARCH;
        ++count_;
        // Execution resumes after the raise, so the raising function returns normally.
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    static inline DWORD code_;
    static inline std::atomic<int> count_;
    void* h_;
};

}  // namespace

TEST(Guard, NullWriteReturnsFaultResultAndLaterCallsWork) {
    // Repeated because a fault must leave the guard ready for the next call, whether that one
    // faults or succeeds.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(callShellMethod(&writeTo, 0, 1), kFault);
        W target = 0;
        EXPECT_EQ(callShellMethod(&writeTo, &target, 0xABCD), uint32_t(S_OK));
        EXPECT_EQ(target, 0xABCDu);
    }
}

// A callee's own error code is an ordinary result and must not be turned into kFault.
TEST(Guard, CalleeFailureResultPassesUnchanged) { EXPECT_EQ(callShellMethod(&fails), 0x80004005u); }

TEST(Guard, PassesSevenWordsZeroFilled) {
    struct Case {
        std::vector<W> given;
        std::vector<W> expected;
    };
    // All but the lowest bit are set, so a word cut to 32 bits on the way would not compare equal.
    const W big = ~W(0) - 1;
    // Missing words arrive as zeros and an eighth is dropped: {1, 2, 3} becomes {1, 2, 3, 0, 0, 0,
    // 0}.
    for (const Case& c : {Case{{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7}}, Case{{1, 2, 3}, {1, 2, 3, 0, 0, 0, 0}},
                          Case{{}, {0, 0, 0, 0, 0, 0, 0}}, Case{{big, 0, big, 0, big, 0, big}, {big, 0, big, 0, big, 0, big}}}) {
        SCOPED_TRACE(c.given.size());
        // Filled with a value no case expects, so the zeros found afterwards must have been
        // passed.
        std::fill(std::begin(gGot), std::end(gGot), W(0x1234));
        const auto& v = c.given;
        uint32_t r = 0;
        // The number of arguments is fixed at compile time, so each length needs its own call.
        switch (v.size()) {
        case 0: r = callShellMethod(&record); break;
        case 3: r = callShellMethod(&record, v[0], v[1], v[2]); break;
        case 7: r = callShellMethod(&record, v[0], v[1], v[2], v[3], v[4], v[5], v[6]); break;
        case 8: r = callShellMethod(&record, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]); break;
        }
        EXPECT_EQ(r, 0x600Du);
        EXPECT_EQ(std::vector<W>(std::begin(gGot), std::end(gGot)), c.expected);
    }
    // Pointers and enums are passed as their word values.
    int local = 0;
    callShellMethod(&record, &local, COINIT_APARTMENTTHREADED, nullptr);
    EXPECT_EQ(gGot[0], reinterpret_cast<W>(&local));
    EXPECT_EQ(gGot[1], W(COINIT_APARTMENTTHREADED));
    EXPECT_EQ(gGot[2], 0u);
}

namespace {
using GuardFn = uint32_t (*)(const void*, const W (&)[7]);

// Puts known values into every nonvolatile register (rbx, rbp, rsi, rdi, r12-r15, low halves
// of xmm6-xmm15), makes the guarded call, and stores what those registers hold afterwards
// into after[0..17]. Restores the registers of its own caller.
//   uint32_t callWithKnownRegisters(GuardFn guard, const void* fn, const W* words, W* after)
__attribute__((naked)) uint32_t callWithKnownRegisters(GuardFn, const void*, const W*, W*) {
    // The eight pushes and 216 bytes leave the stack aligned to 16 at the call. The lowest 32
    // bytes are the callee's shadow space, the xmm registers are saved from +32, and +192 keeps
    // the pointer to after, because r9 need not survive the call. Results are stored through r10,
    // so the guard's return value stays in eax. The closing .att_syntax is needed, or later
    // assembly would be read in the wrong syntax.
    asm volatile(
        ".intel_syntax noprefix\n"
        "push rbx\n push rbp\n push rsi\n push rdi\n push r12\n push r13\n push r14\n push r15\n"
        "sub rsp, 216\n"
        "movdqu [rsp+32], xmm6\n movdqu [rsp+48], xmm7\n movdqu [rsp+64], xmm8\n movdqu [rsp+80], xmm9\n"
        "movdqu [rsp+96], xmm10\n movdqu [rsp+112], xmm11\n movdqu [rsp+128], xmm12\n movdqu [rsp+144], xmm13\n"
        "movdqu [rsp+160], xmm14\n movdqu [rsp+176], xmm15\n"
        "mov [rsp+192], r9\n"
        "mov rax, 0x1000000000000001\n mov rbx, rax\n"
        "mov rax, 0x1000000000000002\n mov rbp, rax\n"
        "mov rax, 0x1000000000000003\n mov rsi, rax\n"
        "mov rax, 0x1000000000000004\n mov rdi, rax\n"
        "mov rax, 0x1000000000000005\n mov r12, rax\n"
        "mov rax, 0x1000000000000006\n mov r13, rax\n"
        "mov rax, 0x1000000000000007\n mov r14, rax\n"
        "mov rax, 0x1000000000000008\n mov r15, rax\n"
        "mov rax, 0x2000000000000006\n movq xmm6, rax\n"
        "mov rax, 0x2000000000000007\n movq xmm7, rax\n"
        "mov rax, 0x2000000000000008\n movq xmm8, rax\n"
        "mov rax, 0x2000000000000009\n movq xmm9, rax\n"
        "mov rax, 0x200000000000000A\n movq xmm10, rax\n"
        "mov rax, 0x200000000000000B\n movq xmm11, rax\n"
        "mov rax, 0x200000000000000C\n movq xmm12, rax\n"
        "mov rax, 0x200000000000000D\n movq xmm13, rax\n"
        "mov rax, 0x200000000000000E\n movq xmm14, rax\n"
        "mov rax, 0x200000000000000F\n movq xmm15, rax\n"
        "mov rax, rcx\n mov rcx, rdx\n mov rdx, r8\n"
        "call rax\n"
        "mov r10, [rsp+192]\n"
        "mov [r10], rbx\n mov [r10+8], rbp\n mov [r10+16], rsi\n mov [r10+24], rdi\n"
        "mov [r10+32], r12\n mov [r10+40], r13\n mov [r10+48], r14\n mov [r10+56], r15\n"
        "movq [r10+64], xmm6\n movq [r10+72], xmm7\n movq [r10+80], xmm8\n movq [r10+88], xmm9\n"
        "movq [r10+96], xmm10\n movq [r10+104], xmm11\n movq [r10+112], xmm12\n movq [r10+120], xmm13\n"
        "movq [r10+128], xmm14\n movq [r10+136], xmm15\n"
        "movdqu xmm6, [rsp+32]\n movdqu xmm7, [rsp+48]\n movdqu xmm8, [rsp+64]\n movdqu xmm9, [rsp+80]\n"
        "movdqu xmm10, [rsp+96]\n movdqu xmm11, [rsp+112]\n movdqu xmm12, [rsp+128]\n movdqu xmm13, [rsp+144]\n"
        "movdqu xmm14, [rsp+160]\n movdqu xmm15, [rsp+176]\n"
        "add rsp, 216\n"
        "pop r15\n pop r14\n pop r13\n pop r12\n pop rdi\n pop rsi\n pop rbp\n pop rbx\n"
        "ret\n"
        ".att_syntax\n");
}
}  // namespace

TEST(Guard, CallerStateSurvivesACalleeThatTrashedItsRegisters) {
    const W words[7] = {};
    W after[18] = {};
    // Read before the call, as the callee changes the rounding mode and the guard has to put it
    // back.
    const unsigned csr = _mm_getcsr();
    EXPECT_EQ(callWithKnownRegisters(&sehCallCOM, reinterpret_cast<const void*>(&trashAndFault), words, after), kFault);

    const char* names[18] = {"rbx", "rbp", "rsi", "rdi", "r12", "r13", "r14", "r15", "xmm6", "xmm7",
                             "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"};
    // Each register has its own value, so swapped registers are noticed as well as lost ones: rdi,
    // at index 3, must hold 0x1000000000000004.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(after[i], 0x1000000000000001ull + i) << names[i];
    for (int i = 8; i < 18; ++i) EXPECT_EQ(after[i], 0x2000000000000006ull + (i - 8)) << names[i];
    unsigned long long flags = 0;
    // Bit 10, mask 0x400, is the direction flag. The calling convention wants it clear; left set,
    // string instructions would run backwards.
    asm volatile("pushfq\n pop %0" : "=r"(flags));
    EXPECT_EQ(flags & 0x400, 0u) << "direction flag left set";
    EXPECT_EQ(_mm_getcsr(), csr);
    // The same caller with a callee that returns normally sees the same registers.
    W again[18] = {};
    EXPECT_EQ(callWithKnownRegisters(&sehCallCOM, reinterpret_cast<const void*>(&fails), words, again), 0x80004005u);
    EXPECT_EQ(std::vector<W>(again, again + 18), std::vector<W>(after, after + 18));
}

TEST(Guard, RaisedOverrunAndAccessViolationAreCaughtOtherCodesAreNot) {
    // These two calls also make sure that the guard's handler is registered before any
    // PassThroughHandler below, which has to come after it.
    EXPECT_EQ(callShellMethod(&raises, STATUS_STACK_BUFFER_OVERRUN), kFault);
    EXPECT_EQ(callShellMethod(&raises, EXCEPTION_ACCESS_VIOLATION), kFault);
    // The codes are only raised; no stack overflows and nothing is divided. The result 0x77 shows
    // that the callee ran to its end, and the count of 1 that the guard let the exception through.
    for (DWORD code : {DWORD(0xE0000042), DWORD(EXCEPTION_INT_DIVIDE_BY_ZERO), DWORD(EXCEPTION_ILLEGAL_INSTRUCTION),
                       DWORD(EXCEPTION_STACK_OVERFLOW)}) {
        SCOPED_TRACE(code);
        PassThroughHandler after(code);
        EXPECT_EQ(callShellMethod(&raises, code), 0x77u);
        EXPECT_EQ(after.count(), 1);
    }
}

namespace {
uint32_t gInner[2];
// The inner fault must come back to this function and not to the outer caller, after which a
// second inner call has to work. Only then may the outer level fault.
uint32_t nestOuter(W faultAfterInner, W, W, W, W, W, W) {
    gInner[0] = callShellMethod(&writeTo, 0, 1);  // faults inside the inner guarded call
    W target = 0;
    gInner[1] = callShellMethod(&writeTo, &target, 5);
    if (target != 5) return 0xBAD;
    // The word is both flag and address: 0 means no fault, and 1 minus 1 is the null address.
    if (faultAfterInner) *reinterpret_cast<volatile int*>(faultAfterInner - 1) = 1;  // address 0
    return 0x1234;
}
}  // namespace

TEST(Guard, NestedCallsEachReturnToTheirOwnCaller) {
    for (W faultAfter : {W(0), W(1)}) {
        SCOPED_TRACE(faultAfter);
        gInner[0] = gInner[1] = 0;
        EXPECT_EQ(callShellMethod(&nestOuter, faultAfter), faultAfter ? kFault : 0x1234u);
        EXPECT_EQ(gInner[0], kFault);
        EXPECT_EQ(gInner[1], uint32_t(S_OK));
    }
    // After the nesting the guard is back to its idle state.
    EXPECT_EQ(callShellMethod(&writeTo, 0, 1), kFault);
}

namespace {
std::atomic<int> gInside{0}, gOverlaps{0}, gCalls{0}, gWaiting{0};
// Counts an overlap when another thread is already inside on entry, and again when one has come in
// during the wait.
uint32_t exclusive(W faultAtEnd, W, W, W, W, W, W) {
    if (gInside.fetch_add(1) != 0) ++gOverlaps;
    // Stay inside long enough for the other threads to try their calls.
    for (int i = 0; i < 200 && gInside.load() == 1; ++i) SwitchToThread();
    if (gInside.load() != 1) ++gOverlaps;
    ++gCalls;
    // The counter must go down before the fault, because nothing after the fault runs. Otherwise
    // gInside would stay raised and later calls would be reported as overlaps.
    gInside.fetch_sub(1);
    if (faultAtEnd) *reinterpret_cast<volatile int*>(faultAtEnd - 1) = 1;
    return 1;
}
}  // namespace

TEST(Guard, CallsFromSeveralThreadsNeverOverlap) {
    constexpr int kThreads = 4, kEach = 50;
    std::atomic<int> faults{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            gWaiting.fetch_add(1);
            while (gWaiting.load() < kThreads) SwitchToThread();  // start together
            for (int i = 0; i < kEach; ++i) {
                // Each thread faults in 10 of its 50 rounds, 40 of 200 in all. Adding t shifts the
                // rounds, so that faulting and normal calls of different threads mix.
                const bool fault = (i + t) % 5 == 0;  // faults release the lock too
                uint32_t r = callShellMethod(&exclusive, W(fault));
                if (r == kFault) ++faults;
                if (r != (fault ? kFault : 1u)) ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(gOverlaps.load(), 0);
    EXPECT_EQ(gCalls.load(), kThreads * kEach);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(faults.load(), kThreads * kEach / 5);
}

namespace {
// Starts as true, so the check for false also proves that tryRemove ran.
bool gRemoveFromInside = true;
uint32_t tryRemove(W, W, W, W, W, W, W) {
    gRemoveFromInside = sehGuardRemove();
    return 0;
}
}  // namespace

TEST(Guard, RemovedHandlerIsGoneAndSetUpStartsAfresh) {
    // Several redirected faults first: the handler must still be removable afterwards.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(callShellMethod(&writeTo, 0, 1), kFault);
    EXPECT_EQ(callShellMethod(&tryRemove), 0u);
    EXPECT_FALSE(gRemoveFromInside) << "removal from inside a guarded call must be refused";

    constexpr DWORD kProbe = 0xE0000043;
    // Outside a guarded call nothing else would continue the probe, and an unhandled exception
    // ends the process. This handler keeps it running.
    PassThroughHandler after(kProbe);
    uint64_t before = sehGuardHandlerEntries();
    RaiseException(kProbe, 0, 0, nullptr);
    // The entry counter also rises for exceptions that the guard does not catch.
    EXPECT_EQ(sehGuardHandlerEntries(), before + 1) << "the guard's handler should see the probe";

    ASSERT_TRUE(sehGuardRemove());
    before = sehGuardHandlerEntries();
    RaiseException(kProbe, 0, 0, nullptr);
    EXPECT_EQ(sehGuardHandlerEntries(), before) << "a removed handler was still called";
    // Both probes got here, so the second was really raised although the guard's counter stood
    // still.
    EXPECT_EQ(after.count(), 2);
    EXPECT_TRUE(sehGuardRemove());  // removing twice is harmless

    // No set-up call is needed after a removal: the next guarded call registers the handler again,
    // as the rising counter confirms.
    EXPECT_EQ(callShellMethod(&writeTo, 0, 1), kFault);
    EXPECT_GT(sehGuardHandlerEntries(), before);
    W target = 0;
    EXPECT_EQ(callShellMethod(&writeTo, &target, 9), uint32_t(S_OK));
    EXPECT_EQ(target, 9u);
}

TEST(Guard, FaultOnAThreadTheCalleeStartedIsNotCaught) {
    test::DiagSandbox box("crasher");
    ASSERT_TRUE(box.ok());
    auto r = box.run({"guarded-thread-fault"});
    // Runs in a process of its own because it has to die: 0xC0000005 is the exit code of an
    // unhandled access violation. The guard covers the thread that makes the call, not threads
    // started by the callee.
    EXPECT_EQ(r.exitCode, 0xC0000005u) << r.out << r.err;
    EXPECT_EQ(r.out.find("guarded call returned"), std::string::npos) << r.out;
    // The process died of the worker's fault, and the crash report names that thread.
    auto report = readFile(box.log("tarvok_crash.log"));
    ASSERT_TRUE(report);
    EXPECT_NE(report->find("exception 0xC0000005 access violation (writing address 0x0000000000000000)"),
              std::string::npos)
        << *report;
    std::smatch main, crashed;
    ASSERT_TRUE(std::regex_search(r.out, main, std::regex(R"(main-thread (\d+))")));
    ASSERT_TRUE(std::regex_search(*report, crashed, std::regex(R"(==== crash .* pid \d+ thread (\d+))")));
    // Different ids show that it was the worker that crashed and not the thread inside the guarded
    // call.
    EXPECT_NE(crashed[1].str(), main[1].str());
}

namespace {
// A foreign dialog's loop: it stays until it is told the user closed it, then faults or returns.
HANDLE gDialogShown = nullptr, gDialogClosed = nullptr;
uint32_t dialogLoop(W faultAtClose, W, W, W, W, W, W) {
    SetEvent(gDialogShown);
    WaitForSingleObject(gDialogClosed, INFINITE);
    if (faultAtClose) *reinterpret_cast<volatile int*>(faultAtClose - 1) = 1;
    return 0x1D;
}
HANDLE gLockHeld = nullptr, gLockRelease = nullptr;
// Blocks inside an ordinary guarded call, so the guard's lock stays taken until gLockRelease is
// set.
uint32_t holdLock(W, W, W, W, W, W, W) {
    SetEvent(gLockHeld);
    WaitForSingleObject(gLockRelease, INFINITE);
    return 0x2E;
}
// Manual-reset, so once set it satisfies any number of waits; the last test has two dialog calls
// wait for the same closed event. Threads use the raw handles, so they must be joined before the
// object goes out of scope.
struct Event {
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Event() { CloseHandle(h); }
};
}  // namespace

TEST(Guard, AForeignDialogOnScreenHoldsUpNoOtherGuardedCall) {
    for (W fault : {W(0), W(1)}) {
        SCOPED_TRACE(fault);
        Event shown, closed;
        gDialogShown = shown.h;
        gDialogClosed = closed.h;
        uint32_t dialogResult = 0;
        std::thread dialog([&] {
            const W words[kGuardWords] = {fault};
            dialogResult = sehCallCOMDialog(reinterpret_cast<const void*>(&dialogLoop), words);
        });
        // The other calls may start only once the dialog's callee is running, or they could finish
        // before it and prove nothing.
        ASSERT_EQ(WaitForSingleObject(shown.h, INFINITE), WAIT_OBJECT_0);
        // Other threads' guarded calls, a fault among them, run while the dialog is still up. (A
        // bound far beyond any real call turns a hold-up into a failure instead of a hang.)
        W target = 0;
        uint32_t plain = 0, faulted = 0;
        Event otherDone;
        std::thread other([&] {
            plain = callShellMethod(&writeTo, &target, 5);
            faulted = callShellMethod(&writeTo, 0, 1);
            SetEvent(otherDone.h);
        });
        const DWORD waited = WaitForSingleObject(otherDone.h, 60000);
        // Taken before closed is set below, so it shows that the other calls finished while the
        // dialog was still waiting.
        const bool dialogStillUp = WaitForSingleObject(closed.h, 0) == WAIT_TIMEOUT;
        EXPECT_EQ(waited, WAIT_OBJECT_0) << "a guarded call waited for the dialog to close";
        // Set even after a timeout: otherwise the dialog thread would never end and the joins
        // would hang.
        SetEvent(closed.h);
        other.join();
        dialog.join();
        EXPECT_TRUE(dialogStillUp);
        EXPECT_EQ(plain, uint32_t(S_OK));
        EXPECT_EQ(target, 5u);
        EXPECT_EQ(faulted, kFault);
        EXPECT_EQ(dialogResult, fault ? kFault : 0x1Du);
    }
}

TEST(Guard, AFaultInADialogIsCaughtWhileAnotherThreadHoldsTheLock) {
    Event held, release;
    gLockHeld = held.h;
    gLockRelease = release.h;
    uint32_t holderResult = 0;
    std::thread holder([&] { holderResult = callShellMethod(&holdLock); });
    // Waits until the other thread is inside its callee and so certainly has the lock.
    ASSERT_EQ(WaitForSingleObject(held.h, INFINITE), WAIT_OBJECT_0);
    Event shown, closed;
    gDialogShown = shown.h;
    gDialogClosed = closed.h;
    SetEvent(closed.h);  // closed at once, then it faults
    const W words[kGuardWords] = {1};
    // If this call needed the lock, it would never return, since release is set only after it.
    EXPECT_EQ(sehCallCOMDialog(reinterpret_cast<const void*>(&dialogLoop), words), kFault);
    SetEvent(release.h);
    holder.join();
    EXPECT_EQ(holderResult, 0x2Eu);
    // Both kinds work normally afterwards.
    const W none[kGuardWords] = {0};
    // The closed event is still set, so the loop ends at once, and word 0 means that it returns
    // without a fault.
    EXPECT_EQ(sehCallCOMDialog(reinterpret_cast<const void*>(&dialogLoop), none), 0x1Du);
    EXPECT_EQ(callShellMethod(&writeTo, 0, 1), kFault);
}
