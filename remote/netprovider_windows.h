// The system's network provider (the WNet functions) behind one interface, so that the helper
// children that map and disconnect drives and list a server's shares can run against the test
// build's stand-in (Wine has no network provider: WNetAddConnection2W and the WNet enumeration
// fail there, 1222). The user-facing process always talks to the system.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace tarvok {

// One entry of a WNet enumeration.
struct NetResourceInfo {
    std::string remoteName;
    unsigned long displayType = 0;
    unsigned long usage = 0;
};

class NetworkProvider {
public:
    virtual ~NetworkProvider() = default;
    // WNetAddConnection2W of a disk resource: `localName` "X:", the share, user and password
    // (empty: none, so that the current logon is used), flags. The system's result code.
    virtual unsigned long addConnection(const std::string& localName, const std::string& remoteName,
                                        const std::string& user, const std::string& password, unsigned long flags) = 0;
    // WNetCancelConnection2W of "X:" with the flags and the force switch. The system's result code.
    virtual unsigned long cancelConnection(const std::string& name, unsigned long flags, bool force) = 0;
    // Whether "X:" is a remote drive now (the drive type of its root).
    virtual bool isRemoteRoot(const std::string& letterColon) = 0;
    // The disk resources below a server (a WNet enumeration of the global network from the server
    // as a container); empty when the enumeration cannot be opened.
    virtual std::vector<NetResourceInfo> browseDiskResources(const std::string& server) = 0;
};

// The system's WNet functions.
std::unique_ptr<NetworkProvider> systemNetworkProvider();

}  // namespace tarvok
