// Thumbnails of large photos: GetRealThumb over N JPEG photos of 4000 x 3000 against a raw loop
// that makes the same thumbnail the plainest way: the system's imaging component decodes the
// whole frame, which is averaged over boxes of k x k pixels (k as ours picks it, about twice the
// thumbnail's size), scaled with the same resizer to at most 200 pixels, and encoded as the same
// JPEG data URL. Both sides make as many thumbnails at once as ours does (8), in the same run, in
// rounds in which the two take turns going first; every photo is read before each side, so both
// find them in the system's cache. Prints the medians, the ratio and the process's peak working
// set; with "ours" only our side runs, so that runs with growing counts show the peak staying
// bounded. The photos are made by the benchmark itself on its first run and kept in DATA.
//
//   thumb_bench.exe DATA [count] [both|ours] [rounds]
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

#include "base/base64.h"
#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/fileop_state.h"
#include "fs/location_owner.h"
#include "fs/pendingask.h"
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

// The reference: the whole frame decoded by the system's JPEG decoder into BGRA, averaged over
// k x k boxes, scaled with our resizer, encoded as ours encodes: the thumbnail's data URL.
std::string rawThumb(const std::string& path) {
    ComApartment apartment;
    ComPtr<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(factory.put())))) return {};
    ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromFilename(toWide(path).c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnLoad,
                                                  decoder.put())))
        return {};
    ComPtr<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder->GetFrame(0, frame.put()))) return {};
    ComPtr<IWICFormatConverter> conv;
    if (FAILED(factory->CreateFormatConverter(conv.put()))) return {};
    if (FAILED(conv->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                WICBitmapPaletteTypeCustom)))
        return {};
    UINT w = 0, h = 0;
    conv->GetSize(&w, &h);
    std::vector<uint8_t> frameBytes(size_t(w) * h * 4);
    if (FAILED(conv->CopyPixels(nullptr, w * 4, UINT(frameBytes.size()), frameBytes.data()))) return {};
    int tw, th;
    fitWithin(int(w), int(h), kThumbSide, tw, th);
    const int k = std::max(1, std::min(int(w) / (2 * tw), int(h) / (2 * th)));
    RgbaImage box;
    box.width = int(w) / k;
    box.height = int(h) / k;
    box.pixels.resize(size_t(box.width) * box.height * 4);
    for (int oy = 0; oy < box.height; ++oy)
        for (int ox = 0; ox < box.width; ++ox) {
            uint32_t sum[4] = {};
            for (int y = oy * k; y < oy * k + k; ++y)
                for (int x = ox * k; x < ox * k + k; ++x)
                    for (int c = 0; c < 4; ++c) sum[c] += frameBytes[(size_t(y) * w + x) * 4 + c];
            uint8_t* d = &box.pixels[(size_t(oy) * box.width + ox) * 4];
            d[0] = uint8_t(sum[2] / (k * k)), d[1] = uint8_t(sum[1] / (k * k)), d[2] = uint8_t(sum[0] / (k * k));
            d[3] = uint8_t(sum[3] / (k * k));
        }
    auto jpeg = encodeJpeg(resizeImage(box, tw, th), kThumbJpegQuality);
    return jpeg ? "data:image/jpeg;base64," + encodeBase64(*jpeg) : std::string();
}

// Every photo's thumbnail made by `work` on `threads` threads; answers the milliseconds, counts
// the empty answers and sums the answers' length.
template <class F>
double onThreads(const std::vector<std::string>& paths, unsigned threads, F work, int& failures, size_t& bytes) {
    std::atomic<size_t> next{0}, total{0};
    std::atomic<int> bad{0};
    const double t0 = nowMs();
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < threads; ++k)
        pool.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < paths.size();) {
                const std::string out = work(paths[i]);
                if (out.empty()) bad.fetch_add(1);
                total.fetch_add(out.size());
            }
        });
    for (auto& t : pool) t.join();
    failures = bad.load();
    bytes = total.load();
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
        std::fprintf(stderr, "usage: thumb_bench DATA [count] [both|ours] [rounds]\n");
        return 2;
    }
    const std::string dir = toUtf8(argv[1]);
    const int count = argc > 2 ? _wtoi(argv[2]) : 100;
    const bool both = argc <= 3 || std::wstring(argv[3]) != L"ours";
    const int rounds = argc > 4 ? std::max(1, _wtoi(argv[4])) : 3;
    const auto paths = ensurePhotos(dir, count);
    std::printf("%d photos of 4000x3000, %u cores, %d thumbnails at once on both sides\n", count,
                std::max(1u, std::thread::hardware_concurrency()), kThumbSlots);

    auto readPhotos = [&] {
        for (const auto& p : paths) (void)bench::readThrough(toWide(p));
    };
    int bad = 0, refBad = 0;
    size_t bytes = 0, refBytes = 0;
    // Page calls come on tasks of their own: as many callers as there are photos would be, capped;
    // ours makes 8 thumbnails at once of them.
    const unsigned callers = std::min<unsigned>(unsigned(paths.size()), 32);
    Thumbnails thumbs;
    // Local pictures only: a table with no owner of other locations.
    const LocationOwners owners(std::make_shared<FileOpRegistry>(nullptr, std::make_shared<PendingAsks>(nullptr)));
    auto ours = [&] {
        thumbs.clear();
        return onThreads(paths, callers, [&](const std::string& p) { return thumbs.get(owners, p); }, bad, bytes);
    };
    auto raw = [&] { return onThreads(paths, kThumbSlots, rawThumb, refBad, refBytes); };
    if (!both) {
        readPhotos();
        const double ms = ours();
        std::printf("GetRealThumb:            %9.1f ms  (%d failed)  peak working set %.0f MiB\n", ms, bad, peakWorkingSetMiB());
        return bad ? 1 : 0;
    }
    const bench::Rounds r = bench::alternate(
        rounds, [&] { return readPhotos(), raw(); }, [&] { return readPhotos(), ours(); });
    std::printf("GetRealThumb:            median %9.1f ms  (%d failed, %zu bytes of data URLs)  peak working set %.0f MiB (both sides)\n",
                r.oursMedian(), bad, bytes, peakWorkingSetMiB());
    std::printf("raw decode+box+scale+JPEG: median %7.1f ms  (%d failed, %zu bytes of data URLs)\n", r.refMedian(), refBad,
                refBytes);
    const auto f = bench::timeFigure("thumbs", std::to_string(count) + " photo thumbnails", r, "<= 1.20");
    std::printf("ratio ours/raw: %.2f (target at most 1.2), %d rounds, the raw loop first in round 1, then in turns\n", f.ratio,
                f.rounds);
    bench::result(f);
    return bad || refBad ? 1 : 0;
}
