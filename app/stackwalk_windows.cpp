/*
 * Walks a thread's x64 stack from a captured register context and turns code addresses into
 * module-plus-offset text. The walker hands each program counter to the caller's onFrame, then
 * steps the context to the calling frame, by unwind data where there is some and by probing stack
 * slots where there is none. Formatting is a separate step that works in buffers the caller
 * supplies.
 */
#include "app/stackwalk_windows.h"

#include <algorithm>

#include <fmt/format.h>

namespace tarvok {

bool addressInModule(DWORD64 pc) {
    HMODULE mod = nullptr;
    // UNCHANGED_REFCOUNT leaves the module's reference count alone, so there is no handle to free
    // afterwards.
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(pc), &mod) &&
           mod;
}

void walkStack(CONTEXT& ctx, ULONG_PTR stackLow, ULONG_PTR stackHigh, int maxWalk, const StackWalkCallbacks& cb) {
    // The whole 8-byte slot must fit below stackHigh, since the walk reads a full word from it.
    auto onStack = [&](DWORD64 sp) { return sp >= stackLow && sp + 8 <= stackHigh; };
    for (int i = 0; i < maxWalk; ++i) {
        const DWORD64 pc = ctx.Rip, sp = ctx.Rsp;
        // A null counter in the first frame is still reported, as a call through a null pointer
        // leaves one; the slot probe below then looks for the caller.
        if (pc == 0 && i > 0) break;
        if (!cb.onFrame(cb.user, pc)) break;
        if (!onStack(sp)) break;
        DWORD64 imageBase = 0;
        PRUNTIME_FUNCTION entry = pc ? RtlLookupFunctionEntry(pc, &imageBase, nullptr) : nullptr;
        if (entry) {
            void* handlerData = nullptr;
            DWORD64 establisher = 0;
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, pc, entry, &ctx, &handlerData, &establisher, nullptr);
        } else {
            // A routine without unwind data (a stack probe, foreign code) may have pushed a
            // few words: take the first of the next slots that points into a module.
            DWORD64 slot = sp;
            // If no slot qualifies, the word at sp itself is taken. With sp 0x1000 and the first
            // code address at 0x1008, Rip is read from 0x1008 and Rsp becomes 0x1010.
            for (int k = 0; k < 4 && onStack(slot + 8 * k); ++k) {
                if (cb.isCode(cb.user, *reinterpret_cast<const DWORD64*>(slot + 8 * k))) {
                    slot += 8 * k;
                    break;
                }
            }
            ctx.Rip = *reinterpret_cast<const DWORD64*>(slot);
            ctx.Rsp = slot + 8;
        }
        if (ctx.Rsp <= sp) break;  // the stack pointer must move up: a broken frame otherwise
    }
}

size_t formatCodeLocation(DWORD64 pc, char* out, size_t cap, LocationScratch& scratch) {
    // format_to_n reports the untruncated length, so both returns cap it to what was really
    // written.
    HMODULE mod = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(pc), &mod) ||
        !mod)
        return std::min(fmt::format_to_n(out, cap, "0x{:016X}", pc).size, cap);
    DWORD n = GetModuleFileNameW(mod, scratch.wide, static_cast<DWORD>(std::size(scratch.wide)));
    int len = n ? WideCharToMultiByte(CP_UTF8, 0, scratch.wide, static_cast<int>(n), scratch.utf8,
                                      static_cast<int>(sizeof scratch.utf8 - 1), nullptr, nullptr)
                : 0;
    // Converting with an explicit length writes no terminator, hence the byte kept free above. A
    // failed name lookup or conversion gives "?" as the module.
    scratch.utf8[len > 0 ? len : 0] = '\0';
    return std::min(fmt::format_to_n(out, cap, "{}+0x{:X}", len > 0 ? scratch.utf8 : "?", pc - reinterpret_cast<DWORD64>(mod)).size,
                    cap);
}

}  // namespace tarvok
