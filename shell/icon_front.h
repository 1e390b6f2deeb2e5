// The one way to the icon of a path, for the page and for the program's own lists (open-with,
// send-to, New items, the start-up warm-up). Routes device, WebDAV and plug-in-location paths to
// their owners; keeps the memory cache of finished icons; runs ordinary shell extraction one at a
// time (a hung extraction holds the others for at most the lock's bound, after which they go on
// without it); gives network items and class paths an immediate substitute while a background
// extraction runs (four at a time) and keeps their icons across runs; sends non-folder items on
// drives with a seek penalty through the slow-disk detour (a provisional "~" icon at once, one
// background extraction at a time). "netIconReady" {path, size} tells the page that asking again
// gives a better icon.
//
// The files of a type that the shell draws by its type alone share one extraction per size.
//
// The program's root makes one front and hands it to the page's icon methods and to the open-with,
// send-to and New lists, which call `cachedShellIconWait` with a 200 ms wait.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/icon_cache.h"
#include "shell/neticons.h"
#include "shell/slowicon_windows.h"
#include "shell/type_icons_windows.h"

namespace tarvok {

class LocationOwners;

using IconExtractor = std::function<std::string(const std::string& path, int size, const std::function<bool()>& gate)>;

// The front's collaborators; each one left empty takes the real one.
struct IconFrontOptions {
    IconExtractor extract;                                     // extractShellIconOpt
    std::function<std::string(const std::string& ext)> typeIcon;  // fileTypeIconBase64
    std::function<std::string(const std::string& path)> sharedIconType;  // the front's own SharedIconTypes
    std::function<std::string(int id)> stockIcon;              // stockIconBase64 (shell size)
    std::function<std::string(int id, int size)> stockIconLarge;
    std::function<bool(char letter)> isRemoteDrive;            // a network drive letter
    SeekPenaltyQuery seekPenalty;                              // querySeekPenalty
    std::string netIconsFile;                                  // NetIconStore's default place
    std::function<void(const std::string&, const nlohmann::json&)> emit;  // the program's events (empty: none sent)
    std::function<std::chrono::steady_clock::time_point()> clock;         // the batch deadline's clock
    std::chrono::milliseconds lockBound{2000};  // longest wait for the extraction lock
};

// A bare server, a server and share, or a drive letter and colon.
bool isNetworkRoot(const std::string& path);
// The stock substitute of a path: the network drive for class paths and network roots, a document
// for a last element with a dot, else a folder.
std::string stockIconForTarget(const std::string& path, int size,
                               const std::function<std::string(int id, int size)>& stockLarge);

class IconFront : public std::enable_shared_from_this<IconFront> {
public:
    static constexpr int kBatchPositions = 24;
    static constexpr std::chrono::milliseconds kBatchBudget{800};
    static constexpr std::chrono::milliseconds kGetIconWait{200};
    static constexpr std::chrono::milliseconds kNetRootWait{400};
    static constexpr int kNetSlots = 4;

    static std::shared_ptr<IconFront> create(IconFrontOptions options = {});
    ~IconFront();

    // GetIcon: waits up to 200 ms for a slow-disk icon. Device, WebDAV and plug-in-location paths
    // are their owners' in `owners` to answer.
    std::string getIcon(const LocationOwners& owners, const std::string& path, int size, bool isDir);
    std::string getIconWait(const LocationOwners& owners, const std::string& path, int size, bool isDir,
                            std::chrono::milliseconds wait);
    // GetIcons: the first 24 positions within 800 ms, never waiting; every given path is a key.
    nlohmann::json getIcons(const LocationOwners& owners, const std::vector<std::string>& paths, int size,
                            const std::vector<bool>& dirFlags);
    // The cached pipeline for a cleaned local, network or class path.
    std::string cachedShellIconWait(const std::string& path, int size, bool isDir, std::chrono::milliseconds wait);
    // ClearIconCache: the entries dropped from every icon cache.
    size_t clearCaches();
    // The stock folder icon, remembered once non-empty.
    std::string systemFolderIcon();
    bool isNetworkIconTarget(const std::string& path) const;

    // Waits until no background extraction of this front runs (tests and shutdown).
    void waitIdle();
    IconMemoryCache& memory() { return memory_; }
    IconMemoryCache& typeIcons() { return typeIcons_; }
    NetIconStore& netIcons() { return netIcons_; }
    size_t slowInFlight() const { return slowInFlight_.size(); }

private:
    explicit IconFront(IconFrontOptions options);

    std::string networkIcon(const std::string& path, int size, bool isDir);
    std::string slowDiskIcon(const std::string& path, int size, std::chrono::milliseconds wait, bool& provisional);
    std::string ordinaryExtraction(const std::string& path, int size);
    void emitReady(const std::string& path, int size);
    void startBackground(std::function<void()> job);

    IconFrontOptions opt_;
    IconMemoryCache memory_;
    IconMemoryCache typeIcons_;  // type "|" size -> the icon every file of that type shows
    SharedIconTypes sharedTypes_;
    NetIconStore netIcons_;
    RotationalDrives rotational_;
    SlowInFlight slowInFlight_;

    // The extraction lock, with the time its holder took it.
    std::mutex extractMu_;
    std::condition_variable extractCv_;
    bool extracting_ = false;
    std::chrono::steady_clock::time_point extractSince_;

    std::mutex slowSlot_;  // one slow-disk extraction at a time
    std::mutex netSlotsMu_;
    std::condition_variable netSlotsCv_;
    int netSlotsFree_ = kNetSlots;

    std::mutex folderIconMu_;
    std::string folderIcon_;

    std::mutex idleMu_;
    std::condition_variable idleCv_;
    int running_ = 0;
};

}  // namespace tarvok
