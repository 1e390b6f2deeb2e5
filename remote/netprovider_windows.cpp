/*
 * Implements NetworkProvider on the Windows networking calls, converting between UTF-8 and wide
 * text at the border. The provider keeps no state between calls. Connecting and disconnecting
 * return the Windows code as it is, so callers word the message, while browsing reports a failure
 * to open as an empty list.
 */
#include "remote/netprovider_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <winnetwk.h>

#include "base/text.h"

namespace tarvok {

namespace {

class SystemNetworkProvider final : public NetworkProvider {
public:
    unsigned long addConnection(const std::string& localName, const std::string& remoteName, const std::string& user,
                                const std::string& password, unsigned long flags) override {
        // NETRESOURCEW takes pointers to non-const text, hence the mutable strings; they must live
        // until the call returns.
        std::wstring local = toWide(localName), remote = toWide(remoteName);
        const std::wstring wuser = toWide(user), wpass = toWide(password);
        NETRESOURCEW nr{};
        nr.dwType = RESOURCETYPE_DISK;
        nr.lpLocalName = local.data();
        nr.lpRemoteName = remote.data();
        // Null makes Windows use its defaults, the logged-on user and that user's password,
        // whereas an empty string would be taken as an actual empty password.
        return WNetAddConnection2W(&nr, password.empty() ? nullptr : wpass.c_str(), user.empty() ? nullptr : wuser.c_str(),
                                   flags);
    }

    unsigned long cancelConnection(const std::string& name, unsigned long flags, bool force) override {
        return WNetCancelConnection2W(toWide(name).c_str(), flags, force ? TRUE : FALSE);
    }

    bool isRemoteRoot(const std::string& letterColon) override {
        // Takes "Z:" and adds the backslash that a root path needs.
        return GetDriveTypeW(toWide(letterColon + "\\").c_str()) == DRIVE_REMOTE;
    }

    std::vector<NetResourceInfo> browseDiskResources(const std::string& server) override {
        std::vector<NetResourceInfo> out;
        std::wstring remote = toWide(server);
        NETRESOURCEW start{};
        start.dwScope = RESOURCE_GLOBALNET;
        start.dwType = RESOURCETYPE_DISK;
        start.dwUsage = RESOURCEUSAGE_CONTAINER;
        start.lpRemoteName = remote.data();
        HANDLE handle = nullptr;
        // Returns before the closer exists, so a handle that was not opened is not closed.
        if (WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_DISK, 0, &start, &handle) != NO_ERROR) return out;
        struct Closer {
            HANDLE h;
            ~Closer() { WNetCloseEnum(h); }
        } closer{handle};
        // One buffer of 16 KiB, filled with as many entries as fit, again and again.
        alignas(NETRESOURCEW) unsigned char buffer[16384];
        for (;;) {
            // Asks for as many entries as fit. The call overwrites both count and size, so they
            // are set anew each round.
            DWORD count = 0xFFFFFFFFu;
            DWORD size = sizeof buffer;
            // The normal end of the list arrives as a code other than NO_ERROR too, so entries
            // gathered before any stop are kept.
            if (WNetEnumResourceW(handle, &count, buffer, &size) != NO_ERROR || count == 0) break;
            const auto* entries = reinterpret_cast<const NETRESOURCEW*>(buffer);
            for (DWORD i = 0; i < count; ++i) {
                if (!entries[i].lpRemoteName || !*entries[i].lpRemoteName) continue;
                // The names point into the buffer, which the next round overwrites, so they are
                // converted to strings of their own here.
                out.push_back({toUtf8(entries[i].lpRemoteName), entries[i].dwDisplayType, entries[i].dwUsage});
            }
        }
        return out;
    }
};

}  // namespace

std::unique_ptr<NetworkProvider> systemNetworkProvider() { return std::make_unique<SystemNetworkProvider>(); }

}  // namespace tarvok
