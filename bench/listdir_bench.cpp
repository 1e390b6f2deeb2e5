// ListDir of one large folder against a raw FindFirstFileExW loop (basic
// information, large fetches) over the same folder in the same run: ListDir alone, and ListDir
// with the reply's JSON text that every page listing pays for. Prints the medians of rounds in
// which the two sides take turns going first, and the ratios.
//
//   listdir_bench.exe [folder] [count]
// Without a folder, one with `count` (default 100000) empty files is made in the temporary folder
// (slow under Wine; bench/run_listdir.sh makes it on the host side instead).
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/file_service.h"
#include "fs/fileop_state.h"
#include "fs/location_owner.h"
#include "fs/paths.h"
#include "bench/bench_clock.h"

using namespace tarvok;

namespace {

using bench::nowMs;

// The reference: every entry of the folder read and touched, nothing built.
size_t rawLoop(const std::string& dir, uint64_t& checksum) {
    std::wstring pattern = longPathW(dir) + L"\\*";
    WIN32_FIND_DATAW fd;
    UniqueFind find(
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) return 0;
    size_t n = 0;
    do {
        checksum += fd.nFileSizeLow + fd.ftLastWriteTime.dwLowDateTime + fd.cFileName[0];
        ++n;
    } while (FindNextFileW(find.get(), &fd));
    return n;
}

size_t countFiles(const std::string& dir) {
    uint64_t sink = 0;
    size_t n = rawLoop(dir, sink);
    return n >= 2 ? n - 2 : 0;  // "." and ".."
}

bool makeFixture(const std::string& dir, size_t count) {
    if (!createDirs(dir)) return false;
    std::fprintf(stderr, "making %zu files in %s ...\n", count, dir.c_str());
    for (size_t i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "\\Item %06zu.txt", i);
        HANDLE h = CreateFileW((longPathW(dir) + toWide(name)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        CloseHandle(h);
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    size_t count = argc > 2 ? std::wcstoul(argv[2], nullptr, 10) : 100000;
    std::string dir = argc > 1 ? toUtf8(argv[1]) : tempDir() + "\\tarvok-bench-listdir-" + std::to_string(count);
    auto resolved = resolvePath(dir);
    if (!resolved) {
        std::fprintf(stderr, "%s\n", resolved.error().message().c_str());
        return 2;
    }
    dir = *resolved;
    if (countFiles(dir) < count && !makeFixture(dir, count)) {
        std::fprintf(stderr, "cannot make the folder %s\n", dir.c_str());
        return 2;
    }

    // The listing as the page's method makes it, over a table with no owner of other locations.
    const LocationOwners owners(std::make_shared<FileOpRegistry>(nullptr, std::make_shared<PendingAsks>(nullptr)));
    // One warm-up of each, then alternating rounds; the best of each counts.
    uint64_t checksum = 0;
    rawLoop(dir, checksum);
    if (!ListDir(owners, dir)) return 2;
    constexpr int kRounds = 7;
    double bestGeneric = 1e300, bestPage = 1e300, bestJson = 1e300;
    size_t rawEntries = 0, listed = 0, replyBytes = 0;
    bool failed = false;
    bench::Rounds alone, withReply;
    auto raw = [&] { rawEntries = rawLoop(dir, checksum); };
    for (int round = 0; round < kRounds; ++round) {
        bench::turn(round, alone, raw, [&] {
            auto entries = ListDir(owners, dir);
            failed = failed || !entries;
            listed = entries ? entries->size() : 0;
        });
        // What the page method answers: the listing and its reply text.
        bench::turn(round, withReply, raw, [&] {
            auto entries = ListDir(owners, dir);
            failed = failed || !entries;
            if (entries) replyBytes = listingJson(std::move(*entries)).dump().size();
        });
        auto entries = ListDir(owners, dir);
        if (!entries) {
            std::fprintf(stderr, "ListDir: %s\n", entries.error().message().c_str());
            return 2;
        }
        // For information: the page's JSON form of the same result, and the generic ordered
        // conversion of the entries against the method's own listing form.
        bestJson = std::min(bestJson, bench::timeMs([&] { checksum += nlohmann::json(*entries).dump().size(); }));
        auto copy = *entries;
        std::string generic, page;
        bestGeneric = std::min(bestGeneric, bench::timeMs([&] { generic = nlohmann::ordered_json(*entries).dump(); }));
        bestPage = std::min(bestPage, bench::timeMs([&] { page = listingJson(std::move(copy)).dump(); }));
        if (page != generic) {
            std::fprintf(stderr, "the listing form differs from the generic conversion\n");
            return 2;
        }
    }
    if (failed) return 2;
    const auto fAlone = bench::timeFigure("listdir", "ListDir", alone, "<= 1.50");
    const auto fReply = bench::timeFigure("listdir", "ListDir with its reply's JSON", withReply, "");
    std::printf("folder          %s\n", dir.c_str());
    std::printf("entries         %zu listed (%zu read by the raw loop, with . and ..)\n", listed, rawEntries);
    std::printf("raw loop        %.1f ms (median of %d; the raw loop first in round 1, then in turns)\n", fAlone.ref, kRounds);
    std::printf("ListDir         %.1f ms (median of %d)\n", fAlone.ours, kRounds);
    std::printf("ListDir + reply %.1f ms (median of %d; its JSON text %zu bytes), against the raw loop's %.1f ms\n", fReply.ours,
                kRounds, replyBytes, fReply.ref);
    std::printf("page JSON       %.1f ms (information only, best)\n", bestJson);
    std::printf("reply JSON      %.1f ms generic ordered conversion + text, %.1f ms listing form + text (%.2fx; best)\n",
                bestGeneric, bestPage, bestPage / bestGeneric);
    std::printf("ratio           %.2f (target <= 1.50) %s\n", fAlone.ratio, fAlone.ratio <= 1.5 ? "ok" : "OVER");
    std::printf("ratio, reply    %.2f with the reply's JSON (no target)\n", fReply.ratio);
    std::printf("(checksum %llu)\n", static_cast<unsigned long long>(checksum));
    bench::result(fAlone);
    bench::result(fReply);
    return 0;
}
