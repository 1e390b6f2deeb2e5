// The files of plug-in folders under "/extplugin/<folder>/<path>": every segment a plain name
// (no empty, ".", "..", "\", ":" and no device name such as "CON" or "NUL"), the folder looked up
// in the plug-in root of the page's session (a request without the token, or with one no page was
// opened with, in the root of that folder's latest page, else as for a blank custom folder), the
// file kept inside its plug-in folder, and HTML pages of frameless or file-drop plug-ins served
// with the edge-resize script or the page runtime put in. Replies are checked again before each
// use (Cache-Control no-cache): conditional and ranged, the pages with insertions too.
#pragma once
#include <string>
#include <string_view>

#include "webshell/http_types.h"

namespace tarvok {

class PluginFolders;
namespace webshell {
class ContentTypeTable;
}
class PluginPageSessions;

// Whether one path segment names a plain file or folder of its own: not empty, not "." or "..",
// without "\" or ":", not a device name (with or without an extension), not ending in "." or " ".
bool plainPathSegment(std::string_view segment);

// The path of the page runtime that `injectPluginRuntime` loads.
inline constexpr const char* kPluginRuntimePath = "/__tarvok/runtime.js";

std::string injectEdgeResizeScript(std::string page);
std::string injectPluginRuntime(std::string page);

// `rest` is the path after "/extplugin/"; files are typed by `types`.
void serveStatic(const PluginFolders& folders, PluginPageSessions& sessions, webshell::ContentTypeTable& types,
                 const webshell::HttpRequest& req, webshell::HttpResponse& res, const std::string& rest);

}  // namespace tarvok
