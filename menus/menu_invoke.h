// Carrying out the entry the user chose in a stored menu: a registry verb's command line
// (started directly, through the shell or elevated) or a shell-extension item (run inside the
// probe child). The ways out to the system are routes, so each decision is testable on its own.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "menus/menu_snapshots.h"

namespace tarvok {

class IsolatedComProbe;
struct OpeningHooks;

struct MenuInvokeRoutes {
    // The command line with the path's placeholders replaced.
    std::function<std::string(const std::string& command, const std::string& path)> substitute;
    // Starts a command line (not elevated) in a working folder.
    std::function<Status(const std::string& command, const std::string& workDir)> launch;
    // Starts a command line elevated; an elevation the user declined fails with an error that
    // carries errElevationCancelledTag (or system error 1223 in its text).
    std::function<Status(const std::string& command, const std::string& workDir)> runElevated;
    // Runs one extension item in the probe child: CLSID (empty for a flat item), path,
    // command identifier, label path.
    std::function<Status(const std::string& clsid, const std::string& path, uint32_t cmdId,
                         const std::vector<std::string>& labels)>
        invokeExtension;
};

// The routes of the running program: commands started here, elevated through the opening hooks'
// run-as chain, extension items run by the probe children.
MenuInvokeRoutes systemMenuRoutes(std::shared_ptr<const OpeningHooks> opening, std::shared_ptr<IsolatedComProbe> probe);

// A verb's command line with the path put in for "%1", "%L", "%V" (the path) and "%W" (its
// folder; the path itself for a folder or a missing path), each quoted; "%*" dropped.
std::string substitutePathPlaceholders(const std::string& command, const std::string& path);

// The working folder of a snapshot: its path for a background menu, else the path's parent.
std::string snapshotWorkDir(const MenuSnapshot& snapshot);

// One item of a snapshot.
Status execSysMenuItemInDir(const std::string& path, const std::string& workDir, const std::vector<std::string>& labels,
                            const SnapMenuItem& item, const MenuInvokeRoutes& routes);

// The page's two ways of naming the chosen entry. Both consume the snapshot, whatever the outcome.
Status invokeSnapshotItem(MenuSnapshotTable& table, int64_t id, int64_t index, const MenuInvokeRoutes& routes);
Status invokeSnapshotItemByLabels(MenuSnapshotTable& table, int64_t id, const std::vector<std::string>& labels,
                                  const MenuInvokeRoutes& routes);

// Launch routes of a command line: CreateProcess with the whole line; on ERROR_ELEVATION_REQUIRED
// the shell's "open" then "runas"; last the program started directly with its split arguments.
Status shellExecuteCommandLine(const std::string& command, const std::string& workDir);
// The system's process creation with the whole line, not waited for.
Status startViaCreateProcess(const std::string& command, const std::string& workDir);

// The PowerShell argument rule: the program is powershell or pwsh (any folder, any case, ".exe"
// optional); splitPSCommandArgs finds the command switch among the first 33 tokens and answers
// the tokens up to and including it and the rest of the text as one.
bool isPowershellExe(const std::string& program);
struct PSCommandSplit {
    std::vector<std::string> leading;
    std::string command;
    bool found = false;
};
PSCommandSplit splitPSCommandArgs(const std::string& args);

}  // namespace tarvok
