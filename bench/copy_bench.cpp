// Our copy and move primitives against the system's CopyFileExW and MoveFileExW
// on the same data in the same run: one large file, a folder of many small files
// (CopyFileExW per file, with its own folder walk), and a same-volume move of a
// large tree (a rename either way). Prints the best time of each over
// alternating rounds and the ratios.
//
//   copy_bench.exe DATA OUT [rounds]
// DATA holds "big.bin" and the folders "small" and "tree" (bench/run_copy.sh makes them on the
// host side); OUT is an empty folder on the same volume.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/movecopy.h"
#include "fs/paths.h"
#include "fs/tree_walk_windows.h"
#include "bench/bench_clock.h"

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

struct Pair {
    double ours = 1e300, reference = 1e300;
};

template <class Ours, class Reference>
bool measure(Pair& best, int rounds, Ours ours, Reference reference, const std::string& oursOut,
             const std::string& refOut) {
    for (int i = 0; i < rounds; ++i) {
        clean(oursOut);
        clean(refOut);
        const bool refFirst = i % 2 == 1;
        for (int k = 0; k < 2; ++k) {
            const bool doRef = (k == 0) == refFirst;
            double t0 = nowMs();
            bool ok = doRef ? reference() : ours();
            double t = nowMs() - t0;
            if (!ok) {
                std::fprintf(stderr, "%s failed\n", doRef ? "reference" : "ours");
                return false;
            }
            (doRef ? best.reference : best.ours) = std::min(doRef ? best.reference : best.ours, t);
        }
    }
    clean(oursOut);
    clean(refOut);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: copy_bench DATA OUT [rounds]\n");
        return 2;
    }
    auto data = resolvePath(toUtf8(argv[1]));
    auto out = resolvePath(toUtf8(argv[2]));
    if (!data || !out) return 2;
    const int rounds = argc > 3 ? _wtoi(argv[3]) : 1;
    const std::string big = joinPath(*data, "big.bin"), small = joinPath(*data, "small");

    // Each figure is printed as soon as it is measured (the folder copy takes long under Wine).
    auto report = [](const char* what, const char* reference, const Pair& p, const char* target) {
        std::printf("%s ours %10.1f ms   %s %10.1f ms   ratio %.2f (%s)\n", what, p.ours, reference, p.reference,
                    p.ours / p.reference, target);
        std::fflush(stdout);
    };
    Pair file, folder, move;
    bool ok = measure(
        file, rounds,
        [&] { return bool(copyFile(big, joinPath(*out, "ours.bin"), IfTargetExists::Fail, nullptr, {})); },
        [&] {
            return bool(CopyFileExW(longPathW(big).c_str(), longPathW(joinPath(*out, "ref.bin")).c_str(), nullptr, nullptr,
                                    nullptr, COPY_FILE_FAIL_IF_EXISTS));
        },
        joinPath(*out, "ours.bin"), joinPath(*out, "ref.bin"));
    if (!ok) return 1;
    report("one large file:  ", "CopyFileExW", file, "target <= 1.20");
    // Moves: the tree goes to OUT and back each round, once by each side.
    const std::string tree = joinPath(*data, "tree");
    for (int i = 0; ok && i < rounds; ++i) {
        double t0 = nowMs();
        ok = bool(moveItem(tree, *out, "tree", 0, IfTargetExists::Fail, nullptr, {}));
        double t1 = nowMs();
        ok = ok && MoveFileExW(longPathW(joinPath(*out, "tree")).c_str(), longPathW(tree).c_str(), 0);
        double t2 = nowMs();
        move.ours = std::min(move.ours, t1 - t0);
        move.reference = std::min(move.reference, t2 - t1);
    }
    if (!ok) return 1;
    report("same-volume move:", "MoveFileExW", move, "a rename either way");
    ok = measure(
        folder, rounds, [&] { return bool(copyItem(small, *out, "ours-small", IfTargetExists::Fail, nullptr, {})); },
        [&] { return referenceFolderCopy(small, joinPath(*out, "ref-small")); }, joinPath(*out, "ours-small"),
        joinPath(*out, "ref-small"));
    if (!ok) return 1;
    report("many small files:", "CopyFileExW", folder, "target <= 1.20");
    return 0;
}
