// Time spans as log lines and messages write them: whole units with at most
// millisecond precision, e.g. "250ms", "1.234s", "25s", "3m0s", "1h0m0s".
#pragma once
#include <chrono>
#include <string>

namespace tarvok {

std::string formatDuration(std::chrono::milliseconds span);

}  // namespace tarvok
