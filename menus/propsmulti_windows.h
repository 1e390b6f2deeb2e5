// One combined Properties sheet of the system for several items of one folder:
// the "properties" verb of a context menu that covers all of them, invoked with
// an owner window of our own; the sheet is waited for, handed to the main
// window as its owner, and the calling thread's messages flow until it closes.
// A single item goes to the ordinary Properties dialog. The helper switch
// "--props-probe <paths...>" runs the same routine for unattended checks.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "shell/props_windows.h"

namespace tarvok {

inline constexpr size_t kMaxPropsItems = 200;

// Trimmed, empty ones dropped, a path met before (letter case aside) dropped; order kept.
std::vector<std::string> normalizePropsPaths(const std::vector<std::string>& paths);
// All paths in the first one's folder (letter case aside), else the error.
Status checkSamePropsParent(const std::vector<std::string>& paths);

// One try on the calling thread, the sheet handed to the main window of `dialogs`.
Status showMultiPropertiesOnOwnedThread(PropertiesDialogs& dialogs, const std::vector<std::string>& paths);

// What ShowPropertiesMulti tries: the sheet of several items (empty: the routine above) and the
// chain of a single item's dialog (empty routes: the real ones).
struct PropsMultiRoutes {
    std::function<Status(const std::vector<std::string>&)> attempt;
    PropsRoutes single;
};

// The page method: returns when the sheet has closed, or with the error of the last of up to three
// tries (a try is repeated only when it failed). `Via` takes the routes.
Status ShowPropertiesMulti(PropertiesDialogs& dialogs, const std::vector<std::string>& paths);
Status ShowPropertiesMultiVia(PropertiesDialogs& dialogs, const PropsMultiRoutes& routes,
                              const std::vector<std::string>& paths);

// "--props-probe": "OK" on standard output and 0, or "ERR: <text>" on standard error and 1.
int propsProbeRole(const std::vector<std::string>& args);

}  // namespace tarvok
