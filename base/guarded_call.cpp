/*
 * Forwards both kinds of guarded call to the SEH guard, after checking at compile time that the
 * two headers agree on word count and fault value.
 */
#include "base/guarded_call.h"

#include "base/guarded_dialog_call.h"
#include "base/seh_guard_windows.h"

namespace tarvok {

static_assert(kGuardedWords == kGuardWords && kGuardedFault == kGuardFaultResult);

uint32_t guardedInvoke(const void* fn, const uintptr_t (&words)[kGuardedWords]) { return sehCallCOM(fn, words); }

uint32_t guardedDialogInvoke(const void* fn, const uintptr_t (&words)[kGuardedWords]) {
    return sehCallCOMDialog(fn, words);
}

}  // namespace tarvok
