// Thumbnails of large photos: GetRealThumb over N JPEG photos of 4000 x 3000 against a raw loop
// that decodes each photo with the system's imaging component and scales it with the same resizer,
// on all cores, in the same run (alternating rounds, the best of each). Prints both times, the
// ratio, and the process's peak working set; with "ours" only our side runs, so that runs with
// growing counts show the peak staying bounded (at most 8 thumbnails are made at once). The photos
// are made by the benchmark itself on its first run and kept in DATA.
//
//   thumb_bench.exe DATA [count] [both|ours]
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>
#include <wincodec.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "shell/image_encode.h"
#include "shell/image_scale.h"
#include "shell/thumb.h"
#include "bench/bench_clock.h"

using namespace tarvok;

namespace {

using bench::nowMs;

// A photo-like picture: smooth gradients with fine noise, so the JPEG carries real detail.
std::string makePhoto(int seed) {
    RgbaImage img;
    img.width = 4000;
    img.height = 3000;
    img.pixels.resize(size_t(img.width) * img.height * 4);
    uint32_t r = 2463534242u + uint32_t(seed) * 7919u;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            r ^= r << 13, r ^= r >> 17, r ^= r << 5;
            uint8_t* p = &img.pixels[(size_t(y) * img.width + x) * 4];
            const int n = int(r & 31) - 16;
            p[0] = uint8_t(std::clamp(x * 255 / 4000 + n, 0, 255));
            p[1] = uint8_t(std::clamp(y * 255 / 3000 + n, 0, 255));
            p[2] = uint8_t(std::clamp(((x + y + seed * 500) % 1000) / 4 + n, 0, 255));
            p[3] = 255;
        }
    }
    return *encodeJpeg(img, 90);
}

std::vector<std::string> ensurePhotos(const std::string& dir, int count) {
    createDirs(dir);
    std::vector<std::string> paths;
    std::vector<std::string> bases;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "\\photo_%03d.jpg", i);
        std::string path = dir + name;
        paths.push_back(path);
        if (pathExists(path)) continue;
        if (bases.empty()) {
            std::vector<std::thread> makers;
            bases.resize(4);
            for (int k = 0; k < 4; ++k) makers.emplace_back([&, k] { bases[k] = makePhoto(k); });
            for (auto& t : makers) t.join();
        }
        writeFileAtomic(path, bases[i % bases.size()]);
    }
    return paths;
}

// The reference: decode with the system's JPEG decoder, convert to BGRA, scale with our resizer.
bool rawDecodeAndScale(const std::string& path) {
    ComApartment apartment;
    ComPtr<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(factory.put())))) return false;
    ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromFilename(toWide(path).c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnLoad,
                                                  decoder.put())))
        return false;
    ComPtr<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder->GetFrame(0, frame.put()))) return false;
    ComPtr<IWICFormatConverter> conv;
    if (FAILED(factory->CreateFormatConverter(conv.put()))) return false;
    if (FAILED(conv->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                WICBitmapPaletteTypeCustom)))
        return false;
    UINT w = 0, h = 0;
    conv->GetSize(&w, &h);
    RgbaImage img;
    img.width = int(w);
    img.height = int(h);
    img.pixels.resize(size_t(w) * h * 4);
    if (FAILED(conv->CopyPixels(nullptr, w * 4, UINT(img.pixels.size()), img.pixels.data()))) return false;
    int tw, th;
    fitWithin(img.width, img.height, 200, tw, th);
    return !resizeImage(img, tw, th).empty();
}

template <class F>
double onAllCores(const std::vector<std::string>& paths, unsigned threads, F work, int& failures) {
    std::atomic<size_t> next{0};
    std::atomic<int> bad{0};
    const double t0 = nowMs();
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < threads; ++k)
        pool.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < paths.size();)
                if (!work(paths[i])) bad.fetch_add(1);
        });
    for (auto& t : pool) t.join();
    failures = bad.load();
    return nowMs() - t0;
}

double peakWorkingSetMiB() {
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    return double(pmc.PeakWorkingSetSize) / (1024.0 * 1024.0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: thumb_bench DATA [count] [both|ours]\n");
        return 2;
    }
    const std::string dir = toUtf8(argv[1]);
    const int count = argc > 2 ? _wtoi(argv[2]) : 100;
    const bool both = argc <= 3 || std::wstring(argv[3]) != L"ours";
    const auto paths = ensurePhotos(dir, count);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("%d photos of 4000x3000, %u cores\n", count, cores);

    // Every photo read once first, so neither side pays for a cold file cache.
    for (const auto& p : paths) (void)readFile(p);
    int bad = 0, refBad = 0;
    // Page calls come on tasks of their own: as many callers as there are photos would be, capped.
    const unsigned callers = std::min<unsigned>(unsigned(paths.size()), 32);
    Thumbnails thumbs;
    auto oursOnce = [&] {
        thumbs.clear();
        return onAllCores(paths, callers, [&thumbs](const std::string& p) { return !thumbs.get(p).empty(); }, bad);
    };
    if (!both) {
        const double ours = oursOnce();
        std::printf("GetRealThumb:            %9.1f ms  (%d failed)  peak working set %.0f MiB\n", ours, bad, peakWorkingSetMiB());
        return bad ? 1 : 0;
    }
    // Alternating rounds, the best of each: the machine's load changes over a run.
    double ours = 1e300, ref = 1e300;
    for (int round = 0; round < 2; ++round) {
        ref = std::min(ref, onAllCores(paths, cores, rawDecodeAndScale, refBad));
        ours = std::min(ours, oursOnce());
    }
    std::printf("GetRealThumb:            %9.1f ms  (%d failed)  peak working set %.0f MiB\n", ours, bad, peakWorkingSetMiB());
    std::printf("raw decode+scale (%2u):   %9.1f ms  (%d failed)\n", cores, ref, refBad);
    std::printf("ratio ours/raw: %.2f (target at most 1.2)\n", ours / ref);
    return bad || refBad ? 1 : 0;
}
