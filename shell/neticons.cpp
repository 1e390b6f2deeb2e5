/*
 * Keeps extracted icons in memory and saves them to a JSON file from a short-lived timer thread. A
 * caller marks a key in flight, extracts the icon elsewhere and reports it through finish, which
 * stores it and arms the timer; take then hands it out. loadOnce has to run before the first take
 * or save, because nothing else reads the file and a save writes only what memory holds.
 */
#include "shell/neticons.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/paths.h"

namespace tarvok {

namespace {
int64_t systemUnixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
}  // namespace

std::string NetIconStore::defaultFile() {
    auto config = userConfigDir();
    if (!config || config->empty()) return {};
    return joinPath(joinPath(joinPath(*config, "Tarvok"), "netcache"), "neticons.json");
}

NetIconStore::NetIconStore(std::string file, std::function<int64_t()> unixNow)
    : file_(file.empty() ? defaultFile() : std::move(file)), now_(unixNow ? std::move(unixNow) : systemUnixNow) {}

NetIconStore::~NetIconStore() {
    {
        std::lock_guard lock(saveMu_);
        // Stopping prevents new timers, and the flush flag ends a running wait early, so the join
        // lasts no longer than the write itself.
        stopping_ = true;
        flushNow_ = true;
    }
    saveCv_.notify_all();
    if (timer_.joinable()) timer_.join();
}

void NetIconStore::loadOnce() {
    {
        std::lock_guard lock(mu_);
        if (loaded_) return;
        // Set before the read so that the file is read without holding the lock; a concurrent
        // caller returns at once, possibly before the icons are in.
        loaded_ = true;
    }
    if (file_.empty()) return;
    auto text = readFile(file_);
    if (!text) return;
    nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
    if (!doc.is_object() || !doc.contains("items") || !doc["items"].is_array()) return;
    const int64_t oldest = now_() - kMaxAgeSeconds;
    std::lock_guard lock(mu_);
    for (const auto& item : doc["items"]) {
        if (!item.is_object()) continue;
        const auto path = item.value("path", std::string());
        const auto b64 = item.value("b64", std::string());
        const auto ts = item.contains("ts") && item["ts"].is_number_integer() ? item["ts"].get<int64_t>() : int64_t(0);
        // A path already kept wins over the file's entry, so an icon finished during the read
        // isn't replaced by an older one. A missing or non-integer time counts as 0 and is dropped
        // as too old.
        if (path.empty() || b64.empty() || ts < oldest || kept_.count(path)) continue;
        kept_[path] = b64;
        saved_.push_back(path);
        stamps_[path] = ts;
    }
}

std::optional<std::string> NetIconStore::take(const std::string& key, const std::string& path) {
    std::lock_guard lock(mu_);
    // The pending icon is handed out once; later calls with the same path are served from a copy
    // of the kept one.
    if (auto it = pending_.find(key); it != pending_.end()) {
        std::string icon = std::move(it->second);
        pending_.erase(it);
        return icon;
    }
    if (auto it = kept_.find(path); it != kept_.end()) return it->second;
    return std::nullopt;
}

bool NetIconStore::markInFlight(const std::string& key) {
    std::lock_guard lock(mu_);
    // Test and mark are one step under the lock, so of two callers with the same key only one gets
    // true.
    return inFlight_.insert(key).second;
}

bool NetIconStore::inFlight(const std::string& key) const {
    std::lock_guard lock(mu_);
    return inFlight_.count(key) > 0;
}

void NetIconStore::finish(const std::string& key, const std::string& path, const std::string& icon) {
    {
        std::lock_guard lock(mu_);
        inFlight_.erase(key);
        // A failed extraction leaves only the mark removed, so the key can be tried again.
        if (icon.empty()) return;
        kept_[path] = icon;
        pending_[key] = icon;
        if (std::find(saved_.begin(), saved_.end(), path) == saved_.end()) saved_.push_back(path);
    }
    requestSave();  // after the store lock is released
}

size_t NetIconStore::clear() {
    std::lock_guard lock(mu_);
    const size_t n = pending_.size() + kept_.size();
    // saved_ still lists the paths; the next save skips those that have no kept icon.
    pending_.clear();
    kept_.clear();
    return n;
}

void NetIconStore::requestSave() {
    std::lock_guard lock(saveMu_);
    dirty_ = true;
    if (timerArmed_ || stopping_) return;
    timerArmed_ = true;
    // Joining under the save lock can't deadlock: a disarmed timer has at most saveNow left to
    // run, which takes only the store lock.
    if (timer_.joinable()) timer_.join();  // the previous timer has ended (it disarmed itself)
    timer_ = std::thread([this] { timerLoop(); });
}

void NetIconStore::timerLoop() {
    std::unique_lock lock(saveMu_);
    saveCv_.wait_for(lock, std::chrono::seconds(2), [this] { return flushNow_; });
    // Uses up a flush request, yet leaves the flag set during shutdown.
    flushNow_ = stopping_;
    timerArmed_ = false;
    if (!dirty_) return;
    // Cleared before the write, so a change arriving meanwhile arms a new timer and gets its own
    // save.
    dirty_ = false;
    lock.unlock();
    saveNow();
}

void NetIconStore::flush() {
    std::thread timer;
    {
        std::lock_guard lock(saveMu_);
        if (!timerArmed_) return;
        flushNow_ = true;
        // Moved out so that the join happens without the save lock, which the timer needs to wake
        // up.
        timer = std::move(timer_);
    }
    saveCv_.notify_all();
    if (timer.joinable()) timer.join();
}

void NetIconStore::saveNow() {
    nlohmann::json items = nlohmann::json::array();
    {
        std::lock_guard lock(mu_);
        // The oldest paths leave first: with 70 listed, the first 6 go.
        while (saved_.size() > kMaxSaved) {
            const std::string path = saved_.front();
            saved_.pop_front();
            kept_.erase(path);
            stamps_.erase(path);
        }
        const int64_t now = now_();
        std::deque<std::string> still;
        for (const auto& path : saved_) {
            auto st = stamps_.find(path);
            // A path without a stamp is dated now, at its first save; a loaded one keeps the time
            // from the file.
            const int64_t ts = st != stamps_.end() ? st->second : (stamps_[path] = now);
            if (ts < now - kMaxAgeSeconds) {
                kept_.erase(path);
                stamps_.erase(path);
            }
            auto it = kept_.find(path);
            if (it == kept_.end()) continue;
            still.push_back(path);
            items.push_back({{"path", path}, {"b64", it->second}, {"ts", ts}});
        }
        // The list is rebuilt from what was written, and the lock ends here so that callers don't
        // wait for the disk.
        saved_ = std::move(still);
    }
    if (file_.empty()) return;
    // The one writer of documents: "<name>.tmp" first, then moved over the file. Failures end the
    // save silently.
    (void)writeFileAtomic(file_, nlohmann::json{{"items", items}}.dump());
}

}  // namespace tarvok
