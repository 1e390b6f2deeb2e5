// The child side of a companion: the program started with "--companion" and a kind reads
// requests from its standard input, one line each, and answers on its standard output. The one
// kind is "hash" (method "hash": digests of files, with progress notifications). The child ends
// when its input ends, and on its own after more than 120 s without a request line.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvok {

inline constexpr size_t kCompanionMaxRequestLine = size_t(4) << 20;
inline constexpr std::chrono::seconds kCompanionChildIdle{120};

// The loop's surroundings: where lines come from and go to, and its clock.
struct CompanionChildIo {
    // The next line without its end; nullopt when the input ended, failed or a line was too long.
    std::function<std::optional<std::string>()> readLine;
    // Writes one line (the line end is added) and flushes it.
    std::function<void(std::string_view line)> writeLine;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::chrono::milliseconds tick{5000};  // how often the idle end is looked at
};

// The loop of a kind; answers the exit code (2 for a kind it does not serve).
int runCompanionLoop(const std::string& kind, CompanionChildIo io);

// The "--companion" role over the process's standard input and output.
int runCompanionChild(const std::string& kind);

}  // namespace tarvok
