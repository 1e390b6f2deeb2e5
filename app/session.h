// The page's open tabs across restarts: "session.json" in the program's configuration folder.
// The page writes it half a second after its tabs change and reads it once at start-up.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarvok {

struct SessionTab {
    std::vector<std::string> paths;  // the current path of each pane; empty is the home view
    int activePane = 0;
    std::string splitDir;  // "h" or "v" when split, empty with one pane
    int splitRatio = 0;
    std::string color;  // left out of the document when empty
    bool operator==(const SessionTab&) const = default;
};

struct SessionState {
    std::vector<SessionTab> tabs;
    int active = 0;
    bool operator==(const SessionState&) const = default;
};

void to_json(nlohmann::ordered_json& j, const SessionTab& t);
void to_json(nlohmann::ordered_json& j, const SessionState& s);
// Lenient: a key of the wrong type reads as absent; anything but an object gives no tabs.
SessionState sessionFromJson(const nlohmann::json& j);
SessionState decodeSession(std::string_view bytes);
// Two-space indent.
Result<std::string> encodeSession(const SessionState& s);

// "session.json" in the program's folder of the user configuration folder.
Result<std::string> sessionPath();

// Any failure (no folder, no file, unreadable, not JSON) gives no tabs and active 0; the
// document itself is left as it is until the next save replaces it.
SessionState LoadSession();
Status SaveSession(const SessionState& s);

}  // namespace tarvok
