// The guarded call for a callee that shows a foreign dialog and returns only once the user has
// closed it (a Properties sheet is modal on some systems). A fault inside it is caught as with
// `guardedCall`, but the dialog's loop does not hold the lock that serialises the other guarded
// calls, so icons, shortcuts and menus keep working while it is on screen.
#pragma once
#include "base/guarded_call.h"

namespace tarvok {

uint32_t guardedDialogInvoke(const void* fn, const uintptr_t (&words)[kGuardedWords]);

template <class F, class... Args>
uint32_t guardedDialogCall(F fn, Args... args) {
    static_assert(std::is_pointer_v<F>, "guardedDialogCall takes a function pointer");
    uintptr_t words[kGuardedWords] = {};
    packGuardedWords(words, args...);
    return guardedDialogInvoke(reinterpret_cast<const void*>(fn), words);
}

}  // namespace tarvok
