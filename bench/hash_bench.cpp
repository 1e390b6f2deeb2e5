// Hashing through the hash companion: the real program's "--companion hash" child, started and
// asked the way the page asks it. The child is started on a small warm-up file first, so the
// figure is the hashing of the file itself (request to reply). bench/run_hash.sh runs it in
// turns with the reference tools and prints the ratios.
//
//   hash_bench.exe TARVOK_EXE WARMUP_FILE FILE ALGO...   prints "ALGO MILLISECONDS" per algorithm
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "base/text.h"
#include "bench/bench_clock.h"
#include "pluginhost/companion_windows.h"

using namespace tarvok;

int wmain(int argc, wchar_t** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: hash_bench.exe TARVOK_EXE WARMUP_FILE FILE ALGO...\n");
        return 2;
    }
    const std::string exe = toUtf8(argv[1]), warmup = toUtf8(argv[2]), file = toUtf8(argv[3]);
    CompanionHost host(CompanionConfig{exe, nullptr, nullptr, nullptr, std::chrono::minutes(30), std::chrono::minutes(30)});
    auto ask = [&](const std::string& path, const std::string& algo) -> double {
        const double t0 = bench::nowMs();
        auto r = host.call("cv.plugin.hash", "hash", nlohmann::json{{"files", {path}}, {"algo", algo}}.dump());
        const double ms = bench::nowMs() - t0;
        if (!r) {
            std::fprintf(stderr, "%s: %s\n", algo.c_str(), r.error().message().c_str());
            return -1;
        }
        const auto item = nlohmann::json::parse(*r)["results"][0];
        if (item.contains("error")) {
            std::fprintf(stderr, "%s: %s\n", algo.c_str(), item["error"].get<std::string>().c_str());
            return -1;
        }
        return ms;
    };
    if (ask(warmup, "crc32") < 0) return 1;
    for (int i = 4; i < argc; ++i) {
        const std::string algo = toUtf8(argv[i]);
        const double ms = ask(file, algo);
        if (ms < 0) return 1;
        std::printf("%s %.1f\n", algo.c_str(), ms);
    }
    return 0;
}
