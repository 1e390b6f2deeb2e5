#include "base/guarded_call.h"

#include <atomic>

#include "base/guarded_dialog_call.h"

namespace tarvok {
namespace {
std::atomic<GuardedInvoker> gInvoker{nullptr};
std::atomic<GuardedInvoker> gDialogInvoker{nullptr};
}

void installGuardedInvoker(GuardedInvoker invoker) { gInvoker.store(invoker); }
bool guardedInvokerInstalled() { return gInvoker.load() != nullptr; }

uint32_t guardedInvoke(const void* fn, const uintptr_t (&words)[kGuardedWords]) {
    GuardedInvoker invoker = gInvoker.load();
    if (!invoker) return kGuardedFault;
    return invoker(fn, words);
}

void installGuardedDialogInvoker(GuardedInvoker invoker) { gDialogInvoker.store(invoker); }

uint32_t guardedDialogInvoke(const void* fn, const uintptr_t (&words)[kGuardedWords]) {
    if (GuardedInvoker dialog = gDialogInvoker.load()) return dialog(fn, words);
    return guardedInvoke(fn, words);
}

}  // namespace tarvok
