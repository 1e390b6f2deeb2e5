// Hashing through the hash companion (the real program's "--companion hash" child, asked the way
// the page asks it) against the reference tools' times on the same file, measured by
// bench/run_hash.sh in the same run: `openssl dgst` for MD5, SHA-1, SHA-256 and SHA-512, zlib's
// crc32 for CRC-32. The child is started and warmed up first, so the figures are the hashing
// itself. Prints the best of the rounds and the speed ratio (reference time / our time).
//
//   hash_bench.exe TARVOK_EXE FILE ROUNDS algo=referenceMs ...
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "base/text.h"
#include "bench/bench_clock.h"
#include "pluginhost/companion_windows.h"

using namespace tarvok;

int wmain(int argc, wchar_t** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: hash_bench.exe TARVOK_EXE FILE ROUNDS algo=referenceMs ...\n");
        return 2;
    }
    const std::string exe = toUtf8(argv[1]), file = toUtf8(argv[2]);
    const int rounds = std::max(1, _wtoi(argv[3]));
    CompanionHost host(CompanionConfig{exe, nullptr, nullptr, nullptr, std::chrono::minutes(30), std::chrono::minutes(30)});
    auto ask = [&](const std::string& algo) -> double {
        const double t0 = bench::nowMs();
        auto r = host.call("cv.plugin.hash", "hash", nlohmann::json{{"files", {file}}, {"algo", algo}}.dump());
        const double ms = bench::nowMs() - t0;
        if (!r) {
            std::fprintf(stderr, "%s: %s\n", algo.c_str(), r.error().message().c_str());
            return -1;
        }
        auto reply = nlohmann::json::parse(*r);
        if (reply["results"][0].contains("error")) {
            std::fprintf(stderr, "%s: %s\n", algo.c_str(), reply["results"][0]["error"].get<std::string>().c_str());
            return -1;
        }
        return ms;
    };
    ask("crc32");  // starts the child and brings the file into the cache
    double size = 0;
    {
        WIN32_FILE_ATTRIBUTE_DATA d{};
        GetFileAttributesExW(argv[2], GetFileExInfoStandard, &d);
        size = double((uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
    }
    std::printf("%-8s %12s %12s %10s %8s\n", "algo", "ours ms", "ref ms", "ours MB/s", "ratio");
    for (int i = 4; i < argc; ++i) {
        const std::string arg = toUtf8(argv[i]);
        const auto eq = arg.find('=');
        const std::string algo = arg.substr(0, eq);
        const double ref = eq == std::string::npos ? 0 : std::atof(arg.c_str() + eq + 1);
        double best = -1;
        for (int r = 0; r < rounds; ++r) {
            const double ms = ask(algo);
            if (ms >= 0 && (best < 0 || ms < best)) best = ms;
        }
        if (best < 0) return 1;
        std::printf("%-8s %12.0f %12.0f %10.0f %8.2f\n", algo.c_str(), best, ref, size / 1048576.0 / (best / 1000.0),
                    ref > 0 ? ref / best : 0.0);
    }
    return 0;
}
