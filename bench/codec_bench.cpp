// Codec thumbnails against the decoder itself: the same fixture decoder (codecfix) run directly
// on N files with runCaptured, then GetCodecThumb's path (CodecService::thumb) on N other files
// of the same content (each a fresh decode), then the cached thumbnails against reading the
// cache files. Prints the figures and their ratios.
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

    double t0 = bench::nowMs();
    for (int i = 0; i < count; ++i) {
        CapturedChild c;
        c.application = exe;
        c.commandLine = buildCommandLine({exe, "--decode", fileOf("d", i), joinPath(work, "direct-out.jpg")});
        (void)runCaptured(c);
        (void)readFile(joinPath(work, "direct-out.jpg"));
    }
    const double direct = bench::nowMs() - t0;

    auto folders = std::make_shared<PluginFolders>(
        PluginFolderSources{[root] { return root; }, [] { return std::string("builtin"); }});
    CodecConfig cfg;
    cfg.folders = folders;
    cfg.clock = systemCodecClock();
    cfg.cacheDir = joinPath(work, "cache-" + std::to_string(GetTickCount64()));
    cfg.workDir = joinPath(work, "out");
    CodecService svc(cfg);
    svc.refresh("");
    t0 = bench::nowMs();
    size_t ok = 0;
    for (int i = 0; i < count; ++i) ok += !svc.thumb(fileOf("c", i), "").empty();
    const double ours = bench::nowMs() - t0;

    t0 = bench::nowMs();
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
    std::printf("  cache files read       %8.1f ms\n  GetCodecThumb (cached) %8.1f ms   ratio %.2f (target <= 1.1)\n", raw,
                cached, cached / raw);
    return 0;
}
