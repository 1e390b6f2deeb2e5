// Network drives: the current user's connected and remembered mappings, the free letters, and
// mapping and disconnecting a letter. Mapping and disconnecting run in short-lived children of
// the program's own executable ("--map-drive", "--disconnect-drive"), so that a network call that
// hangs in the system (an unreachable server, a credential check that never ends) is abandoned
// after a fixed time instead of blocking the program: the child is killed then.
//
// The map child gets its letter and "-" on its command line and the mapping record (remote
// folder, user, password, reconnect at logon) as one JSON line on its standard input: the password
// is never in an argument, a file, a log or a message.
#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/helper_child_windows.h"
#include "fs/drive.h"
#include "remote/drives_windows.h"

namespace tarvok {

class NetworkProvider;

// The sub-key names of the current user's "Network" key that are one upper-case letter, sorted.
std::string registryMappedLetters();
// Letters "Z" down to "A" whose root has no root directory.
std::vector<std::string> availableDriveLetters();

// A trimmed text that begins with two backslashes, has more after them, whose third character is
// neither "?" nor ".", and that holds no "/".
bool isUNCPath(std::string_view text);
// "\\server\share" of such a text (a deeper folder maps as its share root); empty without both parts.
std::string uncShareRoot(std::string_view text);
// The message of a system error code of the connection call.
std::string mapErrText(unsigned long code);

// The mapping and the disconnection themselves, in the child (or, for a disconnection whose child
// cannot start, in this process), through the given provider.
Status mapNetworkDrive(NetworkProvider& provider, std::string_view letter, std::string_view remote,
                       const std::string& user, const std::string& password, bool persistent);
Status disconnectNetworkDrive(NetworkProvider& provider, std::string_view letter);

// The helper roles "--map-drive <letter> -" (the record on standard input) and
// "--disconnect-drive <letter>", through `provider`: exit code 0 done, 1 failed with one line on
// standard error.
int mapDriveRole(const std::vector<std::string>& args, NetworkProvider& provider);
int disconnectDriveRole(const std::vector<std::string>& args, NetworkProvider& provider);

// The page's network drives: the list, mapping and disconnecting through the children.
class NetworkDrives {
public:
    struct Options {
        std::string exe;        // the program to start as the child; empty: this executable
        JobAssign assignJob;    // the program's kill-on-close job
        std::chrono::milliseconds mapLimit{30'000};
        std::chrono::milliseconds disconnectLimit{25'000};
        // The in-process disconnection when the child cannot be started (the system's provider).
        std::shared_ptr<NetworkProvider> fallback;
        // The probe of one network letter (probeDrive) and how long a listing waits for it.
        DriveProber::Probe probe;
        std::chrono::milliseconds probeWithin{2'000};
        // Told after a letter was mapped or disconnected (the local drives' labels change).
        std::function<void()> drivesChanged;
    };
    explicit NetworkDrives(Options options);

    // Connected and remembered network drives in letter order; never an error.
    std::vector<Drive> list();
    Status map(const std::string& letter, const std::string& remote, const std::string& user,
               const std::string& password, bool persistent);
    Status disconnect(const std::string& letter);
    // The program started as the map and disconnect child from now on (see NetBrowser::setChildExe).
    void setChildExe(std::string exe);

private:
    std::string childExe() const;
    Status changedOnSuccess(Status done) const;
    Options options_;
    mutable std::mutex exeMu_;  // over options_.exe
    DriveProber prober_;  // one probe per letter at a time, also while one hangs
};

}  // namespace tarvok
