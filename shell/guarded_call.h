// The shell side of the guarded native call. The guard itself (a vectored handler with a
// trampoline) is the program's and sits above the shell integration; the program installs it
// here at start-up, so every call into a foreign icon or image handler made through
// `guardedShellCall` returns 0xDEAD0001 when the handler faults instead of ending the process.
// Until a guard is installed the calls are made directly (a test or tool that wants the guard
// installs it first).
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tarvok {

inline constexpr uint32_t kShellCallFaulted = 0xDEAD0001u;

// Calls `fn` with seven word arguments under the guard; the 32-bit result or kShellCallFaulted.
using GuardedCallFn = uint32_t (*)(const void* fn, const uintptr_t (&words)[7]);
void installShellCallGuard(GuardedCallFn guard);

uint32_t shellCallWords(const void* fn, const uintptr_t (&words)[7]);

// `fn` is as a rule a slot of a COM method table and the first argument the interface pointer.
template <class F, class... Args>
uint32_t guardedShellCall(F fn, Args... args) {
    static_assert(std::is_pointer_v<F>, "guardedShellCall takes a function pointer");
    static_assert(sizeof...(Args) <= 7, "at most seven arguments");
    uintptr_t words[7] = {};
    size_t i = 0;
    auto put = [&](auto v) {
        using T = decltype(v);
        if constexpr (std::is_pointer_v<T>)
            words[i++] = reinterpret_cast<uintptr_t>(v);
        else if constexpr (std::is_null_pointer_v<T>)
            words[i++] = 0;
        else
            words[i++] = static_cast<uintptr_t>(v);
    };
    (put(args), ...);
    return shellCallWords(reinterpret_cast<const void*>(fn), words);
}

// The function in slot `index` of a COM interface's method table (0 QueryInterface, 1 AddRef,
// 2 Release, then the interface's own methods in declaration order).
inline const void* comSlot(const void* iface, size_t index) {
    return (*reinterpret_cast<const void* const* const*>(iface))[index];
}

// Releases a COM interface pointer through the guard (a faulting Release costs nothing more).
inline void guardedRelease(const void* iface) {
    if (iface) guardedShellCall(comSlot(iface, 2), iface);
}

}  // namespace tarvok
