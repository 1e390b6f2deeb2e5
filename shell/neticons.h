// The icons of network items and class paths that background extractions produced: the keys
// whose extraction runs, the icons not yet handed out (by cache key), and the icons kept across
// runs (by path) in "neticons.json" {items: [{path, b64, ts}]}: read once at the first use,
// entries older than 7 days skipped, at most 64 kept (the newest), written 2 seconds after a
// change (several changes share one write), through a temporary file renamed over it.
// Thread-safe: the store lock guards the maps; the save lock guards the save timer and is taken
// before the store lock, never under it.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

namespace tarvok {

class NetIconStore {
public:
    static constexpr size_t kMaxSaved = 64;
    static constexpr int64_t kMaxAgeSeconds = 7 * 24 * 3600;

    // `file` is the icon file's path; empty: the default place under the user's configuration
    // folder ("Tarvok\netcache\neticons.json"), nothing kept when there is none.
    explicit NetIconStore(std::string file = {}, std::function<int64_t()> unixNow = {});
    ~NetIconStore();  // writes a pending save at once
    NetIconStore(const NetIconStore&) = delete;
    NetIconStore& operator=(const NetIconStore&) = delete;

    // Reads the file the first time; later calls do nothing.
    void loadOnce();
    // A pending icon for the key (removed from the pending map), else the kept icon of the path.
    std::optional<std::string> take(const std::string& key, const std::string& path);
    // Marks the key in flight; false when it already was.
    bool markInFlight(const std::string& key);
    // The end of a background extraction: unmarks the key; a non-empty icon becomes pending and
    // kept (and a save is requested).
    void finish(const std::string& key, const std::string& path, const std::string& icon);
    // Empties the pending and kept maps; the number of entries they held.
    size_t clear();
    // Writes a requested save now instead of at its timer (for shutdown and tests).
    void flush();
    bool inFlight(const std::string& key) const;
    static std::string defaultFile();
    const std::string& file() const { return file_; }

private:
    void requestSave();
    void saveNow();
    void timerLoop();

    std::string file_;
    std::function<int64_t()> now_;

    mutable std::mutex mu_;  // the store lock
    bool loaded_ = false;
    std::set<std::string> inFlight_;
    std::unordered_map<std::string, std::string> pending_;
    std::unordered_map<std::string, std::string> kept_;
    std::deque<std::string> saved_;
    std::unordered_map<std::string, int64_t> stamps_;

    std::mutex saveMu_;  // the save lock
    std::condition_variable saveCv_;
    bool dirty_ = false;
    bool timerArmed_ = false;
    bool flushNow_ = false;
    bool stopping_ = false;
    std::thread timer_;
};

}  // namespace tarvok
