// The guarded native call. Calls into code we don't control (shell extensions, context-menu
// handlers, property-sheet providers) go through `callShellMethod`: an access violation or a
// raised stack-buffer overrun on the calling thread while the callee runs makes the call
// return 0xDEAD0001 instead of ending the process. All guarded calls of the process are
// serialised by one re-entrant lock (a foreign dialog's loop excepted, see sehCallCOMDialog);
// a callee may itself make guarded calls on its thread.
//
// The guard never jumps out of the exception handler: it rewrites the faulting thread's
// context so that execution continues at a small trampoline that returns 0xDEAD0001 from the
// guarded call, and lets the system resume it. (A handler that longjmps out leaves the
// system's bookkeeping of vectored handlers in a state where it can never be removed.)
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tarvok {

inline constexpr uint32_t kGuardFaultResult = 0xDEAD0001u;
inline constexpr size_t kGuardWords = 7;

// Calls `fn` with the seven words as its seven arguments (native x64 convention) under the
// guard and gives its 32-bit result, or 0xDEAD0001 when it faulted.
uint32_t sehCallCOM(const void* fn, const uintptr_t (&words)[kGuardWords]);

// The same guard for a callee that shows a foreign dialog and runs its loop until the user
// closes it (a Properties sheet is modal on some systems): a fault on the calling thread is
// caught as above, but the call does not take the process-wide lock, so other guarded calls
// are not held up for as long as the dialog is on screen. Guarded calls the dialog's code makes
// on its thread take the lock as usual.
uint32_t sehCallCOMDialog(const void* fn, const uintptr_t (&words)[kGuardWords]);

// Removes the vectored handler so that the next guarded call sets the guard up afresh.
// Waits for running guarded calls (dialog calls too) to end; refuses (false) when called from
// inside one.
bool sehGuardRemove();

// How often the vectored handler has been entered (for any exception); lets a test see that
// a removed handler is really gone.
uint64_t sehGuardHandlerEntries();

namespace detail {
template <class T>
uintptr_t guardWord(T v) {
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<uintptr_t>(v);
    else if constexpr (std::is_enum_v<T>)
        return static_cast<uintptr_t>(static_cast<std::underlying_type_t<T>>(v));
    else if constexpr (std::is_null_pointer_v<T>)
        return 0;
    else
        return static_cast<uintptr_t>(v);
}
}  // namespace detail

// The entry for the rest of the program: as a rule `fn` is a slot of a COM method table and
// the first argument the interface pointer. Up to seven word arguments are passed; missing
// ones are zero, further ones are ignored.
template <class F, class... Args>
uint32_t callShellMethod(F fn, Args... args) {
    static_assert(std::is_pointer_v<F>, "callShellMethod takes a function pointer");
    uintptr_t words[kGuardWords] = {};
    size_t i = 0;
    ((i < kGuardWords ? (void)(words[i++] = detail::guardWord(args)) : (void)0), ...);
    return sehCallCOM(reinterpret_cast<const void*>(fn), words);
}

}  // namespace tarvok
