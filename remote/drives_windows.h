// The drive list and the letter-to-label cache. The page polls `GetDrives`
// every 2 s: local volumes (probed all at once, answered after 2 s at the
// latest) followed by the connected portable devices. Portable devices appear
// in the same list with `isDevice` set and their device root in `path`.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fs/drive.h"

namespace tarvok {

class Devices;

// One drive letter's record, or none when its volume cannot be read (empty card readers, drives
// without media and unformatted volumes are no drives).
std::optional<Drive> probeDrive(char letter);
// Remote path of a connected network drive (the system's network connection), or empty.
std::string networkUNC(char letter);
// The "RemotePath" value of the current user's "Network\<letter>" key, or empty.
std::string registryRemotePath(char letter);

// Probes the 26 letters in parallel and answers what came within the time limit.
//
// A volume that hangs inside the system keeps its probe thread blocked for as long as it hangs.
// So that polls every 2 s do not pile up one blocked thread per poll, a letter has at most one
// probe in flight: a list that finds a probe of that letter still running waits for the same
// probe's answer (within its own time limit) instead of starting another. Late answers go only
// into lists that are still open.
class DriveProber {
public:
    // The work for one letter: the drive to list, or none to leave it out.
    using Probe = std::function<std::optional<Drive>(char letter)>;

    explicit DriveProber(Probe probe, std::chrono::milliseconds answerWithin = std::chrono::milliseconds(2000));
    ~DriveProber();
    DriveProber(const DriveProber&) = delete;
    DriveProber& operator=(const DriveProber&) = delete;

    // The drives that answered in time, sorted by letter: of all 26 letters, or of the upper-case
    // letters given.
    std::vector<Drive> list();
    std::vector<Drive> list(std::string_view letters);
    // Letters whose probe is running right now.
    size_t probesInFlight() const;

    struct State;  // defined with the probe threads

private:
    std::shared_ptr<State> state_;  // shared with the probe threads, which may outlive the prober
};

// The local drives of this machine as the page lists them and as the file system names them: the
// probes of their letters and the letter-to-label cache, made once by the program's root.
class LocalDrives {
public:
    LocalDrives();
    LocalDrives(const LocalDrives&) = delete;
    LocalDrives& operator=(const LocalDrives&) = delete;

    // The local, non-network drives that answered within 2 s, sorted by letter (network letters
    // are sorted out by drive type before any volume call).
    std::vector<Drive> list();
    // The volume label of a local drive letter (with or without ":") from the label cache, built
    // on first use; empty for a letter that is no local drive or has no label.
    std::string labelFor(std::string_view letter);
    // Drops the label cache (a label or a mapping changed); the next `labelFor` builds it again.
    void labelsChanged();

private:
    DriveProber prober_;
    std::mutex labelsMu_;
    std::shared_ptr<const std::map<std::string, std::string>> labels_;  // absent until first use
};

// Page method: the local drives, then the portable devices connected to `devices` (none: no
// devices); never an error.
std::vector<Drive> GetDrives(LocalDrives& drives, Devices* devices);

// One upper-case letter from "c", "C:", " c:\ " and the like, or "无效的驱动器盘符：%s".
Result<std::string> normalizeDriveLetter(std::string_view text);
// True only for a letter (either case) and a colon whose root has the drive type remote.
bool volumeIsRemoteRoot(std::string_view text);
// True unless the letter's root has no root directory or is a remote drive.
bool labelWritableVolume(std::string_view letter);

}  // namespace tarvok
