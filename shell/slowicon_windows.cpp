/*
 * Decides whether an icon takes the slow route, and tracks the extractions under way. A path is
 * reduced to its drive letter, the letter is looked up among remembered answers, and the storage
 * is queried on a miss. The answers and the key set have separate mutexes, held just for the
 * container access. A key that was added keeps its place until it is removed.
 */
#include "shell/slowicon_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <winioctl.h>

#include <cctype>

#include "base/handles.h"
#include "base/text.h"

namespace tarvok {

SeekPenaltyAnswer querySeekPenalty(char letter) {
    const wchar_t root[] = {wchar_t(letter), L':', L'\\', 0};
    const UINT type = GetDriveTypeW(root);
    if (type != DRIVE_REMOVABLE && type != DRIVE_FIXED) return {};
    const wchar_t volume[] = {L'\\', L'\\', L'.', L'\\', wchar_t(letter), L':', 0};
    // Without a trailing backslash the name opens the volume itself, not its root folder. Zero
    // access rights suffice for this query, so no administrator rights are needed.
    UniqueFile h(CreateFileW(volume, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!h) return {};
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceSeekPenaltyProperty;
    query.QueryType = PropertyStandardQuery;
    DEVICE_SEEK_PENALTY_DESCRIPTOR answer{};
    DWORD got = 0;
    // Nine bytes are two 4-byte header fields plus the one-byte flag; a shorter answer would leave
    // the flag at its initial zero and pass for "no penalty".
    if (!DeviceIoControl(h.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &answer, sizeof answer, &got,
                         nullptr) ||
        got < 9)
        return {};
    return {answer.IncursSeekPenalty != 0, true};
}

bool RotationalDrives::volumeIsRotational(std::string_view drive) {
    std::string_view d = trimView(drive);
    while (!d.empty() && (d.front() == ':' || d.front() == '\\' || d.front() == '/')) d.remove_prefix(1);
    while (!d.empty() && (d.back() == ':' || d.back() == '\\' || d.back() == '/')) d.remove_suffix(1);
    if (d.size() != 1 || !std::isalpha(static_cast<unsigned char>(d[0]))) return false;
    const char letter = char(std::toupper(static_cast<unsigned char>(d[0])));
    {
        std::lock_guard lock(mu_);
        if (auto it = answers_.find(letter); it != answers_.end()) return it->second;
    }
    // Queried without the lock, so a slow drive does not block lookups of other letters; two
    // threads may ask about the same letter at once.
    const SeekPenaltyAnswer a = query_ ? query_(letter) : SeekPenaltyAnswer{};
    if (!a.definite) return false;
    std::lock_guard lock(mu_);
    answers_[letter] = a.penalty;
    return a.penalty;
}

bool RotationalDrives::shouldUseSlowIcon(const std::string& path, bool isDir) {
    if (isDir) return false;
    const std::string_view p = trimView(path);
    // The volume name must be a drive letter and a colon (shares and class paths are no slow path).
    if (p.size() < 2 || p[1] != ':' || !std::isalpha(static_cast<unsigned char>(p[0]))) return false;
    // "C:" and "C:\a" pass; "C:a", relative to the drive's current folder, does not.
    if (p.size() > 2 && p[2] != '\\' && p[2] != '/') return false;
    return volumeIsRotational(p.substr(0, 1));
}

bool SlowInFlight::tryAdd(const std::string& key) {
    std::lock_guard lock(mu_);
    if (keys_.size() >= kMax || keys_.count(key)) return false;
    keys_.insert(key);
    return true;
}

void SlowInFlight::remove(const std::string& key) {
    std::lock_guard lock(mu_);
    keys_.erase(key);
}

size_t SlowInFlight::size() const {
    std::lock_guard lock(mu_);
    return keys_.size();
}

}  // namespace tarvok
