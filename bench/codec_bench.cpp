// Codec thumbnails against the decoder itself: the same fixture decoder (codecfix) run directly
// with runCaptured and GetCodecThumb's path (CodecService::thumb) on N files each of the same
// content (each a fresh decode), the two alternating file by file; then the cached thumbnails
// against reading the cache files, and what the host's own work on one decoder output costs.
// Prints the figures and their ratios.
//   codec_bench.exe CODECFIX_EXE WORKDIR [COUNT]
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "base/child_run_windows.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "bench/bench_clock.h"
#include "pluginhost/codec_service.h"
#include "shell/image_decode.h"
#include "shell/image_encode.h"
#include "shell/image_scale.h"
#include "plugins/plugin_folders.h"

using namespace tarvok;

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    const std::string exe = toUtf8(argv[1]), work = toUtf8(argv[2]);
    const int count = argc > 3 ? std::stoi(toUtf8(argv[3])) : 40;
    const std::string root = joinPath(work, "plugins"), files = joinPath(work, "files");
    (void)createDirs(joinPath(root, "tvk"));
    (void)createDirs(files);
    std::string jexe;
    for (char c : exe) jexe += c == '\\' ? std::string("\\\\") : std::string(1, c);
    (void)writeFileAtomic(joinPath(joinPath(root, "tvk"), "plugin.json"),
                          R"({"id":"tvk","type":"codec","cmd":")" + jexe + R"(","exts":["tvki"]})");
    const std::string content = "TVKI png 1600 1200 30 120 200\n";
    auto fileOf = [&](const std::string& tag, int i) { return joinPath(files, tag + std::to_string(i) + ".tvki"); };
    for (int i = 0; i < count; ++i) {
        (void)writeFileAtomic(fileOf("d", i), content);
        (void)writeFileAtomic(fileOf("c", i), content);
    }
    (void)DeleteFileW(toWide(joinPath(work, "cache")).c_str());

    auto folders = std::make_shared<PluginFolders>(
        PluginFolderSources{[root] { return root; }, [] { return std::string("builtin"); }});
    CodecConfig cfg;
    cfg.folders = folders;
    cfg.clock = systemCodecClock();
    cfg.cacheDir = joinPath(work, "cache-" + std::to_string(GetTickCount64()));
    cfg.workDir = joinPath(work, "out");
    CodecService svc(cfg);
    svc.refresh("");
    auto runDirect = [&](const std::string& file) {
        CapturedChild c;
        c.application = exe;
        c.commandLine = buildCommandLine({exe, "--decode", file, joinPath(work, "direct-out.jpg")});
        (void)runCaptured(c);
        (void)readFile(joinPath(work, "direct-out.jpg"));
    };
    // One of each first, outside the figures (the first decode sets up the system's imaging);
    // then the two alternate file by file, so a change in the machine's load hits both alike.
    (void)writeFileAtomic(fileOf("w", 0), content);
    runDirect(fileOf("w", 0));
    size_t ok = !svc.thumb(fileOf("w", 0), "").empty();
    double direct = 0, ours = 0;
    for (int i = 0; i < count; ++i) {
        double t0 = bench::nowMs();
        runDirect(fileOf("d", i));
        direct += bench::nowMs() - t0;
        t0 = bench::nowMs();
        ok += !svc.thumb(fileOf("c", i), "").empty();
        ours += bench::nowMs() - t0;
    }
    // Where the service's own time goes besides the decoder: the host's scaling of one output.
    double decodeMs = 0, scaleMs = 0, encodeMs = 0, writeMs = 0;
    if (auto out = readFile(joinPath(work, "direct-out.jpg"))) {
        for (int i = 0; i < 5; ++i) {
            double a = bench::nowMs();
            auto img = decodeImage(*out, ImageFormat::Png);
            double b = bench::nowMs();
            if (!img) break;
            auto small = scaleImage(*img, CodecService::kThumbSide);
            double c = bench::nowMs();
            auto jpeg = encodeJpeg(small, CodecService::kThumbQuality);
            double d = bench::nowMs();
            decodeMs += (b - a) / 5, scaleMs += (c - b) / 5, encodeMs += (d - c) / 5;
            (void)writeFileAtomic(joinPath(work, "atomic.bin"), jpeg ? *jpeg : std::string(), FileSync::None);
            writeMs += (bench::nowMs() - d) / 5;
        }
    }

    double t0 = bench::nowMs();
    for (int r = 0; r < 20; ++r)
        for (int i = 0; i < count; ++i) ok += !svc.thumb(fileOf("c", i), "").empty();
    const double cached = bench::nowMs() - t0;
    t0 = bench::nowMs();
    for (int r = 0; r < 20; ++r)
        for (int i = 0; i < count; ++i) {
            auto key = codecCacheKey(fileOf("c", i), CodecService::kThumbSide);
            if (key) (void)readFile(joinPath(cfg.cacheDir, *key + ".bin"));
        }
    const double raw = bench::nowMs() - t0;
    std::printf("codec thumbnails: %d files, %zu answered\n", count, ok);
    std::printf("  decoder run directly   %8.1f ms\n  GetCodecThumb (fresh)  %8.1f ms   ratio %.2f (target <= 1.2)\n", direct,
                ours, ours / direct);
    std::printf("  the host's work on one output: decode %.1f ms, scale %.1f ms, encode %.1f ms, cache write %.1f ms\n",
                decodeMs, scaleMs, encodeMs, writeMs);
    std::printf("  cache files read       %8.1f ms\n  GetCodecThumb (cached) %8.1f ms   ratio %.2f (target <= 1.1)\n", raw,
                cached, cached / raw);
    return 0;
}
