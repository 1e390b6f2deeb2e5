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
#include "fs/event_sink.h"
#include "gen/fs_events.h"

namespace tarvok {

namespace {

struct DirWatcher {
    std::string path;  // as the page sent it, trimmed
    UniqueChangeNotification change;
    UniqueHandle stop;  // manual reset
};

// Never destroyed: watcher tasks may still report while the process ends.
ChangeCoalescer& coalescer() {
    static auto* c = new ChangeCoalescer(std::chrono::milliseconds(kDirWatchQuietMs), std::chrono::milliseconds(kDirWatchMaxWaitMs),
                                         [](const std::string&, const std::string& dir) { sendEvent(gen::events::dirChanged, {{"dir", dir}}); });
    return *c;
}

// The watch table and its locks are never destroyed either: a page call of SetWatchedDirs still
// running while the process ends would otherwise lock a destroyed mutex (std::terminate).
struct WatchTable {
    std::mutex setMu;    // serialises SetWatchedDirs calls, so that a late start never revives a dropped folder
    std::mutex watchMu;  // guards `watchers`; events are sent outside it
    std::map<std::string, std::shared_ptr<DirWatcher>> watchers;
};
WatchTable& watchTable() {
    static auto* t = new WatchTable;
    return *t;
}

void loop(std::string key, std::shared_ptr<DirWatcher> w) {
    const HANDLE handles[2] = {w->change.get(), w->stop.get()};
    for (;;) {
        const DWORD r = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (r != WAIT_OBJECT_0) break;
        if (!FindNextChangeNotification(w->change.get())) break;
        coalescer().note(key, w->path);
    }
    std::lock_guard lock(watchTable().watchMu);
    if (auto it = watchTable().watchers.find(key); it != watchTable().watchers.end() && it->second == w) watchTable().watchers.erase(it);
}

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

void SetWatchedDirs(const std::vector<std::string>& paths) {
    std::lock_guard serial(watchTable().setMu);
    std::map<std::string, std::string> wanted;
    for (const auto& raw : paths) {
        std::string p = trim(raw);
        if (watchableDir(p)) wanted[dirWatchKey(p)] = std::move(p);
    }
    std::vector<std::pair<std::string, std::string>> missing;
    {
        std::lock_guard lock(watchTable().watchMu);
        for (auto it = watchTable().watchers.begin(); it != watchTable().watchers.end();) {
            if (wanted.contains(it->first)) {
                ++it;
                continue;
            }
            SetEvent(it->second->stop.get());
            coalescer().cancel(it->first);
            it = watchTable().watchers.erase(it);
        }
        for (auto& [key, path] : wanted)
            if (!watchTable().watchers.contains(key)) missing.emplace_back(key, path);
    }
    // Watches start outside the lock: opening a slow folder must not hold up the other callers.
    for (auto& [key, path] : missing) {
        auto w = dirWatchStart(path);
        if (!w) continue;
        {
            std::lock_guard lock(watchTable().watchMu);
            watchTable().watchers.emplace(key, w);
        }
        runOnOwnThread([key, w] { loop(key, w); });
    }
}

std::vector<std::string> watchedDirKeys() {
    std::lock_guard lock(watchTable().watchMu);
    std::vector<std::string> keys;
    for (const auto& [key, w] : watchTable().watchers) keys.push_back(key);
    return keys;
}

}  // namespace tarvok
