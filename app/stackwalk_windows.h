// Native stack walking for the crash report and the hang dump, without the heap: both run
// while other threads may hold the heap or loader lock (a dying process, suspended threads).
// A walk follows each module's unwind data; a frame without unwind data is taken as a leaf
// whose return address is one of the next few stack slots.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <cstddef>

namespace tarvok {

struct StackWalkCallbacks {
    void* user = nullptr;
    // Whether an address lies in a loaded module's image.
    bool (*isCode)(void* user, DWORD64 pc) = nullptr;
    // One frame's program counter; returning false ends the walk.
    bool (*onFrame)(void* user, DWORD64 pc) = nullptr;
};

// Walks from `ctx` (changed as the walk goes) over the stack [stackLow, stackHigh), at most
// `maxWalk` frames. The walk stops at a null program counter, a stack pointer off the stack
// or one that does not move up.
void walkStack(CONTEXT& ctx, ULONG_PTR stackLow, ULONG_PTR stackHigh, int maxWalk, const StackWalkCallbacks& cb);

// True when `pc` lies in a loaded module (asks the loader, so only where it is free to answer).
bool addressInModule(DWORD64 pc);

// Scratch space for formatCodeLocation, so the caller decides where it lives.
struct LocationScratch {
    wchar_t wide[MAX_PATH * 2];
    char utf8[MAX_PATH * 6];
};

// Writes "C:\path\module.dll+0x1A2B" for a code address, or "0x..." when no module holds it,
// into `out` (cut to `cap`, without a terminator); returns the bytes written.
size_t formatCodeLocation(DWORD64 pc, char* out, size_t cap, LocationScratch& scratch);

}  // namespace tarvok
