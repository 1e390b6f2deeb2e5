// The icons of one folder through the page's batch call, cold and warm, against a raw loop that
// makes the same icons the plainest way, in the same run. What each side does, for every file:
//   raw loop  the file's index in the system image list (SHGetFileInfoW), the 48-pixel list's icon,
//             its pixels, the content centred on its square canvas as every icon of the program
//             is, PNG, Base64;
//   GetIcons  the page's batches of 24 (asking again for what a batch left out) through the icon
//             front: its memory cache, the shell's image factory (given up on after a few
//             placeholders, as Wine only gives those), then the same image list route.
// Both answer the same icon texts, and the benchmark prints both sides' bytes.
//
// Cold means a process that has made no icon yet: the system's image list and the shell's icon
// caches live in the process, so each cold run is a child process of its own (the files of the
// system's icons stay in the host's cache for both), the sides in turns. Warm is the front's
// memory cache, which keeps the newest 768 icons: a request of 768 files, then the same again.
//   icon_bench.exe FOLDER [ROUNDS]
//   icon_bench.exe FOLDER cold-raw|cold-ours   (one cold run: prints "MS BYTES")
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <commoncontrols.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/spawn_windows.h"
#include "base/text.h"
#include "bench/bench_clock.h"
#include "fs/fileop_state.h"
#include "fs/location_owner.h"
#include "fs/pendingask.h"
#include "shell/icon_front.h"
#include "shell/icon_image.h"
#include "shell/shell_windows.h"

using namespace tarvok;

namespace {

std::vector<std::string> listFiles(const std::string& dir) {
    std::vector<std::string> out;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW(toWide(dir + "\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) out.push_back(dir + "\\" + toUtf8(fd.cFileName));
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return out;
}

// The raw loop: image list index, the list's icon, its pixels on the centred canvas, PNG, Base64.
size_t rawLoop(const std::vector<std::string>& files) {
    IImageList* list = nullptr;
    SHGetImageList(SHIL_EXTRALARGE, kIIDImageList, reinterpret_cast<void**>(&list));
    size_t bytes = 0;
    for (const auto& f : files) {
        SHFILEINFOW info{};
        if (!SHGetFileInfoW(toWide(f).c_str(), 0, &info, sizeof info, SHGFI_SYSICONINDEX)) continue;
        HICON icon = nullptr;
        if (!list || FAILED(list->GetIcon(info.iIcon, ILD_TRANSPARENT, &icon)) || !icon) continue;
        auto img = hiconToNRGBA(icon);
        DestroyIcon(icon);
        bytes += nrgbaToPNGBase64(normalizeIconCanvas(img)).size();
    }
    if (list) list->Release();
    return bytes;
}

// The page's way: batches of 24, asking again for what a batch left out.
size_t pageBatches(IconFront& front, const std::vector<std::string>& files) {
    // Local files only: a table with no owner of other locations.
    const LocationOwners owners(std::make_shared<FileOpRegistry>(nullptr, std::make_shared<PendingAsks>(nullptr)));
    size_t bytes = 0;
    std::vector<std::string> todo = files;
    while (!todo.empty()) {
        std::vector<std::string> again;
        for (size_t i = 0; i < todo.size(); i += 24) {
            std::vector<std::string> batch(todo.begin() + i, todo.begin() + std::min(todo.size(), i + 24));
            const auto out = front.getIcons(owners, batch, 48, {});
            for (const auto& p : batch) {
                const auto& t = out[p].get_ref<const std::string&>();
                if (t.empty())
                    again.push_back(p);
                else
                    bytes += t.size();
            }
        }
        if (again.size() == todo.size()) break;  // nothing more comes
        todo = std::move(again);
    }
    return bytes;
}

std::shared_ptr<IconFront> newFront() {
    return IconFront::create({.emit = [](const std::string&, const nlohmann::json&) {}});
}

// One cold run in a child of its own: its milliseconds and the icon texts' bytes.
bool coldChild(const std::string& folder, const char* side, double& ms, size_t& bytes) {
    const std::string self = exeDir() + "\\icon_bench.exe";
    ProcessStart ps;
    ps.application = self;
    ps.commandLine = buildCommandLine({self, folder, side});
    auto done = runToEnd(ps, 600000);
    if (!done || done->exitCode != 0) return false;
    return std::sscanf(done->output.c_str(), "%lf %zu", &ms, &bytes) == 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: icon_bench FOLDER [ROUNDS | cold-raw | cold-ours]\n");
        return 2;
    }
    const ShellApartment apartment;
    const std::string folder = toUtf8(argv[1]);
    const std::string mode = argc > 2 ? toUtf8(argv[2]) : "";
    const auto files = listFiles(folder);
    if (mode == "cold-raw" || mode == "cold-ours") {
        size_t bytes = 0;
        const double ms = bench::timeMs([&] {
            if (mode == "cold-raw") bytes = rawLoop(files);
            else bytes = pageBatches(*newFront(), files);
        });
        std::printf("%.3f %zu\n", ms, bytes);
        return 0;
    }
    const int rounds = mode.empty() ? 3 : std::max(1, std::stoi(mode));
    std::printf("files: %zu\n", files.size());

    // Warm, in this process before it made any icon: the request of 768 files (the memory
    // cache's size) in a fresh front, then the same again.
    const std::vector<std::string> view(files.begin(), files.begin() + std::min<size_t>(files.size(), 768));
    auto viewFront = newFront();
    const double viewCold = bench::timeMs([&] { pageBatches(*viewFront, view); });
    const double viewWarm = bench::timeMs([&] { pageBatches(*viewFront, view); });

    // Cold, each run a child process of its own, the sides in turns.
    size_t rawBytes = 0, coldBytes = 0;
    bool ok = true;
    const bench::Rounds cold = bench::alternate(
        rounds,
        [&] {
            double ms = 0;
            ok = coldChild(folder, "cold-raw", ms, rawBytes) && ok;
            return ms;
        },
        [&] {
            double ms = 0;
            ok = coldChild(folder, "cold-ours", ms, coldBytes) && ok;
            return ms;
        });
    if (!ok) {
        std::fprintf(stderr, "a cold run failed\n");
        return 1;
    }
    const auto f = bench::timeFigure("icons", "cold, whole folder (a fresh process each)", cold, "<= 1.30");
    std::printf("raw loop (image list, centred canvas, PNG, Base64), cold: median %9.1f ms (%zu bytes)\n", f.ref, rawBytes);
    std::printf("GetIcons batches, cold:                               median %9.1f ms (%zu bytes)\n", f.ours, coldBytes);
    std::printf("GetIcons cold, %zu files:  %9.1f ms; again (warm): %9.1f ms\n", view.size(), viewCold, viewWarm);
    std::printf("cold / raw:  %.2f  (target <= 1.30; %d rounds, the raw loop first in round 1, then in turns)\n", f.ratio,
                f.rounds);
    std::printf("cold / warm: %.1f  (target >= 20; the request of %zu files)\n", viewWarm > 0 ? viewCold / viewWarm : 0.0,
                view.size());
    if (rawBytes != coldBytes) std::printf("NOTE: the two sides' icon texts differ in size\n");
    bench::result(f);
    bench::Figure w;
    w.benchmark = "icons";
    w.figure = "warm against cold, " + std::to_string(view.size()) + " files";
    w.ref = viewCold;
    w.ours = viewWarm;
    w.ratio = viewWarm > 0 ? viewCold / viewWarm : 0.0;
    w.target = ">= 20 (cold / warm)";
    w.rounds = 1;
    w.first = "cold, then warm";
    bench::result(w);
    return 0;
}
