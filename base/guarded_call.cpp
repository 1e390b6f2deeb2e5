#include "base/guarded_call.h"

#include <atomic>

namespace tarvok {
namespace {
std::atomic<GuardedInvoker> gInvoker{nullptr};
}

void installGuardedInvoker(GuardedInvoker invoker) { gInvoker.store(invoker); }
bool guardedInvokerInstalled() { return gInvoker.load() != nullptr; }

uint32_t guardedInvoke(const void* fn, const uintptr_t (&words)[kGuardedWords]) {
    GuardedInvoker invoker = gInvoker.load();
    if (!invoker) return kGuardedFault;
    return invoker(fn, words);
}

}  // namespace tarvok
