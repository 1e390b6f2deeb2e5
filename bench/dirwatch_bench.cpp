// Folder watching: how long a change in a watched folder takes to reach the page (the
// "dirChanged" event plus the re-listing the pane then does), against the raw change
// notification's own wake-up for a new file in a folder beside it, measured in the same run in
// rounds in which the two take turns going first; and how many events a burst of 10,000 new
// files gives.
//
//   dirwatch_bench.exe [folder [marker-folder]]
// With a marker folder the burst comes from outside (bench/run_dirwatch.sh makes it on the host
// side, far faster than a Windows process can under Wine): the benchmark writes "ready" there
// once it watches, and counts events until "done" appears there and the folder is quiet again.
// Without one, this process makes the 10,000 files itself.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/dirwatch_windows.h"
#include "fs/fileop_state.h"
#include "fs/location_owner.h"
#include "fs/file_service.h"
#include "bench/bench_clock.h"

using namespace tarvok;

namespace {

using bench::nowMs;

bool touch(const std::string& path) {
    HANDLE h = CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

std::mutex mu;
std::vector<double> eventTimes;
HANDLE eventArrived = CreateEventW(nullptr, FALSE, FALSE, nullptr);


}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::string dir = argc > 1 ? toUtf8(argv[1]) : tempDir() + "\\tarvok-dirwatch-bench-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryW(toWide(dir).c_str(), nullptr);
    DirWatchers watchers(emitterOf([](const std::string& name, const nlohmann::json&) {
        if (name != "dirChanged") return;
        {
            std::lock_guard lock(mu);
            eventTimes.push_back(nowMs());
        }
        SetEvent(eventArrived);
    }));
    // The listing as the page's method makes it, over a table with no owner of other locations.
    const LocationOwners owners(std::make_shared<FileOpRegistry>(nullptr, std::make_shared<PendingAsks>(nullptr)));

    // The reference: a bare change notification's wake-up for one new file, in a folder beside the
    // watched one (a change there would wake the program's watcher too).
    const std::string rawDir = dir + "-raw";
    CreateDirectoryW(toWide(rawDir).c_str(), nullptr);
    constexpr int kRounds = 15;
    watchers.set({dir});
    bool lost = false;
    const bench::Rounds r = bench::alternate(
        kRounds,
        [&, i = 0]() mutable {
            HANDLE h = FindFirstChangeNotificationW(toWide(rawDir).c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
            const double t0 = nowMs();
            touch(rawDir + "\\raw-" + std::to_string(i++));
            WaitForSingleObject(h, 5000);
            const double ms = nowMs() - t0;
            FindCloseChangeNotification(h);
            return ms;
        },
        [&, i = 0]() mutable {
            ResetEvent(eventArrived);
            const double t0 = nowMs();
            touch(dir + "\\one-" + std::to_string(i++));
            lost = lost || WaitForSingleObject(eventArrived, 5000) != WAIT_OBJECT_0;
            auto listed = ListDir(owners, dir);
            const double ms = nowMs() - t0;
            Sleep(2 * kDirWatchMaxWaitMs);  // let the quiet period of this round pass before the next
            (void)listed;
            return ms;
        });
    if (lost) {
        std::printf("no event for a change\n");
        return 1;
    }
    auto f = bench::timeFigure("dirwatch", "change to the pane's new listing", r, "within 500 ms");
    f.met = f.ours <= 500;
    std::printf("change to listing in the pane: median %.1f ms, max %.1f ms (raw notification median %.1f ms; quiet period %d ms; "
                "target 500 ms; %d rounds, the raw side first in round 1, then in turns)\n",
                f.ours, *std::max_element(r.ours.begin(), r.ours.end()), f.ref, kDirWatchQuietMs, kRounds);

    // A burst: 10,000 new files, from outside or made here as fast as this process can.
    {
        std::lock_guard lock(mu);
        eventTimes.clear();
    }
    constexpr int kBurst = 10000;
    const std::string markers = argc > 2 ? toUtf8(argv[2]) : std::string();
    double b0 = nowMs(), b1 = b0;
    if (!markers.empty()) {
        touch(markers + "\\ready");
        while (GetFileAttributesW(toWide(markers + "\\done").c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(1);
        b1 = nowMs();
        auto listed = ListDir(owners, dir);
        std::printf("outside burst seen: %zu entries listed\n", listed ? listed->size() : 0);
    } else {
        for (int i = 0; i < kBurst; ++i) touch(dir + "\\burst-" + std::to_string(i));
        b1 = nowMs();
    }
    // Wait until the folder has been quiet for three maximum waits.
    for (;;) {
        if (WaitForSingleObject(eventArrived, 3 * kDirWatchMaxWaitMs) == WAIT_TIMEOUT) break;
    }
    std::vector<double> times;
    {
        std::lock_guard lock(mu);
        times = eventTimes;
    }
    const double lastAfter = times.empty() ? -1 : times.back() - b1;
    if (markers.empty())
        std::printf("burst of %d files in %.0f ms (%.0f changes/s): %zu events, the last %.0f ms after the last change\n", kBurst,
                    b1 - b0, kBurst * 1000.0 / (b1 - b0), times.size(), lastAfter);
    else
        std::printf("outside burst of %d files: %zu events, the last %.0f ms after its end was seen\n", kBurst, times.size(), lastAfter);
    watchers.set({});
    bench::result(f);
    return 0;
}
