// The page sessions of plug-in pages: the record behind one page token (the plug-in, the folders
// and the paths the page was opened for), and the table of them. A token stays valid until the
// program ends, whatever happens to its page, overlay or window: a page left open for days, or
// one of many opened, keeps working and keeps its unsaved work.
#pragma once
#include <cstddef>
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
};

// At most this many paths are bound to a page.
inline constexpr size_t kPluginPageMaxFiles = 4096;

class PluginPageSessions {
public:
    // A new token (32 lower-case hexadecimal characters from the system's random source).
    Result<std::string> open(PluginUISession session);
    // The session of a token.
    std::optional<PluginUISession> find(const std::string& token);
    // The most recently used session of the plug-in folder `dirName` (its pages' own files are
    // requested without the token).
    std::optional<PluginUISession> findFolder(const std::string& dirName) const;
    // Forgets a token that was never handed to a page (its window could not be opened).
    void discard(const std::string& token);
    size_t size() const;

private:
    mutable std::mutex mu_;
    std::map<std::string, PluginUISession> table_;
    std::map<std::string, std::string> newestOfFolder_;  // plug-in folder name -> token last opened or used
};

}  // namespace tarvok
