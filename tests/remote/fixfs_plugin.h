// The test provider (tests/fixtures/fixfs.cpp) installed as a file-system plug-in: a plug-in folder
// with "plugin.json" and its own copy of fixfs.exe, whose fault switches and start log lie beside it.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "plugins/plugin_folders.h"
#include "tests/support/test_support.h"

namespace tarvok::test {

class FixFsPlugins {
public:
    FixFsPlugins();
    // Installs a plug-in folder `dirName` with the given "filesystem" object (JSON text).
    std::string install(const std::string& dirName, const std::string& capability = R"({"writable": true, "openExts": ["zip"]})");
    std::string root() const { return scratch_.path() + "\\plugins"; }
    std::string dir(const std::string& dirName) const { return root() + "\\" + dirName; }
    // Sets the fault switches of a plug-in ("MODE OP COUNT" lines; empty: none).
    void setMode(const std::string& dirName, const std::string& lines) const;
    // The launch sources of every provider start so far, in order.
    std::vector<std::string> starts(const std::string& dirName) const;
    // Waits until a provider of the plug-in has begun to wait ("hang" or "slow") in `count`
    // requests so far; false when that has not happened within a minute.
    bool waitForWaiting(const std::string& dirName, size_t count = 1) const;
    std::shared_ptr<PluginFolders> folders() const { return folders_; }
    const ScratchDir& scratch() const { return scratch_; }

private:
    ScratchDir scratch_{"fixfs"};
    std::shared_ptr<PluginFolders> folders_;
};

// A location source backed by a host folder.
std::string fixfsLocation(const std::string& folder, const std::string& user = "");

}  // namespace tarvok::test
