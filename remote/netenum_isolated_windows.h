// Network browsing for the page: the Network folder's entries and a server's shares, each
// enumeration in an "--netenum-child" child that is killed after 150 s or on the user's cancel,
// and every page-facing call given up after 20 s. The shell's computer list is kept in memory and
// refreshed in the background, one refresh at a time; a changed list is announced (the page's
// "netDevicesReady").
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/helper_child_windows.h"
#include "remote/network_place.h"

namespace tarvok {

class NetBrowser : public std::enable_shared_from_this<NetBrowser> {
public:
    struct Options {
        std::string exe;      // the program to start as the child; empty: this executable
        JobAssign assignJob;  // the program's kill-on-close job
        std::chrono::milliseconds childLimit{150'000};
        std::chrono::milliseconds browseLimit{20'000};
        // The LAN scan's hosts (LanHostCache::hosts); empty: none.
        std::function<std::vector<NetworkPlace>()> lanHosts;
        // Told (without a lock held) when the shell's computer list has changed.
        std::function<void()> computersChanged;
        // The enumerations in this process, for a child that cannot be started; empty: the
        // shell's Network folder and the system's network provider.
        std::function<std::vector<NetworkPlace>()> computersInProcess;
        std::function<std::vector<NetworkPlace>(const std::string& server)> sharesInProcess;
    };
    static std::shared_ptr<NetBrowser> create(Options options);

    // Page methods: the shell's computers, and a server's disk shares, within the browse limit
    // ("网络枚举超时") unless cancelled ("网络枚举已取消").
    Result<std::vector<NetworkPlace>> computers();
    Result<std::vector<NetworkPlace>> shares(const std::string& server);
    // Ends every browse call in progress at once and kills the enumeration children.
    void cancel();
    // The Network folder's entries: the cached shell computers (a background refresh is started,
    // one at a time), then the LAN hosts.
    std::vector<NetworkPlace> merged();

    // One enumeration ("computers" or "shares") in a child: its list, an empty list when it was
    // cancelled, the enumeration in this process when the child cannot be started, and otherwise
    // the child's failure (no second try in this process, which would hang the same way).
    Result<std::vector<NetworkPlace>> enumerate(const std::string& kind, const std::string& server);
    // The shell's computers through `enumerate`, remembered when not empty; a changed list is announced.
    std::vector<NetworkPlace> trackComputers();

    // The program started as the enumeration child from now on (the test programs, which run the
    // program's own wiring, name the real executable here).
    void setChildExe(std::string exe);
    size_t runningChildren() const;
    // Waits until no background refresh of the computer list runs, at most `limit`.
    bool waitRefreshIdle(std::chrono::milliseconds limit) const;

private:
    explicit NetBrowser(Options options);
    struct BrowseWait;
    Result<std::vector<NetworkPlace>> withBrowseTimeout(std::function<Result<std::vector<NetworkPlace>>()> fn);
    Result<std::vector<NetworkPlace>> viaChild(const std::string& kind, const std::string& server);

    std::string childExe() const;
    Options options_;
    mutable std::mutex exeMu_;  // over options_.exe
    std::mutex browseMu_;  // the waiting browse calls
    std::set<std::shared_ptr<BrowseWait>> waits_;
    mutable std::mutex childrenMu_;
    std::set<std::shared_ptr<HelperChild>> children_;
    uint64_t cancelGeneration_ = 0;  // counts the cancels; under childrenMu_
    std::mutex cacheMu_;
    std::vector<NetworkPlace> computersCache_;
    mutable std::mutex refreshMu_;
    mutable std::condition_variable refreshIdle_;
    bool refreshing_ = false;
};

}  // namespace tarvok
