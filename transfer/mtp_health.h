// What keeps device access from hanging the program: the health guard, which pauses all device
// access for 30 s after three device errors within 10 s, and the folder identifier cache, which
// spares a walk from the device root for folders already resolved. Both live with the device
// owner, each under its own lock, never held across a shell call. The error classification says
// which errors mean that the device is gone or not answering.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarvok {

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr int kHealthErrorsToPause = 3;
inline constexpr std::chrono::seconds kHealthErrorWindow{10};
inline constexpr std::chrono::seconds kHealthPause{30};

class MtpHealth {
public:
    explicit MtpHealth(SteadyNow now);
    // The pause error while device access is paused.
    std::optional<Error> downErr() const;
    // Counts one resolution: success clears the count, a device error counts towards a pause.
    void note(const Error* err);
    void reset();

private:
    SteadyNow now_;
    mutable std::mutex mu_;
    int count_ = 0;
    std::chrono::steady_clock::time_point first_{};
    std::optional<std::chrono::steady_clock::time_point> pauseEnd_;
};

inline constexpr size_t kDirCacheMaxKeys = 512;

// Device folders' absolute identifier lists by key (identifier "|" names joined by NUL). More
// than 512 keys put since it was last emptied empty it again.
class MtpDirCache {
public:
    std::optional<std::string> get(const std::string& key) const;
    void put(const std::string& key, std::string bytes);
    void drop(const std::string& key);
    void clear();
    size_t size() const;

private:
    mutable std::mutex mu_;
    std::map<std::string, std::string> map_;
    size_t puts_ = 0;
};

// The cache key of the folder reached by the first `count` names of a device path.
std::string mtpDirKey(const std::string& id, const std::vector<std::string>& names, size_t count);

// The device is gone (not for the shared cancel error).
bool isDeviceGoneErr(const Error* err);
// The error counts towards a pause: gone, or a device message that is not a missing item or a
// file where a folder was expected.
bool mtpIsDeviceError(const Error* err);

}  // namespace tarvok
