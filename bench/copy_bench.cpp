// Our copy and move primitives against the system's CopyFileExW and MoveFileExW
// on the same data in the same run: one large file, a folder of many small files
// (CopyFileExW per file, with its own folder walk), and a same-volume move of a
// large tree (a rename either way). Ours runs as a copy job runs it, with a byte
// progress reporter and a cancel token.
//
// Fair to both sides: the reference goes first in the first round, then each side
// in turn; before each side every output of both is removed (so neither finds the
// other's dirty pages still being written) and the source is read through once (so
// both find it in the system's cache). Prints each round, the medians and their
// ratio, and for each figure the "bench-result" line that bench/run_all.sh reads.
//
//   copy_bench.exe DATA OUT [rounds] [file|folder|move ...]
// DATA holds "big.bin" and the folders "small" and "tree" (bench/run_copy.sh makes them on the
// host side); OUT is an empty folder on the same volume. Without figure names, all three run.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "bench/bench_clock.h"
#include "fs/fileop_state.h"
#include "fs/movecopy.h"
#include "fs/pendingask.h"
#include "fs/paths.h"
#include "fs/tree_walk_windows.h"

using namespace tarvok;

namespace {

using bench::nowMs;

// The reference for a folder: its files listed and each copied with CopyFileExW.
bool referenceFolderCopy(const std::string& src, const std::string& dst) {
    if (!CreateDirectoryW(longPathW(dst).c_str(), nullptr)) return false;
    WIN32_FIND_DATAW fd;
    UniqueFind find(FindFirstFileExW((longPathW(src) + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) return false;
    do {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        std::wstring name = fd.cFileName;
        if (!CopyFileExW((longPathW(src) + L"\\" + name).c_str(), (longPathW(dst) + L"\\" + name).c_str(), nullptr,
                         nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS))
            return false;
    } while (FindNextFileW(find.get(), &fd));
    return true;
}

void clean(const std::string& path) {
    if (GetFileAttributesW(longPathW(path).c_str()) != INVALID_FILE_ATTRIBUTES) removeTree(path);
}

// Reads a file, or every file of a folder, once through, so that its bytes are in the cache.
void readThrough(const std::string& path) {
    static std::vector<char> buffer(1 << 20);
    auto readFile = [](const std::string& file) {
        UniqueFile h(CreateFileW(longPathW(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        DWORD got = 0;
        while (h && ReadFile(h.get(), buffer.data(), DWORD(buffer.size()), &got, nullptr) && got) {
        }
    };
    (void)walkTree(path, WalkRoot::AsIs, {}, [&](const WalkEntry& e, const Error*) {
        if (!e.isDir()) readFile(e.path);
        return WalkStep::Continue;
    });
}

// A job's progress and cancellation, as a copy job gives them to the primitives: an operation of
// a registry whose events go nowhere.
struct JobContext {
    explicit JobContext(FileOpRegistry& registry) : ops(registry), handle(ops.begin("copy", 1)), reporter{ops, handle.id, "copy", 1} {}
    ~JobContext() { ops.end(handle.id); }
    FileOpRegistry& ops;
    FileOpHandle handle;
    OpReporter reporter;
};

struct Side {
    std::function<bool()> run;
    std::string out;  // what it makes (removed before every side)
};

double median(std::vector<double> xs) {
    std::sort(xs.begin(), xs.end());
    const size_t n = xs.size();
    return n % 2 ? xs[n / 2] : (xs[n / 2 - 1] + xs[n / 2]) / 2;
}

struct Figure {
    std::string name;  // its name in the result line
    std::string reference;
    std::vector<double> ours, ref;
    std::string target;  // what the ratio is held to ("<= 1.00"); empty: none
};

// The reference goes first in even rounds, ours in odd ones.
constexpr const char* kFirst = "alternating, reference first";
bool refFirstIn(int round) { return round % 2 == 0; }

void printFigure(const char* what, const Figure& f) {
    std::printf("%s\n", what);
    for (size_t i = 0; i < f.ours.size(); ++i)
        std::printf("  round %zu (%s first): ours %10.1f ms   %s %10.1f ms\n", i + 1,
                    refFirstIn(int(i)) ? "reference" : "ours", f.ours[i], f.reference.c_str(), f.ref[i]);
    const double o = median(f.ours), r = median(f.ref);
    std::printf("  median of %zu rounds: ours %10.1f ms   %s %10.1f ms   ratio %.2f (%s)\n", f.ours.size(), o,
                f.reference.c_str(), r, o / r, f.target.empty() ? "no target" : ("target " + f.target).c_str());
    // The line bench/run_all.sh gathers into its table.
    nlohmann::ordered_json line = {{"benchmark", "copy"}, {"figure", f.name}, {"ref", r},      {"ours", o},
                                   {"unit", "ms"},        {"ratio", o / r},   {"target", f.target},
                                   {"rounds", f.ours.size()}, {"first", kFirst}};
    std::printf("bench-result %s\n", line.dump().c_str());
    std::fflush(stdout);
}

// Runs `rounds` rounds of both sides, alternating which goes first. Before each side, both
// outputs are removed and `warm` reads the source.
bool measure(Figure& f, int rounds, const Side& ours, const Side& reference, const std::function<void()>& warm) {
    for (int i = 0; i < rounds; ++i) {
        const bool refFirst = refFirstIn(i);
        for (int k = 0; k < 2; ++k) {
            const bool doRef = (k == 0) == refFirst;
            clean(ours.out);
            clean(reference.out);
            if (warm) warm();
            const double t0 = nowMs();
            const bool ok = doRef ? reference.run() : ours.run();
            const double t = nowMs() - t0;
            if (!ok) {
                std::fprintf(stderr, "%s failed\n", doRef ? "reference" : "ours");
                return false;
            }
            (doRef ? f.ref : f.ours).push_back(t);
        }
    }
    clean(ours.out);
    clean(reference.out);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: copy_bench DATA OUT [rounds] [file|folder|move ...]\n");
        return 2;
    }
    auto data = resolvePath(toUtf8(argv[1]));
    auto out = resolvePath(toUtf8(argv[2]));
    if (!data || !out) return 2;
    const int rounds = std::max(1, argc > 3 ? _wtoi(argv[3]) : 3);
    std::vector<std::string> asked;
    for (int i = 4; i < argc; ++i) asked.push_back(toUtf8(argv[i]));
    auto wanted = [&](const char* name) { return asked.empty() || std::find(asked.begin(), asked.end(), name) != asked.end(); };
    const auto registry = std::make_shared<FileOpRegistry>(nullptr, std::make_shared<PendingAsks>(nullptr));
    const std::string big = joinPath(*data, "big.bin"), small = joinPath(*data, "small"), tree = joinPath(*data, "tree");

    // Each figure is printed as soon as it is measured (the folder copy takes long under Wine).
    if (wanted("file")) {
        Figure f{"one large file (1 GiB)", "CopyFileExW", {}, {}, "<= 1.00"};
        const Side ours{[&] {
                            JobContext job(*registry);
                            return bool(copyFile(big, joinPath(*out, "ours.bin"), IfTargetExists::Fail, &job.reporter,
                                                 job.handle.token));
                        },
                        joinPath(*out, "ours.bin")};
        const Side ref{[&] {
                           return bool(CopyFileExW(longPathW(big).c_str(), longPathW(joinPath(*out, "ref.bin")).c_str(),
                                                   nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS));
                       },
                       joinPath(*out, "ref.bin")};
        if (!measure(f, rounds, ours, ref, [&] { readThrough(big); })) return 1;
        printFigure("one large file (1 GiB):", f);
    }
    if (wanted("move")) {
        // The tree goes to OUT and back each round, once by each side; the side that goes first
        // alternates, as the one that goes second finds the tree's entries just touched.
        Figure f{"same-volume move of a tree", "MoveFileExW", {}, {}, ""};
        const std::string there = joinPath(*out, "tree");
        for (int i = 0; i < rounds; ++i) {
            const bool refFirst = refFirstIn(i);
            double t0 = nowMs();
            bool ok = refFirst ? bool(MoveFileExW(longPathW(tree).c_str(), longPathW(there).c_str(), 0))
                               : bool(moveItem(tree, *out, "tree", 0, IfTargetExists::Fail, nullptr, {}));
            double t1 = nowMs();
            ok = ok && (refFirst ? bool(moveItem(there, *data, "tree", 0, IfTargetExists::Fail, nullptr, {}))
                                 : bool(MoveFileExW(longPathW(there).c_str(), longPathW(tree).c_str(), 0)));
            double t2 = nowMs();
            if (!ok) {
                std::fprintf(stderr, "move failed\n");
                return 1;
            }
            f.ours.push_back(refFirst ? t2 - t1 : t1 - t0);
            f.ref.push_back(refFirst ? t1 - t0 : t2 - t1);
        }
        printFigure("same-volume move of a tree (a rename either way):", f);
    }
    if (wanted("folder")) {
        Figure f{"many small files (4 KiB each)", "CopyFileExW", {}, {}, "<= 1.00"};
        const Side ours{[&] {
                            JobContext job(*registry);
                            return bool(copyItem(small, *out, "ours-small", IfTargetExists::Fail, &job.reporter,
                                                 job.handle.token));
                        },
                        joinPath(*out, "ours-small")};
        const Side ref{[&] { return referenceFolderCopy(small, joinPath(*out, "ref-small")); },
                       joinPath(*out, "ref-small")};
        if (!measure(f, rounds, ours, ref, [&] { readThrough(small); })) return 1;
        printFigure("many small files (a folder of 4 KiB files):", f);
    }

    return 0;
}
