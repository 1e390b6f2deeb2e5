// The page sessions of plug-in pages: the record behind one page token (the plug-in, the folders
// and the paths the page was opened for), and the table of them. A session ends when its page's
// window, overlay or preview closes; one that no request has used for a long time ends by
// itself, and the table holds a bounded number (opening one more ends the least recently used).
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarvok {

struct PluginUISession {
    std::string root;      // the custom plug-in folder the opener passed (blank: the default)
    std::string id;        // the plug-in's id
    std::string dirName;   // the plug-in folder's name: the first segment of the page's address
    std::string cwd, cwd2;
    std::optional<std::vector<std::string>> files;  // the bound paths; none when the opener passed no list
    std::string menu;      // the trimmed key of the menu entry; blank for the main entry
    bool preview = false;  // a preview page: only the reading routes
};

// At most this many paths are bound to a page.
inline constexpr size_t kPluginPageMaxFiles = 4096;

class PluginPageSessions {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    struct Limits {
        size_t sessions = 256;
        std::chrono::milliseconds idle = std::chrono::hours(12);
    };
    // `ended` hears every token that ends (closed, idle or pushed out), outside the table's lock.
    PluginPageSessions(Limits limits, Clock clock, std::function<void(const std::string&)> ended);

    // A new token (32 lower-case hexadecimal characters from the system's random source).
    Result<std::string> open(PluginUISession session);
    // The live session of a token; a use keeps it from ending as idle.
    std::optional<PluginUISession> find(const std::string& token);
    // The most recently used live session of the plug-in folder `dirName` (its pages' own files
    // are requested without the token).
    std::optional<PluginUISession> findFolder(const std::string& dirName);
    // Ends a session; false when the token is not (or no longer) live.
    bool end(const std::string& token);
    size_t size() const;

private:
    struct Entry {
        PluginUISession session;
        std::chrono::steady_clock::time_point lastUse;
    };
    std::vector<std::string> dropIdleLocked(std::chrono::steady_clock::time_point now);
    void notify(const std::vector<std::string>& tokens) const;

    Limits limits_;
    Clock clock_;
    std::function<void(const std::string&)> ended_;
    mutable std::mutex mu_;
    std::map<std::string, Entry> table_;
};

}  // namespace tarvok
