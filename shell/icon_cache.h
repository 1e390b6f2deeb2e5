// The memory cache of finished icons, keyed by path "|" size. Only finished icons go in (never a
// provisional or substitute one, never ""). Past 1024 keys the oldest are dropped, leaving the
// newest 768 (by first store; storing a known key again keeps its place). Thread-safe.
#pragma once
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tarvok {

std::string iconCacheKey(const std::string& path, int size);

class IconMemoryCache {
public:
    static constexpr size_t kHighWater = 1024;
    static constexpr size_t kKeep = 768;

    std::optional<std::string> lookup(const std::string& key) const;
    void store(const std::string& key, const std::string& icon);
    size_t clear();  // the number of entries dropped
    size_t size() const;

private:
    mutable std::mutex mu_;
    std::unordered_map<std::string, std::string> map_;
    std::deque<std::string> order_;
};

}  // namespace tarvok
