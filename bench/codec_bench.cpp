// Codec thumbnails against the decoder itself: the same fixture decoder (codecfix) run directly
// with runCaptured and GetCodecThumb's path (CodecService::thumb) on N files each of the same
// content (each a fresh decode, new files in each of at most three rounds); then the cached
// thumbnails against reading the cache files (the key of each file and its cache file, as the
// service finds them), and what the host's own work on one decoder output costs. Prints the
// figures, their ratios and, for each, the "bench-result" line that bench/run_all.sh reads.
//
// The two sides take turns file by file, the reference first on even files in even rounds and
// ours first on them in odd ones, so that a change in the machine's load meets both alike; each
// round's sums give a figure the medians of the rounds.
//   codec_bench.exe CODECFIX_EXE WORKDIR [COUNT] [ROUNDS]   (40 files, 5 rounds)
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/child_run_windows.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "bench/bench_clock.h"
#include "pluginhost/codec_service.h"
#include "plugins/plugin_folders.h"
#include "shell/image_decode.h"
#include "shell/image_encode.h"
#include "shell/image_scale.h"

using namespace tarvok;

namespace {

double median(std::vector<double> xs) {
    std::sort(xs.begin(), xs.end());
    const size_t n = xs.size();
    return n == 0 ? 0 : n % 2 ? xs[n / 2] : (xs[n / 2 - 1] + xs[n / 2]) / 2;
}

struct Rounds {
    std::vector<double> ref, ours;
};

// `count` items in `rounds` rounds; in each, item i by both sides (called with the round and i),
// the reference first when i + round is even. Each side's time is the sum of its calls in the
// round.
template <class Ref, class Ours>
Rounds takeTurns(int rounds, int count, Ref&& ref, Ours&& ours) {
    Rounds r;
    for (int round = 0; round < rounds; ++round) {
        double refMs = 0, oursMs = 0;
        for (int i = 0; i < count; ++i) {
            auto timed = [&](auto& f) {
                const double t0 = bench::nowMs();
                f(round, i);
                return bench::nowMs() - t0;
            };
            if ((i + round) % 2 == 0) {
                refMs += timed(ref);
                oursMs += timed(ours);
            } else {
                oursMs += timed(ours);
                refMs += timed(ref);
            }
        }
        r.ref.push_back(refMs);
        r.ours.push_back(oursMs);
    }
    return r;
}

void report(const char* figure, const char* refName, const char* oursName, const Rounds& r, const char* target) {
    const double ref = median(r.ref), ours = median(r.ours);
    std::printf("  %s:\n", figure);
    for (size_t i = 0; i < r.ref.size(); ++i)
        std::printf("    round %zu: %s %8.1f ms   %s %8.1f ms   ratio %.2f\n", i + 1, refName, r.ref[i], oursName,
                    r.ours[i], r.ours[i] / r.ref[i]);
    std::printf("    median of %zu rounds: %s %8.1f ms   %s %8.1f ms   ratio %.2f (target %s)\n", r.ref.size(), refName,
                ref, oursName, ours, ours / ref, target);
    nlohmann::ordered_json line = {{"benchmark", "codec"}, {"figure", figure},     {"ref", ref},
                                   {"ours", ours},         {"unit", "ms"},         {"ratio", ours / ref},
                                   {"target", target},     {"rounds", r.ref.size()},
                                   {"first", "alternating file by file, reference first"}};
    std::printf("bench-result %s\n", line.dump().c_str());
    std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    const std::string exe = toUtf8(argv[1]), work = toUtf8(argv[2]);
    const int count = argc > 3 ? std::stoi(toUtf8(argv[3])) : 40;
    const int rounds = std::max(1, argc > 4 ? std::stoi(toUtf8(argv[4])) : 5);
    const std::string root = joinPath(work, "plugins"), files = joinPath(work, "files");
    (void)createDirs(joinPath(root, "tvk"));
    (void)createDirs(files);
    std::string jexe;
    for (char c : exe) jexe += c == '\\' ? std::string("\\\\") : std::string(1, c);
    (void)writeFileAtomic(joinPath(joinPath(root, "tvk"), "plugin.json"),
                          R"({"id":"tvk","type":"codec","cmd":")" + jexe + R"(","exts":["tvki"]})");
    const std::string content = "TVKI png 1600 1200 30 120 200\n";
    // The fresh decodes need new files each round (a decoded file is in the cache from then on).
    auto fileOf = [&](const std::string& tag, int i) { return joinPath(files, tag + std::to_string(i) + ".tvki"); };
    const int freshRounds = std::min(rounds, 3);
    for (int i = 0; i < count * freshRounds; ++i) {
        (void)writeFileAtomic(fileOf("d", i), content);
        (void)writeFileAtomic(fileOf("c", i), content);
    }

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
    // One of each first, outside the figures (the first decode sets up the system's imaging).
    (void)writeFileAtomic(fileOf("w", 0), content);
    runDirect(fileOf("w", 0));
    size_t answered = !svc.thumb(fileOf("w", 0), "").empty();
    size_t asked = 1;

    std::printf("codec thumbnails: %d files, %d rounds of the fresh decodes, %d of the cached thumbnails\n", count,
                freshRounds, rounds);
    const Rounds fresh = takeTurns(
        freshRounds, count, [&](int round, int i) { runDirect(fileOf("d", round * count + i)); },
        [&](int round, int i) {
            ++asked;
            answered += !svc.thumb(fileOf("c", round * count + i), "").empty();
        });
    report("fresh thumbnails (decoder run directly, GetCodecThumb)", "decoder", "GetCodecThumb", fresh, "<= 1.20");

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
    std::printf("  the host's work on one output: decode %.1f ms, scale %.1f ms, encode %.1f ms, cache write %.1f ms\n",
                decodeMs, scaleMs, encodeMs, writeMs);

    // The cached thumbnails: the files decoded in the first round, each asked 20 times a round.
    constexpr int kRepeats = 20;
    const Rounds cached = takeTurns(
        rounds, count * kRepeats,
        [&](int, int n) {
            auto key = codecCacheKey(fileOf("c", n % count), CodecService::kThumbSide);
            if (key) (void)readFile(joinPath(cfg.cacheDir, *key + ".bin"));
        },
        [&](int, int n) {
            ++asked;
            answered += !svc.thumb(fileOf("c", n % count), "").empty();
        });
    report("cached thumbnails (cache files read, GetCodecThumb)", "cache files read", "GetCodecThumb", cached,
           "<= 1.10");
    // What one cached answer does besides the reference's key and read: its data URL; and the
    // medians of single answers of both sides, taking turns, which leave out the rare slow call.
    {
        double keyMs = 0, readMs = 0, urlMs = 0;
        std::vector<double> refOne, oursOne;
        size_t bytes = 0;
        constexpr int kTimes = 200;
        for (int n = 0; n < kTimes; ++n) {
            double a = bench::nowMs();
            auto key = codecCacheKey(fileOf("c", n % count), CodecService::kThumbSide);
            double b = bench::nowMs();
            auto got = key ? readFile(joinPath(cfg.cacheDir, *key + ".bin")) : Result<std::string>(fail("no key"));
            double c = bench::nowMs();
            if (!got) break;
            bytes = got->size();
            const std::string url = codecDataUrl(codecImageType(*got), *got);
            double d = bench::nowMs();
            keyMs += (b - a) / kTimes, readMs += (c - b) / kTimes, urlMs += (d - c) / kTimes;
            refOne.push_back(c - a);
            ++asked;
            answered += !svc.thumb(fileOf("c", n % count), "").empty();
            oursOne.push_back(bench::nowMs() - d);
        }
        std::printf("  one cached answer: key %.3f ms, cache file read %.3f ms, data URL %.3f ms (of %zu bytes)\n", keyMs,
                    readMs, urlMs, bytes);
        std::printf("  single answers, medians: cache file read %.3f ms, GetCodecThumb %.3f ms\n", median(refOne),
                    median(oursOne));
    }
    // What the refresh of the routes costs its caller, which the calls pay once every 3 s.
    {
        constexpr int kTimes = 20;
        double refreshMs = 0;
        for (int n = 0; n < kTimes; ++n) {
            const double a = bench::nowMs();
            svc.refresh("");
            refreshMs += (bench::nowMs() - a) / kTimes;
        }
        std::printf("  a refresh of the routes (the calls pay one every 3 s): %.3f ms\n", refreshMs);
    }
    std::printf("  %zu of %zu thumbnails answered\n", answered, asked);
    return answered == asked ? 0 : 1;
}
