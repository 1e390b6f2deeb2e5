/*
 * Formats a millisecond count as hours, minutes and seconds, leaving out leading zero units.
 */
#include "base/duration.h"

#include <cstdint>

namespace tarvok {

std::string formatDuration(std::chrono::milliseconds span) {
    int64_t ms = span.count();
    if (ms == 0) return "0s";
    std::string out;
    if (ms < 0) {
        out = "-";
        ms = -ms;
    }
    if (ms < 1000) return out + std::to_string(ms) + "ms";
    // 3,723,045 ms splits into 1 h, 2 min, 3 s and 45 ms, giving "1h2m3.045s".
    const int64_t hours = ms / 3'600'000;
    const int64_t minutes = ms / 60'000 % 60;
    const int64_t seconds = ms / 1000 % 60;
    const int64_t millis = ms % 1000;
    if (hours) out += std::to_string(hours) + "h";
    if (hours || minutes) out += std::to_string(minutes) + "m";
    out += std::to_string(seconds);
    if (millis) {
        std::string frac = std::to_string(millis);
        // Padding keeps the decimal place: 45 becomes "045", while 500 is trimmed to "5".
        frac.insert(0, 3 - frac.size(), '0');
        while (frac.back() == '0') frac.pop_back();
        out += "." + frac;
    }
    return out + "s";
}

}  // namespace tarvok
