#include "remote/drives_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <winnetwk.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "base/handles.h"
#include "base/own_thread.h"
#include "base/registry_windows.h"
#include "base/text.h"
#include "remote/vollabel_windows.h"
#include "transfer/mtpdev_windows.h"

namespace tarvok {

namespace {

std::wstring rootOf(char letter) { return {static_cast<wchar_t>(letter), L':', L'\\'}; }

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The probe of one letter for the local list: network letters are left out by drive type before
// any volume call, so a dead share never holds up the list.
std::optional<Drive> probeLocalLetter(char letter) {
    if (GetDriveTypeW(rootOf(letter).c_str()) == DRIVE_REMOTE) return std::nullopt;
    auto d = probeDrive(letter);
    if (!d || d->isNetwork) return std::nullopt;
    return d;
}

}  // namespace

// ---- one drive -----------------------------------------------------------------------------

namespace {

// The volume's label, asked through a handle on its root folder: the same answer as
// GetVolumeInformationW gives for the root, without Wine's attempt to read the device itself,
// which prints "Read access denied for device" on standard error at every look where it may not
// (the page looks every 2 s). A drive without media has no root to open, as before.
std::optional<std::wstring> volumeLabelOf(const std::wstring& root) {
    UniqueFile dir(CreateFileW(root.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!dir) return std::nullopt;
    wchar_t label[MAX_PATH + 1] = {};
    if (!GetVolumeInformationByHandleW(dir.get(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0))
        return std::nullopt;
    return std::wstring(label);
}

}  // namespace

std::optional<Drive> probeDrive(char letter) {
    const std::wstring root = rootOf(letter);
    const auto label = volumeLabelOf(root);
    if (!label) return std::nullopt;
    Drive d;
    d.letter = std::string(1, upperAscii(letter));
    d.label = toUtf8(*label);
    ULARGE_INTEGER available{}, total{}, totalFree{};
    if (GetDiskFreeSpaceExW(root.c_str(), &available, &total, &totalFree)) {
        d.totalBytes = static_cast<int64_t>(total.QuadPart);
        d.freeBytes = static_cast<int64_t>(available.QuadPart);
    }
    if (GetDriveTypeW(root.c_str()) == DRIVE_REMOTE) {
        d.isNetwork = true;
        d.unc = networkUNC(letter);
        if (d.unc.empty()) d.unc = registryRemotePath(letter);
    }
    return d;
}

std::string networkUNC(char letter) {
    // The local name in the documented device form, a letter and a colon.
    const wchar_t device[] = {static_cast<wchar_t>(letter), L':', 0};
    wchar_t remote[260] = {};
    DWORD length = 259;
    if (WNetGetConnectionW(device, remote, &length) != NO_ERROR) return {};
    return toUtf8(remote);
}

std::string registryRemotePath(char letter) {
    const std::wstring key = std::wstring(L"Network\\") + static_cast<wchar_t>(letter);
    return regStringOr(regOpen(HKEY_CURRENT_USER, key).get(), L"RemotePath");
}

// ---- the parallel probe --------------------------------------------------------------------

namespace {

// What one `list` call collects. Probes add to it only while it is open.
struct Collection {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Drive> drives;
    int pending = 0;
    bool closed = false;
};

// A running probe of one letter and the lists waiting for its answer. A list that has answered
// drops its collection, so a volume that hangs for hours holds no more than the lists still open.
struct Flight {
    std::vector<std::weak_ptr<Collection>> listeners;
};

}  // namespace

struct DriveProber::State {
    Probe probe;
    std::chrono::milliseconds answerWithin;
    mutable std::mutex mu;  // over `flights`; never held while a collection's lock is taken
    std::map<char, Flight> flights;
};

namespace {

// The flight leaves the table before its answer is handed out, so a list that starts now gets a
// fresh probe of that letter.
void deliver(DriveProber::State& st, char letter, const std::optional<Drive>& answer) {
    std::vector<std::weak_ptr<Collection>> listeners;
    {
        std::lock_guard lock(st.mu);
        auto node = st.flights.extract(letter);
        if (!node.empty()) listeners = std::move(node.mapped().listeners);
    }
    for (const auto& weak : listeners) {
        auto c = weak.lock();
        if (!c) continue;
        std::lock_guard lock(c->mu);
        if (!c->closed && answer) c->drives.push_back(*answer);
        --c->pending;
        c->cv.notify_all();
    }
}

void runFlight(const std::shared_ptr<DriveProber::State>& st, char letter) {
    std::optional<Drive> answer;
    try {
        answer = st->probe(letter);
    } catch (...) {
        answer.reset();
    }
    deliver(*st, letter, answer);
}

}  // namespace

DriveProber::DriveProber(Probe probe, std::chrono::milliseconds answerWithin) : state_(std::make_shared<State>()) {
    state_->probe = std::move(probe);
    state_->answerWithin = answerWithin;
}

DriveProber::~DriveProber() = default;

std::vector<Drive> DriveProber::list() { return list("ABCDEFGHIJKLMNOPQRSTUVWXYZ"); }

std::vector<Drive> DriveProber::list(std::string_view letters) {
    auto collection = std::make_shared<Collection>();
    collection->pending = static_cast<int>(letters.size());
    std::vector<char> toStart;
    {
        std::lock_guard lock(state_->mu);
        for (char letter : letters) {
            auto [it, fresh] = state_->flights.try_emplace(letter);
            auto& listeners = it->second.listeners;
            std::erase_if(listeners, [](const std::weak_ptr<Collection>& w) { return w.expired(); });
            listeners.push_back(collection);
            if (fresh) toStart.push_back(letter);
        }
    }
    for (char letter : toStart) {
        if (!runOnOwnThread([st = state_, letter] { runFlight(st, letter); }))
            deliver(*state_, letter, std::nullopt);  // no thread: the letter is left out this time
    }
    std::vector<Drive> answer;
    {
        std::unique_lock lock(collection->mu);
        collection->cv.wait_for(lock, state_->answerWithin, [&] { return collection->pending == 0; });
        collection->closed = true;
        answer = collection->drives;
    }
    std::sort(answer.begin(), answer.end(), [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
    return answer;
}

size_t DriveProber::probesInFlight() const {
    std::lock_guard lock(state_->mu);
    return state_->flights.size();
}

// ---- the local drives ----------------------------------------------------------------------

LocalDrives::LocalDrives() : prober_(probeLocalLetter) {}

std::vector<Drive> LocalDrives::list() { return prober_.list(); }

std::string LocalDrives::labelFor(std::string_view letter) {
    std::string key(letter);
    if (!key.empty() && key.back() == ':') key.pop_back();
    for (auto& c : key) c = upperAscii(c);

    std::shared_ptr<const std::map<std::string, std::string>> labels;
    {
        std::lock_guard lock(labelsMu_);
        labels = labels_;
    }
    if (!labels) {
        // Built outside the lock: a drive probe can take up to 2 s. Two callers may build at
        // once; the first one stored wins.
        auto built = std::make_shared<std::map<std::string, std::string>>();
        for (const auto& d : list()) (*built)[d.letter] = d.label;
        std::lock_guard lock(labelsMu_);
        if (!labels_) labels_ = std::move(built);
        labels = labels_;
    }
    auto it = labels->find(key);
    return it == labels->end() ? std::string() : it->second;
}

void LocalDrives::labelsChanged() {
    std::lock_guard lock(labelsMu_);
    labels_.reset();
}

std::vector<Drive> GetDrives(LocalDrives& drives, Devices* devices) {
    std::vector<Drive> out = drives.list();
    for (auto& d : mtpDevicesCached(devices)) out.push_back(std::move(d));
    return out;
}

// ---- letters -------------------------------------------------------------------------------

Result<std::string> normalizeDriveLetter(std::string_view text) {
    std::string t = trim(text);
    for (auto& c : t) c = upperAscii(c);
    if (t.size() > 1 && t.ends_with(":\\")) t.resize(t.size() - 2);
    if (!t.empty() && t.back() == ':') t.pop_back();
    if (t.size() != 1 || t[0] < 'A' || t[0] > 'Z') return fail("无效的驱动器盘符：" + std::string(text));
    return t;
}

bool volumeIsRemoteRoot(std::string_view text) {
    if (text.size() != 2 || !isAsciiLetter(text[0]) || text[1] != ':') return false;
    return GetDriveTypeW(rootOf(text[0]).c_str()) == DRIVE_REMOTE;
}

bool labelWritableVolume(std::string_view letter) {
    if (letter.empty()) return false;
    const UINT type = GetDriveTypeW(rootOf(letter[0]).c_str());
    return type != DRIVE_NO_ROOT_DIR && type != DRIVE_REMOTE;
}

}  // namespace tarvok
