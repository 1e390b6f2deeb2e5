/*
 * Answers icon requests and decides how long each may take. A request is trimmed, passed to its
 * location's owner if it is of such a kind, and otherwise looked up in memory before it goes one
 * of three ways: network target, slow disk or ordinary extraction. The first two extract on
 * background threads and give a substitute when the real icon is not there in time; emitReady then
 * announces the real one. Each background task holds the front alive through shared_from_this, so
 * the object has to be made by create.
 */
#include "shell/icon_front.h"

#include <winsock2.h>
#include <windows.h>

#include <cctype>
#include <future>
#include <thread>

#include "base/diag_windows.h"
#include "base/duration.h"
#include "base/own_thread.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/location_owner.h"
#include "fs/paths.h"
#include "gen/shell_events.h"
#include "shell/shell_windows.h"

namespace tarvok {

namespace {

constexpr char kRecycleBinShellPath[] = "shell:::RecycleBinFolder";
constexpr char kRecycleBinClassPath[] = "::{645FF040-5081-101B-9F08-00AA002F954E}";

std::string withoutTrailingSeparators(std::string p) {
    while (!p.empty() && (p.back() == '\\' || p.back() == '/')) p.pop_back();
    return p;
}

// The text after the last dot of the last path element ("" when it has none).
std::string extensionOf(const std::string& path) {
    const size_t sep = path.find_last_of("\\/");
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return {};
    return path.substr(dot + 1);
}

bool isDriveRoot(const std::string& p) {
    return p.size() == 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
}

bool remoteDriveLetter(char letter) {
    const wchar_t root[] = {wchar_t(letter), L':', L'\\', 0};
    return GetDriveTypeW(root) == DRIVE_REMOTE;
}

}  // namespace

// Goes by the text alone. "\\srv" has no further backslash and "\\srv\share" has one, so both are
// roots; "\\srv\share\docs" has two and is not. A bare "Z:" counts, but "Z:\" does not, hence
// callers trim the end first.
bool isNetworkRoot(const std::string& path) {
    if (path.size() == 2 && path[1] == ':') return true;
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
        size_t more = 0;
        for (size_t i = 2; i < path.size(); ++i) more += path[i] == '\\';
        return more < 2;
    }
    return false;
}

std::string stockIconForTarget(const std::string& path, int size,
                               const std::function<std::string(int id, int size)>& stockLarge) {
    const std::string p = withoutTrailingSeparators(path);
    if (p.starts_with("::{") || isNetworkRoot(p)) return stockLarge(kStockNetworkDrive, size);
    const size_t sep = p.find_last_of("\\/");
    const std::string last = sep == std::string::npos ? p : p.substr(sep + 1);
    return stockLarge(last.find('.') != std::string::npos ? kStockDocument : kStockFolder, size);
}

std::shared_ptr<IconFront> IconFront::create(IconFrontOptions options) {
    return std::shared_ptr<IconFront>(new IconFront(std::move(options)));
}

// Members are initialised in declaration order, so opt_ has to be declared before the two that
// read it here. The callbacks tested in the body get a default when unset, and later code calls
// them without checking.
IconFront::IconFront(IconFrontOptions o)
    : opt_(std::move(o)), netIcons_(opt_.netIconsFile), rotational_(opt_.seekPenalty ? opt_.seekPenalty : querySeekPenalty) {
    if (!opt_.extract) opt_.extract = [](const std::string& p, int s, const std::function<bool()>& g) { return extractShellIconOpt(p, s, g); };
    if (!opt_.typeIcon) opt_.typeIcon = fileTypeIconBase64;
    if (!opt_.sharedIconType) opt_.sharedIconType = [this](const std::string& p) { return sharedTypes_.typeOf(p); };
    if (!opt_.stockIcon) opt_.stockIcon = stockIconBase64;
    if (!opt_.stockIconLarge) opt_.stockIconLarge = stockIconLarge;
    if (!opt_.isRemoteDrive) opt_.isRemoteDrive = remoteDriveLetter;
    if (!opt_.emit) opt_.emit = [](const std::string&, const nlohmann::json&) {};
    if (!opt_.clock) opt_.clock = [] { return std::chrono::steady_clock::now(); };
}

IconFront::~IconFront() { netIcons_.flush(); }

void IconFront::startBackground(std::function<void()> job) {
    {
        std::lock_guard lock(idleMu_);
        // Counted before the thread starts, so a waitIdle straight after this call cannot miss the
        // task.
        ++running_;
    }
    // The task keeps the front alive until it ends.
    runOnOwnThread([self = shared_from_this(), job = std::move(job)] {
        job();
        std::lock_guard lock(self->idleMu_);
        if (--self->running_ == 0) self->idleCv_.notify_all();
    });
}

void IconFront::waitIdle() {
    std::unique_lock lock(idleMu_);
    idleCv_.wait(lock, [this] { return running_ == 0; });
}

void IconFront::emitReady(const std::string& path, int size) {
    opt_.emit(gen::events::netIconReady, nlohmann::json{{"path", path}, {"size", size}});
}

std::string IconFront::getIcon(const LocationOwners& owners, const std::string& path, int size, bool isDir) {
    return getIconWait(owners, path, size, isDir, kGetIconWait);
}

std::string IconFront::getIconWait(const LocationOwners& owners, const std::string& rawPath, int size, bool isDir,
                                   std::chrono::milliseconds wait) {
    std::string path = trim(rawPath);
    if (isMtpPath(path) || isWebDavPath(path) || isExtFsPath(path)) {
        // Their owners answer (and cache) these themselves.
        auto owner = owners.owner(locationKindOf(path));
        if (!owner) return {};
        auto icon = owner->items->icon(path, size, isDir);
        return icon ? *icon : std::string();
    }
    if (iequalsAscii(path, kRecycleBinShellPath)) path = kRecycleBinClassPath;
    if (path.empty()) return {};
    return cachedShellIconWait(path.starts_with("::") ? path : cleanPath(path), size, isDir, wait);
}

nlohmann::json IconFront::getIcons(const LocationOwners& owners, const std::vector<std::string>& paths, int size,
                                   const std::vector<bool>& dirFlags) {
    const auto deadline = opt_.clock() + kBatchBudget;
    nlohmann::json out = nlohmann::json::object();
    for (size_t i = 0; i < paths.size(); ++i) {
        std::string icon;
        // The first path is tried even if the budget is already spent, the others only until the
        // deadline and within kBatchPositions. A path left out still gets an entry, with an empty
        // icon. The wait of zero makes slow disks answer with their placeholder at once.
        const bool inBudget = i == 0 || opt_.clock() <= deadline;
        if (int(i) < kBatchPositions && inBudget && !trimView(paths[i]).empty())
            icon = getIconWait(owners, paths[i], size, i < dirFlags.size() && dirFlags[i], std::chrono::milliseconds(0));
        out[paths[i]] = std::move(icon);
    }
    return out;
}

bool IconFront::isNetworkIconTarget(const std::string& path) const {
    if (path.starts_with("\\\\")) return true;
    // A bare "Z:" is accepted before path[2] is read; "Z:docs", relative to the drive's current
    // folder, is not.
    return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])) &&
           (path.size() == 2 || path[2] == '\\' || path[2] == '/') &&
           opt_.isRemoteDrive(char(std::toupper(static_cast<unsigned char>(path[0]))));
}

// The order of the checks matters: memory first, as it needs no extraction, then network and slow
// disks, so that neither reaches the ordinary extraction below and keeps others waiting for its
// turn.
std::string IconFront::cachedShellIconWait(const std::string& path, int size, bool isDir, std::chrono::milliseconds wait) {
    const std::string key = iconCacheKey(path, size);
    if (auto hit = memory_.lookup(key)) return *hit;
    if (path.starts_with("::{") || isNetworkIconTarget(path)) return networkIcon(path, size, isDir);
    if (rotational_.shouldUseSlowIcon(path, isDir)) {
        bool provisional = false;
        std::string icon = slowDiskIcon(path, size, wait, provisional);
        // A leading "~" tells the caller that this is a placeholder and the real icon may follow.
        return provisional && !icon.empty() ? "~" + icon : icon;
    }
    // A folder may carry an icon of its own whatever its name; a file of a type drawn by its type
    // takes the icon the first file of that type got.
    const std::string type = isDir ? std::string() : opt_.sharedIconType(path);
    if (type.empty()) return ordinaryExtraction(path, size);
    const std::string typeKey = iconCacheKey(type, size);
    if (auto hit = typeIcons_.lookup(typeKey)) return *hit;
    std::string icon = ordinaryExtraction(path, size);
    typeIcons_.store(typeKey, icon);
    return icon;
}

std::string IconFront::ordinaryExtraction(const std::string& path, int size) {
    bool locked = false;
    {
        // One ordinary extraction at a time; a holder that has run longer than the bound is taken
        // for hung, and later requests go on without the lock instead of queueing behind it.
        std::unique_lock lock(extractMu_);
        for (;;) {
            if (!extracting_) {
                extracting_ = true;
                extractSince_ = std::chrono::steady_clock::now();
                locked = true;
                break;
            }
            // Worked out again on each pass, since another request may have taken the turn and
            // reset extractSince_ meanwhile.
            const auto until = extractSince_ + opt_.lockBound;
            if (std::chrono::steady_clock::now() >= until) break;
            extractCv_.wait_until(lock, until);
        }
    }
    if (!locked) propsDiag("icon LOCK-busy " + path + "|" + std::to_string(size));
    const std::string icon = opt_.extract(path, size, [&path] { return !isFreshlyWrittenFile(path); });
    if (isDriveRoot(path)) {
        propsDiag(icon.empty() ? "icon EMPTY " + path + "|" + std::to_string(size)
                               : "icon OK " + path + "|" + std::to_string(size) + " len=" + std::to_string(icon.size()));
    }
    memory_.store(iconCacheKey(path, size), icon);
    // Only the request that took the turn gives it back; one that went on without it would
    // otherwise free it under a holder still running.
    if (locked) {
        std::lock_guard lock(extractMu_);
        extracting_ = false;
        extractCv_.notify_one();
    }
    return icon;
}

std::string IconFront::networkIcon(const std::string& path, int size, bool isDir) {
    const std::string key = iconCacheKey(path, size);
    netIcons_.loadOnce();
    if (auto icon = netIcons_.take(key, path)) {
        memory_.store(key, *icon);
        return *icon;
    }
    // The trim lets "Z:\" count as a root. Roots are worth a short wait further down; anything
    // below them is answered without waiting for an extraction.
    const bool inner = !path.starts_with("::{") && !isNetworkRoot(withoutTrailingSeparators(path));
    auto startExtraction = [this, path, size, key](std::shared_ptr<std::promise<std::string>> result) {
        startBackground([this, path, size, key, result] {
            const auto started = std::chrono::steady_clock::now();
            {
                // netSlotsFree_ works as a counting semaphore: it limits how many network
                // extractions run at once, and the rest wait here on their own threads.
                std::unique_lock lock(netSlotsMu_);
                netSlotsCv_.wait(lock, [this] { return netSlotsFree_ > 0; });
                --netSlotsFree_;
            }
            // Extracted at 256 whatever size was asked for, while the key still carries the
            // requested size.
            const std::string icon = opt_.extract(path, 256, {});
            {
                std::lock_guard lock(netSlotsMu_);
                ++netSlotsFree_;
            }
            netSlotsCv_.notify_one();
            // This comes before the event and the promise, so whoever reacts to either finds the
            // result already handed to netIcons_.
            netIcons_.finish(key, path, icon);
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            // The log rounds to the nearest 100 ms: 1234 becomes 1200 and 1250 becomes 1300.
            propsDiag("netIcon done " + path + " len=" + std::to_string(icon.size()) +
                      " elapsed=" + formatDuration(std::chrono::milliseconds((took.count() + 50) / 100 * 100)));
            if (!icon.empty()) emitReady(path, size);
            if (result) result->set_value(icon);  // never blocks: a one-place hand-over
        });
    };
    if (inner && isDir) return opt_.stockIcon(kStockFolder);
    if (inner) {
        std::string typeIcon = opt_.typeIcon(extensionOf(path));
        // Files without a type icon (no extension) get their better icon the same way; until it
        // is ready they show the substitute of their shape.
        if (netIcons_.markInFlight(key)) startExtraction(nullptr);
        if (!typeIcon.empty()) return typeIcon;
        return stockIconForTarget(path, size, opt_.stockIconLarge);
    }
    // Only the request that sets the mark starts an extraction and waits; others meanwhile get the
    // substitute at once. If the wait runs out, the task goes on and hands its result to netIcons_
    // for later requests.
    if (netIcons_.markInFlight(key)) {
        auto result = std::make_shared<std::promise<std::string>>();
        auto future = result->get_future();
        startExtraction(result);
        if (future.wait_for(kNetRootWait) == std::future_status::ready) {
            std::string icon = future.get();
            if (!icon.empty()) {
                memory_.store(key, icon);
                return icon;
            }
        } else {
            propsDiag("icon NET-slow " + path + "|" + std::to_string(size) + " >" + formatDuration(kNetRootWait));
        }
    }
    return stockIconForTarget(path, size, opt_.stockIconLarge);
}

std::string IconFront::slowDiskIcon(const std::string& path, int size, std::chrono::milliseconds wait, bool& provisional) {
    const std::string key = iconCacheKey(path, size);
    std::string placeholder = opt_.typeIcon(extensionOf(path));
    if (placeholder.empty()) placeholder = opt_.stockIcon(kStockDocument);
    provisional = true;
    // A second request for the same key does not wait; it gets the placeholder while the first
    // one's task runs.
    if (!slowInFlight_.tryAdd(key)) return placeholder;
    auto result = std::make_shared<std::promise<std::string>>();
    auto future = result->get_future();
    startBackground([this, path, size, key, placeholder, result] {
        std::string icon;
        {
            // Parallel reads would make a rotating disk seek back and forth, so the tasks take
            // turns.
            std::lock_guard slot(slowSlot_);
            icon = opt_.extract(path, size, [&path] { return !isFreshlyWrittenFile(path); });
        }
        slowInFlight_.remove(key);
        if (!icon.empty()) {
            memory_.store(key, icon);
            // No event when the real icon equals the placeholder, as the page was already given
            // that picture.
            if (icon != placeholder) emitReady(path, size);
        }
        result->set_value(icon);
    });
    // A wait of zero skips this. Dropping the future does not block, as it comes from a promise
    // and not from std::async; the task finishes by itself.
    if (wait.count() > 0 && future.wait_for(wait) == std::future_status::ready) {
        std::string icon = future.get();
        if (!icon.empty()) {
            provisional = false;
            return icon;
        }
    }
    return placeholder;
}

size_t IconFront::clearCaches() {
    size_t n = memory_.clear();
    n += typeIcons_.clear();
    sharedTypes_.forget();  // a changed association counts again
    n += netIcons_.clear();
    return n;
}

std::string IconFront::systemFolderIcon() {
    // Held during the request too, so concurrent first calls do not all ask the system. An empty
    // answer is not kept, and the next call asks again.
    std::lock_guard lock(folderIconMu_);
    if (folderIcon_.empty()) folderIcon_ = opt_.stockIcon(kStockFolder);
    return folderIcon_;
}

}  // namespace tarvok
