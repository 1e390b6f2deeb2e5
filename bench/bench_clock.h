// The benchmarks' clock: milliseconds from the performance counter (monotonic, sub-microsecond).
#pragma once
#include <winsock2.h>
#include <windows.h>

namespace tarvok::bench {

inline double nowMs() {
    static const LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) * 1000.0 / double(freq.QuadPart);
}

}  // namespace tarvok::bench
