// The surface's own browser profile ("webview-data"): before a browser window starts, the
// surface writes into the profile's preferences what keeps the browser's own tools and bubbles
// off the program's window, since the page is the whole window and has no browser around it.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tarvok::webshell::browser {

// `current` (the profile's preferences as the browser left them; anything but an object counts
// as none) with the surface's settings: no password manager or form autofill with their "save?"
// bubbles, no developer tools and no private windows, no stored page zoom (a zoom left from an
// earlier version would stay on the whole interface), and a clean last exit, so no "restore
// pages?" bubble follows the end of the browser with the program. Everything else is kept.
nlohmann::json surfacePreferences(nlohmann::json current);

// Applies them to "Default\Preferences" of the profile folder `userDataDir` (created when
// missing); a file the browser can't read either is replaced.
Status prepareProfile(const std::string& userDataDir);

}  // namespace tarvok::webshell::browser
