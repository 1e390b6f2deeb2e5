// The merge of a plug-in update against a raw reference in the same run: a stage of FILES files
// (default 2,000) over a plug-in folder in which all but CHANGED (default 100) are the same, merged
// with backups, against copying just the changed files with CopyFileW. Prints the best time of
// each over alternating rounds and the ratio.
//
//   market_bench.exe [files] [changed]
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "bench/bench_clock.h"
#include "fs/tree_walk_windows.h"
#include "plugins/plugin_package.h"

using namespace tarvok;
using bench::nowMs;

namespace {

std::string fileBody(int i, int round) { return std::string(4096, char('a' + (i + round) % 26)) + std::to_string(i); }

// The stage holds every file; the folder all of them with the first `changed` out of date.
void prepare(const std::string& stage, const std::string& dir, int files, int changed, int round) {
    (void)removeTree(dir);
    (void)createDirs(stage);
    (void)createDirs(dir);
    for (int i = 0; i < files; ++i) {
        const std::string name = "f" + std::to_string(i) + ".dat";
        (void)writeFileAtomic(joinPath(stage, name), fileBody(i, 0));
        (void)writeFileAtomic(joinPath(dir, name), i < changed ? fileBody(i, round + 1) : fileBody(i, 0));
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int files = argc > 1 ? _wtoi(argv[1]) : 2000;
    const int changed = argc > 2 ? _wtoi(argv[2]) : 100;
    const std::string root = joinPath(tempDir(), "tarvok-market-bench");
    const std::string stage = joinPath(root, "stage"), dir = joinPath(root, "plugins\\demo");
    PluginMergeOps ops = defaultPluginMergeOps();
    double bestMerge = 1e18, bestRaw = 1e18;
    for (int round = 0; round < 5; ++round) {
        prepare(stage, dir, files, changed, round);
        double t0 = nowMs();
        if (auto s = mergePluginTree(stage, dir, ops); !s) {
            std::printf("merge failed: %s\n", s.error().message().c_str());
            return 1;
        }
        bestMerge = std::min(bestMerge, nowMs() - t0);

        prepare(stage, dir, files, changed, round);
        t0 = nowMs();
        for (int i = 0; i < changed; ++i) {
            const std::string name = "f" + std::to_string(i) + ".dat";
            CopyFileW(toWide(joinPath(stage, name)).c_str(), toWide(joinPath(dir, name)).c_str(), FALSE);
        }
        bestRaw = std::min(bestRaw, nowMs() - t0);
    }
    (void)removeTree(root);
    std::printf("merge of %d files, %d changed: %.1f ms\n", files, changed, bestMerge);
    std::printf("copying the %d changed files:  %.1f ms\n", changed, bestRaw);
    std::printf("ratio merge / raw copy: %.2f (target at most 1.2)\n", bestMerge / bestRaw);
    return 0;
}
