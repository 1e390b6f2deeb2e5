// The guarded native call in the form the rest of the program uses: calls into code
// we don't control (shell dialogs, foreign image codecs, context-menu handlers) go
// through `guardedCall`, which runs them under the guard of base/seh_guard_windows.
// An access violation inside the callee then makes the call return kGuardedFault
// instead of ending the process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace tarvok {

inline constexpr uint32_t kGuardedFault = 0xDEAD0001u;
inline constexpr size_t kGuardedWords = 7;

// Runs `fn` with seven word arguments under the guard; its 32-bit result or kGuardedFault.
uint32_t guardedInvoke(const void* fn, const uintptr_t (&words)[kGuardedWords]);

// The arguments of a guarded call as its word array: pointers and integers, the rest zero.
template <class... Args>
void packGuardedWords(uintptr_t (&words)[kGuardedWords], Args... args) {
    static_assert(sizeof...(Args) <= kGuardedWords);
    size_t i = 0;
    auto word = [](auto v) -> uintptr_t {
        if constexpr (std::is_pointer_v<decltype(v)>)
            return reinterpret_cast<uintptr_t>(v);
        else
            return static_cast<uintptr_t>(v);
    };
    ((words[i++] = word(args)), ...);
}

// Calls `fn(args...)` under the guard: as a rule `fn` is a function of ours taking up to seven
// pointer-sized arguments and returning an HRESULT, which makes the foreign calls.
template <class F, class... Args>
uint32_t guardedCall(F fn, Args... args) {
    static_assert(std::is_pointer_v<F>, "guardedCall takes a function pointer");
    uintptr_t words[kGuardedWords] = {};
    packGuardedWords(words, args...);
    return guardedInvoke(reinterpret_cast<const void*>(fn), words);
}

// The function in slot `index` of a COM interface's method table (0 QueryInterface, 1 AddRef,
// 2 Release, then the interface's own methods in declaration order): what a foreign method is
// called through, with the interface pointer as its first argument.
inline const void* comSlot(const void* iface, size_t index) {
    return (*reinterpret_cast<const void* const* const*>(iface))[index];
}

// Releases a foreign COM interface pointer through the guard (a faulting Release costs nothing more).
inline void guardedRelease(const void* iface) {
    if (iface) guardedCall(comSlot(iface, 2), iface);
}

// One reference of a foreign COM interface (of any interface with T = void), released through the
// guard on every way out. What a faulting call left in `put()` is not a reference: `detach()` it.
template <class T>
class ShellPtr {
public:
    ShellPtr() = default;
    explicit ShellPtr(T* p) : p_(p) {}
    ~ShellPtr() { reset(); }
    ShellPtr(const ShellPtr&) = delete;
    ShellPtr& operator=(const ShellPtr&) = delete;
    ShellPtr(ShellPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ShellPtr& operator=(ShellPtr&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    void reset() {
        if (p_) guardedRelease(std::exchange(p_, nullptr));
    }
    T* get() const { return p_; }
    T* detach() { return std::exchange(p_, nullptr); }
    void** put() {
        reset();
        return reinterpret_cast<void**>(&p_);
    }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

}  // namespace tarvok
