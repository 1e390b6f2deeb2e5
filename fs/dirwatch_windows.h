// Folder watching: one watcher per local folder that a visible pane shows. Each
// watcher's task waits for the system's change notifications on its folder
// (item names only: creation, deletion and renaming of files and folders) and
// reports changes to a coalescer that sends "dirChanged" {dir} once its folder
// has been quiet for 200 ms, or at the latest a second after the first change
// that was not reported yet, so a long burst reloads the pane a few times.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_emitter.h"

namespace tarvok {

inline constexpr int kDirWatchQuietMs = 200;
inline constexpr int kDirWatchMaxWaitMs = 1000;

// True only for a drive path ("C:\..." or "C:/..."): UNC, bare drives and virtual paths are not watched.
bool watchableDir(std::string_view path);
// The folder's key: slashes turned into backslashes, trailing backslashes removed, lower-cased.
std::string dirWatchKey(std::string_view path);

// The program's watchers, made by its root; "dirChanged" goes out through `events`. The watcher
// tasks share the table and the coalescer with the owner, so a task that still reports after the
// owner is gone finds them; the owner's end stops every watcher.
class DirWatchers {
public:
    explicit DirWatchers(std::shared_ptr<EventEmitter> events);
    ~DirWatchers();
    DirWatchers(const DirWatchers&) = delete;
    DirWatchers& operator=(const DirWatchers&) = delete;

    // SetWatchedDirs: makes the watched folders the watchable ones among `paths` (trimmed); others
    // are left out silently, as is a folder that cannot be watched.
    void set(const std::vector<std::string>& paths);

    // The keys of the running watchers, sorted.
    std::vector<std::string> keys() const;

private:
    struct Table;
    const std::shared_ptr<Table> table_;
};

}  // namespace tarvok
