/*
 * Watches a set of folders and tells the page when names in them change. DirWatchers::set compares
 * the wanted folders with the running watchers, stops those no longer wanted and starts one thread
 * for each new one. Each thread waits in Table::loop and passes changes to the coalescer, whose
 * callback emits the event. Threads share the Table, so it outlives DirWatchers while one is still
 * ending. The lock order is setMu, then watchMu.
 */
#include "fs/dirwatch_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/handles.h"
#include "base/own_thread.h"
#include "base/text.h"
#include "fs/change_coalescer.h"
#include "gen/fs_events.h"

namespace tarvok {

namespace {

struct DirWatcher {
    std::string path;  // as the page sent it, trimmed
    UniqueChangeNotification change;
    UniqueHandle stop;  // manual reset
};

// Watches the folder itself, not its sub-folders, and only for entries created, removed or
// renamed; a file that merely changes its content gives no signal. Returns null when the folder
// cannot be watched or the stop event cannot be made.
std::shared_ptr<DirWatcher> dirWatchStart(const std::string& path) {
    auto w = std::make_shared<DirWatcher>();
    w->path = path;
    const HANDLE h = FindFirstChangeNotificationW(toWide(path).c_str(), FALSE,
                                                  FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME);
    if (h == INVALID_HANDLE_VALUE || !h) return nullptr;
    w->change.reset(h);
    w->stop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!w->stop) return nullptr;
    return w;
}

}  // namespace

struct DirWatchers::Table {
    explicit Table(std::shared_ptr<EventEmitter> events)
        : coalescer(std::chrono::milliseconds(kDirWatchQuietMs), std::chrono::milliseconds(kDirWatchMaxWaitMs),
                    [events = std::move(events)](const std::string&, const std::string& dir) {
                        if (events) events->emit(gen::events::dirChanged, {{"dir", dir}});
                    }) {}

    std::mutex setMu;            // serialises set calls, so that a late start never revives a dropped folder
    mutable std::mutex watchMu;  // guards `watchers`; events are sent outside it
    std::map<std::string, std::shared_ptr<DirWatcher>> watchers;
    ChangeCoalescer coalescer;

    // One watcher's task: reports every change until stopped or its folder goes.
    static void loop(const std::shared_ptr<Table>& table, std::string key, std::shared_ptr<DirWatcher> w) {
        const HANDLE handles[2] = {w->change.get(), w->stop.get()};
        for (;;) {
            const DWORD r = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
            if (r != WAIT_OBJECT_0) break;
            // Re-armed before the change is noted, so that a change arriving meanwhile signals the
            // handle again. Failure ends the watcher.
            if (!FindNextChangeNotification(w->change.get())) break;
            table->coalescer.note(key, w->path);
        }
        std::lock_guard lock(table->watchMu);
        // set may already have dropped this watcher and put a new one under the same key;
        // comparing the pointers keeps the old thread from removing its successor.
        if (auto it = table->watchers.find(key); it != table->watchers.end() && it->second == w) table->watchers.erase(it);
    }
};

DirWatchers::DirWatchers(std::shared_ptr<EventEmitter> events) : table_(std::make_shared<Table>(std::move(events))) {}

// Signals every watcher to stop but does not wait for the threads.
DirWatchers::~DirWatchers() { set({}); }

// Accepts full drive paths only: "C:\" and "D:/x" pass, while "C:", network paths, URLs and shell
// names do not.
bool watchableDir(std::string_view p) {
    if (p.empty() || p.find("://") != std::string_view::npos) return false;
    if (p.starts_with("::{") || p.starts_with("\\\\")) return false;
    return p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
}

std::string dirWatchKey(std::string_view path) {
    std::wstring w = toWide(path);
    std::replace(w.begin(), w.end(), L'/', L'\\');
    while (!w.empty() && w.back() == L'\\') w.pop_back();
    if (!w.empty()) CharLowerBuffW(w.data(), static_cast<DWORD>(w.size()));
    return toUtf8(w);
}

void DirWatchers::set(const std::vector<std::string>& paths) {
    Table& table = *table_;
    std::lock_guard serial(table.setMu);
    std::map<std::string, std::string> wanted;
    for (const auto& raw : paths) {
        std::string p = trim(raw);
        // Of two spellings with one key the later wins, but a watcher that already runs keeps the
        // spelling it started with.
        if (watchableDir(p)) wanted[dirWatchKey(p)] = std::move(p);
    }
    std::vector<std::pair<std::string, std::string>> missing;
    {
        std::lock_guard lock(table.watchMu);
        for (auto it = table.watchers.begin(); it != table.watchers.end();) {
            if (wanted.contains(it->first)) {
                ++it;
                continue;
            }
            // The thread has its own reference to the watcher, so the handles it waits on stay
            // open after the entry is erased.
            SetEvent(it->second->stop.get());
            table.coalescer.cancel(it->first);
            it = table.watchers.erase(it);
        }
        for (auto& [key, path] : wanted)
            if (!table.watchers.contains(key)) missing.emplace_back(key, path);
    }
    // Watches start outside the lock: opening a slow folder must not hold up the other callers.
    for (auto& [key, path] : missing) {
        auto w = dirWatchStart(path);
        // A folder that could not be watched gets no entry, so the next set that names it tries
        // again.
        if (!w) continue;
        {
            std::lock_guard lock(table.watchMu);
            // Entered before the thread starts: a loop that ended at once would otherwise find
            // nothing to erase, and a dead entry would then block later starts.
            table.watchers.emplace(key, w);
        }
        runOnOwnThread([table = table_, key, w] { Table::loop(table, key, w); });
    }
}

// Returns the lower-case comparison keys, not the paths as the page sent them.
std::vector<std::string> DirWatchers::keys() const {
    std::lock_guard lock(table_->watchMu);
    std::vector<std::string> keys;
    for (const auto& [key, w] : table_->watchers) keys.push_back(key);
    return keys;
}

}  // namespace tarvok
