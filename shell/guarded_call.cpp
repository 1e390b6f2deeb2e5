/*
 * Holds one process-wide guard and sends seven-word native calls through it, or straight to the
 * function while none is installed.
 */
#include "shell/guarded_call.h"

#include <atomic>

namespace tarvok {

namespace {
std::atomic<GuardedCallFn> g_guard{nullptr};

using Words7 = uint32_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
}  // namespace

void installShellCallGuard(GuardedCallFn guard) { g_guard.store(guard); }

uint32_t shellCallWords(const void* fn, const uintptr_t (&w)[7]) {
    // Loaded once, so the pointer tested is the pointer called.
    if (GuardedCallFn guard = g_guard.load()) return guard(fn, w);
    return reinterpret_cast<Words7>(const_cast<void*>(fn))(w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
}

}  // namespace tarvok
