// The merge of a plug-in update against a raw reference in the same run. A package of FILES files
// (default 2,000) updates a plug-in folder that an earlier package was merged into, and all but
// CHANGED (default 100) of its files are the same as there. Timed: the merge of the update's
// unpacked stage with the unpacker's checksums (as an install or an update runs it), and the same
// merge without them (every same-size file compared byte for byte), against copying just the
// changed files with CopyFileW. Prints the best time of each over alternating rounds and the ratios.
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
#include "tests/plugins/zip_builder.h"

using namespace tarvok;
using bench::nowMs;

namespace {

std::string fileName(int i) { return "f" + std::to_string(i) + ".dat"; }
std::string fileBody(int i, int version) { return std::string(4096, char('a' + (i + version) % 26)) + std::to_string(i); }

// Version 0 of every file, or version 1 with the first `changed` files different.
std::string package(const std::string& path, int files, int changed, int version) {
    std::vector<test::ZipItem> items;
    items.push_back({"plugin.json", R"({"id":"demo","version":")" + std::to_string(version) + "\"}"});
    for (int i = 0; i < files; ++i) items.push_back({fileName(i), fileBody(i, i < changed ? version : 0)});
    (void)writeFileAtomic(path, test::buildZip(items));
    return path;
}

bool check(const Status& s, const char* what) {
    if (!s) std::printf("%s failed: %s\n", what, s.error().message().c_str());
    return bool(s);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int files = argc > 1 ? _wtoi(argv[1]) : 2000;
    const int changed = argc > 2 ? _wtoi(argv[2]) : 100;
    const std::string root = joinPath(tempDir(), "tarvok-market-bench");
    (void)removeTree(root);
    const std::string dir = joinPath(root, "plugins\\demo");
    const std::string oldZip = package(joinPath(root, "old.zip"), files, changed, 0);
    const std::string newZip = package(joinPath(root, "new.zip"), files, changed, 1);
    PluginMergeOps ops = defaultPluginMergeOps();

    // The plug-in folder as the old package's merge left it, and the update's stage.
    auto prepare = [&](const std::string& stage, PluginStageSums& sums) {
        (void)removeTree(dir);
        (void)removeTree(stage);
        const std::string oldStage = joinPath(root, "old-stage");
        (void)removeTree(oldStage);
        PluginStageSums oldSums;
        sums.clear();
        return check(unzipPluginPackage(oldZip, oldStage, &oldSums), "unpacking the old package") &&
               check(mergePluginTree(oldStage, dir, ops, &oldSums), "merging the old package") &&
               check(unzipPluginPackage(newZip, stage, &sums), "unpacking the update");
    };

    double bestSums = 1e18, bestBytes = 1e18, bestRaw = 1e18;
    for (int round = 0; round < 3; ++round) {
        const std::string stage = joinPath(root, "stage");
        PluginStageSums sums;
        if (!prepare(stage, sums)) return 1;
        double t0 = nowMs();
        if (!check(mergePluginTree(stage, dir, ops, &sums), "the merge")) return 1;
        bestSums = std::min(bestSums, nowMs() - t0);
        for (int i = 0; i < files; ++i) {
            auto got = readFile(joinPath(dir, fileName(i)));
            if (!got || *got != fileBody(i, i < changed ? 1 : 0)) {
                std::printf("the merged folder is wrong at %s\n", fileName(i).c_str());
                return 1;
            }
        }

        if (!prepare(stage, sums)) return 1;
        t0 = nowMs();
        if (!check(mergePluginTree(stage, dir, ops), "the merge without checksums")) return 1;
        bestBytes = std::min(bestBytes, nowMs() - t0);

        if (!prepare(stage, sums)) return 1;
        t0 = nowMs();
        for (int i = 0; i < changed; ++i) {
            const std::string name = fileName(i);
            CopyFileW(toWide(joinPath(stage, name)).c_str(), toWide(joinPath(dir, name)).c_str(), FALSE);
        }
        bestRaw = std::min(bestRaw, nowMs() - t0);
    }
    (void)removeTree(root);
    std::printf("merge of %d files, %d changed, with the unpacker's checksums: %.1f ms\n", files, changed, bestSums);
    std::printf("the same merge comparing bytes (no checksums):             %.1f ms\n", bestBytes);
    std::printf("copying the %d changed files:                               %.1f ms\n", changed, bestRaw);
    std::printf("ratio merge / raw copy: %.2f (target at most 1.2)\n", bestSums / bestRaw);
    std::printf("ratio merge comparing bytes / raw copy: %.2f\n", bestBytes / bestRaw);
    return 0;
}
