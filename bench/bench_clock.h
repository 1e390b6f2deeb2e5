// What every C++ benchmark shares: the clock (milliseconds from the performance counter,
// monotonic, sub-microsecond), the median, alternating rounds of a reference and our side, and
// the result line that bench/run_all.sh gathers into its table. The scripts' own benchmarks print
// the same line through bench/bench_result.py (shell, Python) and bench/bench_result.mjs (pages).
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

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

template <class F>
double timeMs(F&& f) {
    const double t0 = nowMs();
    f();
    return nowMs() - t0;
}

// Reads a file to its end through a 1 MiB buffer and answers its bytes (-1 when it cannot be
// opened): run before each side that reads the file, so that both find it in the system's cache.
inline int64_t readThrough(const std::wstring& path) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (f == INVALID_HANDLE_VALUE) return -1;
    static thread_local std::vector<char> buf(1 << 20);
    int64_t total = 0;
    DWORD got = 0;
    while (ReadFile(f, buf.data(), DWORD(buf.size()), &got, nullptr) && got) total += got;
    CloseHandle(f);
    return total;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The times of both sides over the rounds of one figure.
struct Rounds {
    std::vector<double> ref, ours;
    double refMedian() const { return median(ref); }
    double oursMedian() const { return median(ours); }
    int count() const { return int(ours.size()); }
};

// What the result line says of the order: the reference first in the first round, then each side
// first in every other round.
inline constexpr const char* kAlternating = "alternating, reference first";

// One round of a figure: `before` (untimed: the caches both sides shall find), then one side
// timed, then `before` again and the other side; the reference goes first in even rounds, ours in
// odd ones, so that a change of the machine's load meets both alike.
template <class Ref, class Ours, class Before>
void turn(int round, Rounds& r, Ref&& ref, Ours&& ours, Before&& before) {
    auto side = [&](auto&& f, std::vector<double>& into) {
        before();
        into.push_back(timeMs(f));
    };
    if (round % 2 == 0) {
        side(ref, r.ref);
        side(ours, r.ours);
    } else {
        side(ours, r.ours);
        side(ref, r.ref);
    }
}

template <class Ref, class Ours>
void turn(int round, Rounds& r, Ref&& ref, Ours&& ours) {
    turn(round, r, ref, ours, [] {});
}

// `rounds` rounds of two sides that each answer their own milliseconds (a part of their work,
// or a time they measured themselves), in the same turns.
template <class Ref, class Ours>
Rounds alternate(int rounds, Ref&& ref, Ours&& ours) {
    Rounds r;
    for (int i = 0; i < rounds; ++i) {
        if (i % 2 == 0) {
            r.ref.push_back(ref());
            r.ours.push_back(ours());
        } else {
            r.ours.push_back(ours());
            r.ref.push_back(ref());
        }
    }
    return r;
}

// One figure of a benchmark as a line of its own: "bench-result " and a JSON object with the
// benchmark, the figure, both sides' values in `unit`, the ratio, the target the ratio is held
// to ("<= 1.30", ">= 0.90": the ratio's side of it), the rounds and which side went first. A
// target that is no bound of the ratio (a time limit) comes with `met` said by the benchmark.
struct Figure {
    std::string benchmark, figure;
    double ref = 0, ours = 0;
    std::string unit = "ms";
    double ratio = 0;
    std::string target;
    int rounds = 0;
    std::string first = kAlternating;
    std::optional<bool> met;
};

inline void result(const Figure& f) {
    nlohmann::ordered_json line = {{"benchmark", f.benchmark}, {"figure", f.figure}, {"ref", f.ref},
                                         {"ours", f.ours},           {"unit", f.unit},     {"ratio", f.ratio},
                                         {"target", f.target},       {"rounds", f.rounds}, {"first", f.first}};
    if (f.met) line["met"] = *f.met;
    std::printf("bench-result %s\n", line.dump().c_str());
    std::fflush(stdout);
}

// The usual figure: the medians of alternating rounds in milliseconds, ratio ours / reference.
inline Figure timeFigure(std::string benchmark, std::string figure, const Rounds& r, std::string target) {
    Figure f;
    f.benchmark = std::move(benchmark);
    f.figure = std::move(figure);
    f.ref = r.refMedian();
    f.ours = r.oursMedian();
    f.ratio = f.ref > 0 ? f.ours / f.ref : 0;
    f.target = std::move(target);
    f.rounds = r.count();
    return f;
}

// A figure of moving `mib` MiB as speeds: MiB/s of the medians, ratio ours / the reference's.
inline Figure speedFigure(std::string benchmark, std::string figure, const Rounds& r, double mib, std::string target) {
    Figure f;
    f.benchmark = std::move(benchmark);
    f.figure = std::move(figure);
    f.unit = "MiB/s";
    f.ref = mib / (r.refMedian() / 1000);
    f.ours = mib / (r.oursMedian() / 1000);
    f.ratio = f.ref > 0 ? f.ours / f.ref : 0;
    f.target = std::move(target);
    f.rounds = r.count();
    return f;
}

}  // namespace tarvok::bench
