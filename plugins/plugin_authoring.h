// Creating, editing and deleting plug-ins from the settings form: the form's manifest checked, a
// new program test-run for up to 10 seconds, copied into the plug-in folder when it lies outside,
// and "plugin.json" written in its two-space form. Deleting removes the plug-in folder with the one
// tree removal (links inside it are removed, never followed) and tears down what a file-system
// plug-in left behind.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "base/error.h"
#include "plugins/plugin_folders.h"

namespace tarvok {

// What a delete also ends and forgets, given by the owners of file-system plug-ins (either may be
// empty): their running provider children, and their saved locations.
struct PluginDeleteHooks {
    std::function<void(const std::string& dirName)> killSessions;
    std::function<void(const std::string& dirName)> forgetLocations;
};

// A plug-in name that can be a folder name: trimmed, not empty, not "." or "..", at most 80 bytes,
// none of \ / : * ? " < > |.
bool validActionName(const std::string& name);

// The first sub-folder (in name order) whose "plugin.json" reads and has this id, whatever its type.
Result<std::string> actionDirOf(const std::string& pluginRoot, const std::string& id);

std::string normalizeRelCmd(const std::string& text);
// `path` relative to `folder` with "/" separators, when it lies strictly inside it (names
// compared ignoring case); empty otherwise.
std::string relPathInDir(const std::string& folder, const std::string& path);
std::string resolveActionExeInput(const std::string& pluginDir, const std::string& exeText);
// The `cmd` to write, and the file to copy into the folder (empty when nothing is copied).
std::pair<std::string, std::string> planActionExe(const std::string& pluginDir, const std::string& exePath,
                                                  const std::string& exeText);

// A test run: "ok" with the output when it ended (any exit code), "warn" with what it wrote before
// the limit (a program with a window is accepted so), an error when it could not start.
struct ExeTest {
    std::string status, output;
};
Result<ExeTest> testActionExe(const std::string& exe, std::chrono::seconds limit = std::chrono::seconds(10));

// Copies a whole file (also used when packages are merged).
Status copyPluginFile(const std::string& source, const std::string& target);

// Removes a plug-in folder tree; tries again every 200 ms for up to 3 s while it stays.
Status removePluginDir(const std::string& dir);

class PluginAuthoring {
public:
    PluginAuthoring(std::shared_ptr<const PluginFolders> folders, PluginDeleteHooks hooks = {});

    // Replies {status, output, cmd} as JSON text.
    Result<std::string> create(const std::string& root, const std::string& name, const std::string& manifestJson,
                               const std::string& exe) const;
    Result<std::string> update(const std::string& root, const std::string& id, const std::string& manifestJson,
                               const std::string& exe) const;
    // Deletes the plug-in in the folder `dirName` of the active root (named by its folder, since
    // a manifest need not give an id): the folder with everything in it, links not followed.
    Status remove(const std::string& root, const std::string& dirName) const;

    // The test-run limit of a new program.
    std::chrono::seconds testLimit{10};

private:
    std::shared_ptr<const PluginFolders> folders_;
    PluginDeleteHooks hooks_;
};

}  // namespace tarvok
