/*
 * Lists network computers from the shell's Network folder and a server's shares from a
 * NetworkProvider, merges computers with scanned LAN hosts, and offers both listings as a child
 * process role that prints JSON. The shell interfaces are called by method slot through
 * guardedCall, and a failed step ends the listing with what was gathered so far. Paths are
 * compared in lower case without trailing backslashes.
 */
#include "remote/networkplaces_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "base/console.h"
#include "base/guarded_call.h"
#include "base/handles.h"
#include "base/text.h"
#include "fs/paths.h"
#include "remote/netprovider_windows.h"
#include "shell/regread_windows.h"

namespace tarvok {

namespace {

// Method slots of IShellFolder and IEnumIDList (after QueryInterface, AddRef, Release).
constexpr size_t kParseDisplayName = 3, kEnumObjects = 4, kBindToObject = 5, kGetDisplayNameOf = 11;
constexpr size_t kEnumNext = 3;

// Text made only of backslashes becomes empty, which the callers have to check for.
std::string withoutTrailingBackslashes(std::string s) {
    while (!s.empty() && s.back() == '\\') s.pop_back();
    return s;
}

std::string withoutLeadingBackslashes(const std::string& s) { return s.starts_with("\\\\") ? s.substr(2) : s; }

// Frees a shell item list at the end of its scope; CoTaskMemFree accepts null. It must not be
// copied, or the same list would be freed twice.
struct PidlOwner {
    LPITEMIDLIST p = nullptr;
    ~PidlOwner() { CoTaskMemFree(p); }
};

// One display name of a child of `folder`; empty on failure.
std::string displayNameOf(void* folder, LPCITEMIDLIST child, DWORD flags) {
    STRRET sr{};
    if (guardedCall(comSlot(folder, kGetDisplayNameOf), folder, child, uintptr_t(flags), &sr) != S_OK) return {};
    wchar_t* text = nullptr;
    // A STRRET can hold its text in several forms; StrRetToStrW turns each into an allocated
    // string, which is freed below after the conversion.
    if (FAILED(StrRetToStrW(&sr, child, &text)) || !text) return {};
    std::string out = toUtf8(text);
    CoTaskMemFree(text);
    return out;
}

}  // namespace

std::vector<NetworkPlace> listNetworkComputers() {
    std::vector<NetworkPlace> out;
    // The shell's Network folder in the multithreaded apartment of this thread; left as it was
    // when the thread already lives in the other apartment.
    ComApartment com(COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE);
    // Declared after `com`, like the other interface pointers, so that all of them are released
    // before the apartment is left.
    ShellPtr<void> desktop;
    if (FAILED(SHGetDesktopFolder(reinterpret_cast<IShellFolder**>(desktop.put()))) || !desktop.get()) return out;
    std::wstring name = toWide(kNetworkFolderPath);
    PidlOwner networkPidl;
    if (guardedCall(comSlot(desktop.get(), kParseDisplayName), desktop.get(), uintptr_t(0), uintptr_t(0), name.data(),
                    uintptr_t(0), &networkPidl.p, uintptr_t(0)) != S_OK ||
        !networkPidl.p)
        return out;
    ShellPtr<void> network;
    if (guardedCall(comSlot(desktop.get(), kBindToObject), desktop.get(), networkPidl.p, uintptr_t(0), &IID_IShellFolder,
                    network.put()) != S_OK ||
        !network.get())
        return out;
    ShellPtr<void> items;
    // Only S_OK will do: a folder without children may answer S_FALSE with no enumerator.
    if (guardedCall(comSlot(network.get(), kEnumObjects), network.get(), uintptr_t(0), uintptr_t(SHCONTF_FOLDERS), items.put()) !=
            S_OK ||
        !items.get())
        return out;

    std::set<std::string> seen;
    for (;;) {
        // A new owner each turn, so the item is freed on `continue` and `break` too.
        PidlOwner item;
        ULONG fetched = 0;
        if (guardedCall(comSlot(items.get(), kEnumNext), items.get(), uintptr_t(1), &item.p, &fetched) != S_OK || fetched == 0 ||
            !item.p)
            break;
        const std::string display = displayNameOf(network.get(), item.p, SHGDN_INFOLDER);
        const std::string parsing = displayNameOf(network.get(), item.p, SHGDN_FORPARSING);
        // Leaves out the "Entire Network" node, which is no computer. The Chinese text is its
        // display name on a Chinese system.
        if (iequalsAscii(parsing, "EntireNetwork") || display == "整个网络" || parsing.empty()) continue;
        const std::string path = withoutTrailingBackslashes(parsing);
        // "\\NAS" and "\\nas\" are one computer; the first one seen is kept.
        if (path.empty() || !seen.insert(lowerText(path)).second) continue;
        out.push_back({display.empty() ? withoutLeadingBackslashes(parsing) : display, path});
    }
    std::stable_sort(out.begin(), out.end(), [](const NetworkPlace& a, const NetworkPlace& b) {
        // Entries with a server path come before other items of the folder, and each group is
        // sorted by name.
        const bool ua = a.path.starts_with("\\\\"), ub = b.path.starts_with("\\\\");
        if (ua != ub) return ua;
        return lowerText(a.name) < lowerText(b.name);
    });
    return out;
}

std::vector<NetworkPlace> listNetworkShares(NetworkProvider& provider, const std::string& serverText) {
    std::vector<NetworkPlace> out;
    const std::string server = withoutTrailingBackslashes(serverText);
    // A bare "\\" names no server, and neither does text without the leading backslashes.
    if (server.size() <= 2 || !server.starts_with("\\\\")) return out;
    for (const auto& entry : provider.browseDiskResources(server)) {
        const std::string remote = withoutTrailingBackslashes(entry.remoteName);
        // The enumeration can list the server itself, which is not a share.
        if (remote.empty() || lowerText(remote) == lowerText(server)) continue;
        // "\\nas\media" gives "media". Without a backslash rfind returns npos, and adding 1 wraps
        // to 0, so the whole text is the name.
        const std::string name = remote.substr(remote.rfind('\\') + 1);
        if (name.empty()) continue;
        out.push_back({name, remote});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const NetworkPlace& a, const NetworkPlace& b) { return lowerText(a.name) < lowerText(b.name); });
    return out;
}

std::vector<NetworkPlace> mergeNetworkPlaces(const std::vector<NetworkPlace>& computers,
                                             const std::vector<NetworkPlace>& lanHosts) {
    std::vector<NetworkPlace> out;
    std::set<std::string> paths, hostKeys;
    auto add = [&](const NetworkPlace& p) {
        const std::string path = withoutTrailingBackslashes(p.path);
        if (path.empty() || !paths.insert(lowerText(path)).second) return false;
        out.push_back({p.name.empty() ? withoutLeadingBackslashes(path) : p.name, path});
        return true;
    };
    for (const auto& c : computers)
        if (add(c)) hostKeys.insert(lowerText(withoutLeadingBackslashes(out.back().path)));
    for (const auto& h : lanHosts)
        if (!hostKeys.count(lowerText(h.name))) add(h);
    return out;
}

int netEnumChildRole(const std::vector<std::string>& args, NetworkProvider& provider) {
    // Exit codes: 2 for missing arguments, 1 when the JSON cannot be made, 0 otherwise. Any kind
    // other than "shares" lists computers, and an empty listing prints "[]" with code 0.
    if (args.size() < 3) return 2;
    const std::string& kind = args[2];
    const std::string server = args.size() > 3 ? args[3] : std::string();
    std::vector<NetworkPlace> places;
    if (kind == "shares") {
        places = listNetworkShares(provider, server);
    } else {
        places = listNetworkComputers();
    }
    try {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& p : places) list.push_back({{"name", p.name}, {"path", p.path}});
        // dump() throws on text that is not valid UTF-8. It finishes before writeStdout is called,
        // so a failure leaves no partial output.
        writeStdout(list.dump() + "\n");
    } catch (const nlohmann::json::exception&) {
        return 1;
    }
    return 0;
}

}  // namespace tarvok
