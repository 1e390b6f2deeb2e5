// The developer self-tests of plug-in pages ("--action-probe uiserve | uiwrite | uitask |
// uitaskcancel"): each opens a page session of its own for one folder of the active plug-in root
// (id "cv.action." + the folder name), serves the real plug-in routes on a loopback server of its
// own (no page files, no page methods), talks to it over HTTP and prints what it saw on standard
// output. Each answers the process's exit code: 0 after its findings; 1 when it can't be set up
// ("ERR: " and the message on standard error), when a request fails on the way ("<step> ERR: "
// and the message, e.g. "runstart ERR: ...") or when its own check fails.
#pragma once
#include <memory>
#include <string>

namespace tarvok {

class PluginFolders;

// The page "index.html" with the token, the session route, one run of the plug-in's program.
int pluginUIServeProbe(std::shared_ptr<const PluginFolders> folders, const std::string& root, const std::string& folder,
                       const std::string& filesJson);
// The text-write route inside the bound file's folder, outside it and onto a file with content;
// `filesJson` "-" binds a file in a temporary folder of its own.
int pluginUIWriteProbe(std::shared_ptr<const PluginFolders> folders, const std::string& root, const std::string& folder,
                       const std::string& filesJson);
// A background task polled to its end, with its progress ("NN%") as it changes.
int pluginUITaskProbe(std::shared_ptr<const PluginFolders> folders, const std::string& root, const std::string& folder,
                      const std::string& filesJson, const std::string& argsJson);
// A background task cancelled after 600 ms and polled to its end.
int pluginUITaskCancelProbe(std::shared_ptr<const PluginFolders> folders, const std::string& root, const std::string& folder,
                            const std::string& filesJson, const std::string& argsJson);

}  // namespace tarvok
