/*
 * Plays the system's network connection calls from a JSON file. Adding, cancelling and listing
 * shares each follow one path: check for a requested hang, take the lock, load the file, record
 * the call, work out the result and save. The query for a remote root only locks and loads.
 * Nothing is kept in memory between calls, so an edit to the file takes effect at the next one.
 */
#include "tests/standins/fake_network_provider_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <winnetwk.h>

#include <nlohmann/json.hpp>

#include "base/digest_windows.h"
#include "base/files.h"
#include "base/handles.h"
#include "base/text.h"
#include "shell/regread_windows.h"

namespace tarvok {

namespace {

using nlohmann::json;

// Several children may use the state at once: one named mutex of the session serialises them.
class StateLock {
public:
    StateLock() : mutex_(CreateMutexW(nullptr, FALSE, L"Local\\tarvok-fake-wnet")) {
        // The wait also ends when the last owner died holding the mutex, so a child killed in the
        // middle of a call does not block the others.
        if (mutex_) WaitForSingleObject(mutex_.get(), INFINITE);
    }
    ~StateLock() {
        if (mutex_) ReleaseMutex(mutex_.get());
    }

private:
    UniqueHandle mutex_;
};

class FakeNetworkProvider final : public NetworkProvider {
public:
    explicit FakeNetworkProvider(std::string file) : file_(std::move(file)) {}

    unsigned long addConnection(const std::string& localName, const std::string& remoteName, const std::string& user,
                                const std::string& password, unsigned long flags) override {
        // Comes before the lock, which hangIf takes and releases itself. A call that hangs is
        // therefore not added to "calls".
        hangIf("map");
        StateLock lock;
        json state = load();
        // An empty password is recorded as an empty string rather than as a digest, and "?" marks
        // a digest that failed.
        auto digest = password.empty() ? Result<std::string>(std::string()) : sha256Hex(password);
        record(state, {{"op", "add"}, {"local", localName}, {"remote", remoteName}, {"user", user},
                       {"passwordSha256", digest ? *digest : std::string("?")}, {"flags", flags}});
        // The first failure decides: the preset code, then a letter already in use, then an
        // unknown share. With "addResult" 5 and X connected, adding "X:" returns 5. Failed
        // attempts are saved as well, since the call is already recorded in `state`.
        unsigned long code = state.value("addResult", 0ul);
        const std::string letter = localName.substr(0, 1);
        if (code == 0 && state["connections"].contains(letter)) code = ERROR_ALREADY_ASSIGNED;
        if (code == 0) code = shareKnown(state, remoteName);
        if (code == 0) {
            state["connections"][letter] = remoteName;
            if (flags & CONNECT_UPDATE_PROFILE) rememberInProfile(letter, remoteName);
        }
        save(state);
        return code;
    }

    unsigned long cancelConnection(const std::string& name, unsigned long flags, bool force) override {
        hangIf("disconnect");
        StateLock lock;
        json state = load();
        record(state, {{"op", "cancel"}, {"name", name}, {"flags", flags}, {"force", force}});
        const std::string letter = name.substr(0, 1);
        unsigned long code = ERROR_NOT_CONNECTED;
        if (state["connections"].contains(letter)) {
            state["connections"].erase(letter);
            code = NO_ERROR;
        }
        // Independent of the live connection: a letter that is only remembered in the profile
        // still returns NO_ERROR once its key is deleted. `force` is recorded but changes nothing
        // here.
        if (flags & CONNECT_UPDATE_PROFILE) {
            if (RegDeleteTreeW(HKEY_CURRENT_USER, toWide("Network\\" + letter).c_str()) == ERROR_SUCCESS) code = NO_ERROR;
        }
        save(state);
        return code;
    }

    bool isRemoteRoot(const std::string& letterColon) override {
        StateLock lock;
        json state = load();
        return state["connections"].contains(letterColon.substr(0, 1));
    }

    std::vector<NetResourceInfo> browseDiskResources(const std::string& server) override {
        hangIf("shares");
        StateLock lock;
        json state = load();
        record(state, {{"op", "shares"}, {"server", server}});
        save(state);
        std::vector<NetResourceInfo> out;
        // A server that is not listed gives an empty result, not an error.
        for (auto& [key, shares] : state["shares"].items()) {
            if (lowerText(key) != lowerText(server) || !shares.is_array()) continue;
            for (const auto& s : shares)
                if (s.is_string()) out.push_back({s.get<std::string>(), RESOURCEDISPLAYTYPE_SHARE, RESOURCEUSAGE_CONNECTABLE});
        }
        return out;
    }

private:
    json load() {
        json state = json::object();
        // Parsing without exceptions yields a discarded value for malformed text; the next check
        // replaces it with an empty object, the same start as for a missing file.
        if (auto text = readFile(file_)) state = json::parse(*text, nullptr, false);
        if (!state.is_object()) state = json::object();
        for (const char* key : {"connections", "shares"})
            if (!state.contains(key) || !state[key].is_object()) state[key] = json::object();
        if (!state.contains("calls") || !state["calls"].is_array()) state["calls"] = json::array();
        return state;
    }
    // A failed write is ignored, and the caller still gets the code already worked out.
    void save(const json& state) { (void)writeFileAtomic(file_, state.dump(2)); }
    static void record(json& state, json call) { state["calls"].push_back(std::move(call)); }

    void hangIf(const char* call) {
        bool hang = false;
        {
            StateLock lock;  // released before the endless wait
            hang = load().value("hang", std::string()) == call;
        }
        if (hang) Sleep(INFINITE);
    }

    // 0 when the share is one the state lists; else the system's "no network path" or "no network name".
    static unsigned long shareKnown(const json& state, const std::string& remote) {
        const std::string wanted = lowerText(remote);
        bool serverKnown = false;
        for (auto& [server, shares] : state["shares"].items()) {
            // The added backslash ends the server name, so "\\srv" does not match "\\srv2\docs".
            // If "\\srv" lists only "\\srv\docs", then "\\SRV\Docs" gives NO_ERROR, "\\srv\other"
            // ERROR_BAD_NET_NAME and "\\pc\docs" ERROR_BAD_NETPATH.
            if (!wanted.starts_with(lowerText(server) + "\\")) continue;
            serverKnown = true;
            for (const auto& s : shares)
                if (s.is_string() && lowerText(s.get<std::string>()) == wanted) return NO_ERROR;
        }
        return serverKnown ? ERROR_BAD_NET_NAME : ERROR_BAD_NETPATH;
    }

    static void rememberInProfile(const std::string& letter, const std::string& remote) {
        UniqueHKey key;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, toWide("Network\\" + letter).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                            key.put(), nullptr) != ERROR_SUCCESS)
            return;
        const std::wstring value = toWide(remote);
        // The size is in bytes and includes the terminating null: "\\srv\docs" has 10 characters,
        // so 22 bytes are stored.
        RegSetValueExW(key.get(), L"RemotePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }

    std::string file_;
};

}  // namespace

std::unique_ptr<NetworkProvider> fakeNetworkProvider(std::string stateFile) {
    return std::make_unique<FakeNetworkProvider>(std::move(stateFile));
}

}  // namespace tarvok
