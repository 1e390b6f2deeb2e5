// Name search and a folder-size scan over one large tree against a raw recursive
// FindFirstFileExW walk (basic information, large fetches, reparse points not entered) over the
// same tree in the same run: a search for a name no entry has (the walk alone), a search for a
// name that a few thousand files have (each name lower-cased and looked into, the matches kept:
// the raw walk does the same), and the size scan. Prints the medians of rounds in which the two
// sides take turns going first, their ratios, and the progress events a second that the scan
// sent.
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
#include <vector>

#include "base/handles.h"
#include "base/paths.h"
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

// The raw walk that searches: each name lower-cased and looked into for `needle` (lower case),
// each match kept with its path and its find data.
struct RawMatch {
    std::wstring path;
    WIN32_FIND_DATAW data;
};
void rawSearch(const std::wstring& dir, const std::wstring& needle, std::vector<RawMatch>& found) {
    WIN32_FIND_DATAW fd;
    UniqueFind find(FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH));
    if (!find) return;
    do {
        const wchar_t* name = fd.cFileName;
        if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
        std::wstring lower = name;
        CharLowerBuffW(lower.data(), DWORD(lower.size()));
        if (lower.find(needle) != std::wstring::npos) found.push_back({dir + L"\\" + name, fd});
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            rawSearch(dir + L"\\" + name, needle, found);
    } while (FindNextFileW(find.get(), &fd));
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
    // "file 00012" is in File 000120 to File 000129 of every folder: a few thousand matches. The
    // search's limit is set above them, so both sides walk the whole tree and keep every match.
    const std::string some = "file 00012";
    constexpr int kSomeLimit = 100000;
    bench::Rounds none, matches, scans;
    double bestWalk = 1e300, bestWhole = 1e300;
    size_t found = 0, foundSome = 0, rawFound = 0;
    bool failed = false;
    ScanRun scan;
    for (int round = 0; round < kRounds; ++round) {
        auto raw = [&] { rawWalk(rootW, checksum); };
        bench::turn(round, none, raw, [&] {
            // A name no entry has: the search walks the whole tree, as a search that finds little does.
            auto r = searchFiles(root, "no-such-name", "subdir", 300);
            failed = failed || !r;
            found = r ? r->entries.size() : 0;
        });
        bench::turn(
            round, matches,
            [&] {
                std::vector<RawMatch> hits;
                rawSearch(rootW, toWide(some), hits);
                rawFound = hits.size();
            },
            [&] {
                auto r = searchFiles(root, some, "subdir", kSomeLimit);
                failed = failed || !r || r->stop != SearchStop::None;
                foundSome = r ? r->entries.size() : 0;
            });
        bench::turn(round, scans, raw, [&] {
            ScanRun s = runScan(root);
            if (s.progress >= scan.progress) scan = s;
        });
        // For information: the tree walk alone, with a visitor that does nothing.
        bestWalk = std::min(bestWalk, bench::timeMs([&] {
            walkTree(root, WalkRoot::AsIs, {}, [](const WalkEntry&, const Error*) { return WalkStep::Continue; });
        }));
        bestWhole = std::min(bestWhole, bench::timeMs([&] { rawWalkWhole(rootW, checksum); }));
    }
    if (failed || foundSome != rawFound) {
        std::fprintf(stderr, "a search failed or stopped early, or the two found different counts (%zu, %zu)\n", foundSome, rawFound);
        return 2;
    }
    const auto fNone = bench::timeFigure("search", "search, no match", none, "<= 1.30");
    const auto fSome = bench::timeFigure("search", "search, " + std::to_string(foundSome) + " matches", matches, "<= 1.30");
    const auto fScan = bench::timeFigure("search", "folder size scan", scans, "<= 1.20");
    const double perSecond = scan.progress / (scan.ms / 1000.0);
    std::printf("tree            %s (%zu entries), medians of %d rounds, the raw side first in round 1, then in turns\n",
                root.c_str(), entries, kRounds);
    std::printf("raw walk        %.1f ms\n", fNone.ref);
    std::printf("raw, whole      %.1f ms (information only, best: each folder read whole before its subfolders)\n", bestWhole);
    std::printf("tree walk       %.1f ms (information only, best: the walk both build on)\n", bestWalk);
    std::printf("SearchFiles     %.1f ms, %zu found; ratio %.2f (target <= 1.30) %s\n", fNone.ours, found, fNone.ratio,
                fNone.ratio <= 1.3 ? "ok" : "OVER");
    std::printf("raw search      %.1f ms, %zu found for \"%s\"\n", fSome.ref, rawFound, some.c_str());
    std::printf("SearchFiles     %.1f ms, %zu found for \"%s\"; ratio %.2f (target <= 1.30) %s\n", fSome.ours, foundSome,
                some.c_str(), fSome.ratio, fSome.ratio <= 1.3 ? "ok" : "OVER");
    std::printf("size scan       %.1f ms, %lld bytes; ratio %.2f to the raw walk (%.1f ms) (target <= 1.20) %s\n", fScan.ours,
                static_cast<long long>(scan.bytes), fScan.ratio, fScan.ref, fScan.ratio <= 1.2 ? "ok" : "OVER");
    std::printf("progress events %d in %.1f ms: %.1f a second (target <= 10) %s\n", scan.progress, scan.ms, perSecond,
                perSecond <= 10 ? "ok" : "OVER");
    std::printf("(checksum %llu)\n", static_cast<unsigned long long>(checksum));
    for (const auto& f : {fNone, fSome, fScan}) bench::result(f);
    return 0;
}
