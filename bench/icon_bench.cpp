// The icons of one folder through the page's batch call, cold and warm, against a raw loop of the
// platform's icon call (the system image list) plus PNG encoding over the same files, in the same
// run. Prints the figures and the ratios the targets name: cold at most 1.3 times the raw loop,
// warm at least 20 times faster than cold.
//   icon_bench.exe FOLDER
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <commoncontrols.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/base64.h"
#include "shell/icon_front.h"
#include "shell/shell_windows.h"

using namespace tarvok;
using Clock = std::chrono::steady_clock;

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

// The raw loop: image list index, the list's icon, its pixels, PNG, Base64.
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
        if (img) bytes += encodeBase64(encodePNG(*img)).size();
    }
    if (list) list->Release();
    return bytes;
}

// The page's way: batches of 24, asking again for what a batch left out.
size_t pageBatches(IconFront& front, const std::vector<std::string>& files) {
    size_t bytes = 0;
    std::vector<std::string> todo = files;
    while (!todo.empty()) {
        std::vector<std::string> again;
        for (size_t i = 0; i < todo.size(); i += 24) {
            std::vector<std::string> batch(todo.begin() + i, todo.begin() + std::min(todo.size(), i + 24));
            const auto out = front.getIcons(batch, 48, {});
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

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: icon_bench FOLDER\n");
        return 2;
    }
    const ShellApartment apartment;
    const auto files = listFiles(toUtf8(argv[1]));
    std::printf("files: %zu\n", files.size());

    // The raw loop runs before and after the cold request, and the mean of the two is the
    // reference, so neither side gains from the system's caches that the other one filled.
    auto t = Clock::now();
    const size_t rawBytes = rawLoop(files);
    const double rawBefore = msSince(t);

    auto front = IconFront::create({.emit = [](const std::string&, const nlohmann::json&) {}});
    t = Clock::now();
    const size_t coldBytes = pageBatches(*front, files);
    const double cold = msSince(t);
    t = Clock::now();
    rawLoop(files);
    const double rawAfter = msSince(t);
    const double raw = (rawBefore + rawAfter) / 2;
    t = Clock::now();
    const size_t warmBytes = pageBatches(*front, files);
    const double warm = msSince(t);

    // The memory cache keeps the newest 768 icons, so a folder larger than that is never warm as a
    // whole; the page's requests (the visible entries) are. The same request over 768 files, cold
    // in a fresh front and then warm:
    const std::vector<std::string> view(files.begin(), files.begin() + std::min<size_t>(files.size(), 768));
    auto viewFront = IconFront::create({.emit = [](const std::string&, const nlohmann::json&) {}});
    t = Clock::now();
    pageBatches(*viewFront, view);
    const double viewCold = msSince(t);
    t = Clock::now();
    pageBatches(*viewFront, view);
    const double viewWarm = msSince(t);

    std::printf("raw loop (image list + PNG):   %9.1f ms  (%zu bytes; %.1f before, %.1f after)\n", raw, rawBytes,
                rawBefore, rawAfter);
    std::printf("GetIcons cold, whole folder:   %9.1f ms  (%zu bytes)\n", cold, coldBytes);
    std::printf("GetIcons again, whole folder:  %9.1f ms  (%zu bytes; beyond the cache's 768)\n", warm, warmBytes);
    std::printf("GetIcons cold, %zu files:      %9.1f ms\n", view.size(), viewCold);
    std::printf("GetIcons warm, %zu files:      %9.1f ms\n", view.size(), viewWarm);
    std::printf("cold / raw:  %.2f  (target <= 1.30)\n", cold / raw);
    std::printf("cold / warm: %.1f  (target >= 20; the request of %zu files)\n", viewWarm > 0 ? viewCold / viewWarm : 0.0,
                view.size());
    return 0;
}
