/*
 * Keeps finished icons in a map beside a queue of their keys in order of first store. One mutex
 * guards both, and they have to hold the same keys for trimming to work.
 */
#include "shell/icon_cache.h"

namespace tarvok {

std::string iconCacheKey(const std::string& path, int size) { return path + "|" + std::to_string(size); }

std::optional<std::string> IconMemoryCache::lookup(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
}

void IconMemoryCache::store(const std::string& key, const std::string& icon) {
    if (icon.empty()) return;
    std::lock_guard lock(mu_);
    auto [it, added] = map_.insert_or_assign(key, icon);
    if (added) order_.push_back(key);
    // Trimming goes in bulk: the 1025th key drops 1025 - 768 = 257 of the oldest, so the next trim
    // is 257 new keys away.
    if (order_.size() > kHighWater) {
        const size_t drop = order_.size() - kKeep;
        for (size_t i = 0; i < drop; ++i) {
            map_.erase(order_.front());
            order_.pop_front();
        }
    }
}

size_t IconMemoryCache::clear() {
    std::lock_guard lock(mu_);
    const size_t n = map_.size();
    map_.clear();
    order_.clear();
    return n;
}

size_t IconMemoryCache::size() const {
    std::lock_guard lock(mu_);
    return map_.size();
}

}  // namespace tarvok
