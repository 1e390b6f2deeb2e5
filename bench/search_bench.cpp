// Name search and a folder-size scan over one large tree against a raw recursive
// FindFirstFileExW walk (basic information, large fetches, reparse points not entered) over the
// same tree in the same run. Prints the best time of each over alternating rounds, their
// ratios, and the progress events a second that the scan sent.
//
//   search_bench.exe folder
// bench/run_search.sh makes the tree (200,000 entries by default) on the host side.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "base/handles.h"
#include "base/text.h"
#include "fs/dirsize.h"
#include "fs/paths.h"
#include "fs/search.h"
#include "fs/tree_walk_windows.h"
#include "bench/bench_clock.h"

using namespace tarvok;

namespace {

using bench::nowMs;

// The reference: every entry of the tree read and touched, nothing built, no order.
size_t rawWalk(const std::wstring& dir, uint64_t& checksum) {
    WIN32_FIND_DATAW fd;
    UniqueFind find(FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH));
    if (!find) return 0;
    size_t n = 0;
    do {
        const wchar_t* name = fd.cFileName;
        if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
        ++n;
        checksum += fd.nFileSizeLow + name[0];
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            n += rawWalk(dir + L"\\" + name, checksum);
    } while (FindNextFileW(find.get(), &fd));
    return n;
}

// For information: the same walk reading each folder whole (its handle closed) before entering
// its subfolders, as the tree walk does.
size_t rawWalkWhole(const std::wstring& dir, uint64_t& checksum) {
    std::vector<std::wstring> subs;
    size_t n = 0;
    {
        WIN32_FIND_DATAW fd;
        UniqueFind find(FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH));
        if (!find) return 0;
        do {
            const wchar_t* name = fd.cFileName;
            if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
            ++n;
            checksum += fd.nFileSizeLow + name[0];
            if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                subs.push_back(dir + L"\\" + name);
        } while (FindNextFileW(find.get(), &fd));
    }
    for (const auto& sub : subs) n += rawWalkWhole(sub, checksum);
    return n;
}

// Runs one scan of `root` through the service and waits for its end; counts its events.
struct ScanRun {
    double ms = 0;
    int progress = 0;
    int64_t bytes = 0;
};

ScanRun runScan(const std::string& root) {
    std::mutex mu;
    std::condition_variable cv;
    ScanRun run;
    bool done = false;
    DirSizeScans scans(emitterOf([&](const std::string& name, const nlohmann::json& data) {
        std::lock_guard lock(mu);
        if (name == "dirSizeProgress") ++run.progress;
        if (name == "dirSizeDone") {
            done = true;
            run.bytes = data["sizes"].value(root, int64_t(0));
            cv.notify_all();
        }
    }));
    const double t0 = nowMs();
    scans.start({root});
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return done; });
    }
    run.ms = nowMs() - t0;
    return run;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: search_bench.exe folder\n");
        return 2;
    }
    auto resolved = resolvePath(toUtf8(argv[1]));
    if (!resolved) {
        std::fprintf(stderr, "%s\n", resolved.error().message().c_str());
        return 2;
    }
    const std::string root = *resolved;
    const std::wstring rootW = longPathW(root);

    uint64_t checksum = 0;
    const size_t entries = rawWalk(rootW, checksum);  // warm-up
    if (entries == 0) {
        std::fprintf(stderr, "nothing below %s\n", root.c_str());
        return 2;
    }
    constexpr int kRounds = 9;
    double bestRaw = 1e300, bestSearch = 1e300, bestScan = 1e300, bestWalk = 1e300, bestWhole = 1e300;
    size_t found = 0;
    ScanRun scan;
    for (int round = 0; round < kRounds; ++round) {
        double t0 = nowMs();
        rawWalk(rootW, checksum);
        double t1 = nowMs();
        // A name no entry has: the search walks the whole tree, as a search that finds little does.
        auto r = searchFiles(root, "no-such-name", "subdir", 300);
        double t2 = nowMs();
        if (!r) {
            std::fprintf(stderr, "search: %s\n", r.error().message().c_str());
            return 2;
        }
        found = r->entries.size();
        ScanRun s = runScan(root);
        // For information: the tree walk alone, with a visitor that does nothing.
        double t3 = nowMs();
        walkTree(root, WalkRoot::AsIs, {}, [](const WalkEntry&, const Error*) { return WalkStep::Continue; });
        bestWalk = std::min(bestWalk, nowMs() - t3);
        double t4 = nowMs();
        rawWalkWhole(rootW, checksum);
        bestWhole = std::min(bestWhole, nowMs() - t4);
        bestRaw = std::min(bestRaw, t1 - t0);
        bestSearch = std::min(bestSearch, t2 - t1);
        if (s.ms < bestScan) {
            bestScan = s.ms;
            scan = s;
        }
    }
    const double searchRatio = bestSearch / bestRaw, scanRatio = bestScan / bestRaw;
    const double perSecond = scan.progress / (scan.ms / 1000.0);
    std::printf("tree            %s (%zu entries)\n", root.c_str(), entries);
    std::printf("raw walk        %.1f ms (best of %d)\n", bestRaw, kRounds);
 std::printf("raw, whole      %.1f ms (information only: each folder read whole before its subfolders)\n", bestWhole);
    std::printf("tree walk       %.1f ms (information only: the walk both build on)\n", bestWalk);
    std::printf("SearchFiles     %.1f ms, %zu found; ratio %.2f (target <= 1.30) %s\n", bestSearch, found, searchRatio,
                searchRatio <= 1.3 ? "ok" : "OVER");
    std::printf("size scan       %.1f ms, %lld bytes; ratio %.2f (target <= 1.20) %s\n", bestScan,
                static_cast<long long>(scan.bytes), scanRatio, scanRatio <= 1.2 ? "ok" : "OVER");
    std::printf("progress events %d in %.1f ms: %.1f a second (target <= 10) %s\n", scan.progress, scan.ms, perSecond,
                perSecond <= 10 ? "ok" : "OVER");
    std::printf("(checksum %llu)\n", static_cast<unsigned long long>(checksum));
    return 0;
}
