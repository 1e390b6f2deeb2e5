// Plug-in pages: the owner of their page sessions, background tasks, windows and pending drops,
// the openers the page calls (ActionOpenUI, PreviewOpen), and the handler of "/extplugin/" on the
// plug-in origin: one table of routes ("api/" + name) and the plug-in folders' files. The main
// page's origin serves none of it.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "pluginhost/pluginui_sessions.h"
#include "pluginhost/pluginui_tasks.h"
#include "pluginhost/pluginui_windows.h"
#include "webshell/content_types.h"
#include "webshell/http_types.h"

namespace tarvok::webshell {
class MethodTable;
}

namespace tarvok {

class PluginFolders;

// What the routes reach of the rest of the program, given by the composition root.
struct PluginPageServices {
    // Sends an event to the pages of all windows; false when no page can hear it yet.
    std::function<bool(const std::string& name, const nlohmann::json& payload)> emit;
    // The plug-in origin ("http://127.0.0.1:PORT"); empty while there is none.
    std::function<std::string()> origin;
    // The window shell, for pages that open in a window of their own.
    PluginWindowHooks windows;
};

class PluginPages {
public:
    PluginPages(std::shared_ptr<const PluginFolders> folders, PluginPageServices services, PluginTaskLimits tasks = {});

    using Route = std::function<void(const webshell::HttpRequest&, webshell::HttpResponse&)>;
    // Adds (or replaces) the route "api/" + `name`.
    void addRoute(const std::string& name, Route route);

    // Serves "/extplugin/..." (false for any other path).
    bool serve(const webshell::HttpRequest& req, webshell::HttpResponse& res);

    // The openers' replies (JSON objects), see pluginui.cpp.
    Result<nlohmann::json> openAction(const std::string& root, const std::string& id, const std::string& cwd,
                                      const std::string& cwd2, const std::string& filesJson, const std::string& menu);
    Result<nlohmann::json> openPreview(const std::string& root, const std::string& id, const std::string& path);

    void pushDrop(const std::string& token, std::vector<std::string> paths);
    std::optional<std::vector<std::string>> takeDrop(const std::string& token);

    // The page methods the routes call (ReadTextFile, GetIcon, PickFile, PickFiles, PickFolder,
    // LaunchPath): set by bindPluginPageMethods; the table must outlive the pages.
    void useMethods(const webshell::MethodTable* table) { methods_ = table; }
    Result<nlohmann::json> callMethod(const std::string& name, const nlohmann::json& args) const;

    PluginPageSessions& sessions() { return sessions_; }
    PluginTasks& tasks() { return tasks_; }
    PluginWindows& windows() { return windows_; }
    const PluginFolders& folders() const { return *folders_; }
    const PluginPageServices& services() const { return services_; }

private:
    std::string pageUrl(const std::string& dirName, const std::string& entry, const std::string& token) const;

    std::shared_ptr<const PluginFolders> folders_;
    PluginPageServices services_;
    std::atomic<const webshell::MethodTable*> methods_{nullptr};
    PluginTasks tasks_;
    PluginWindows windows_;
    PluginPageSessions sessions_;
    // The plug-in origin's content types: ".mjs" is "text/javascript" and ".wasm"
    // "application/wasm" there, whatever the system's table says.
    webshell::ContentTypeTable types_;
    std::mutex routesMu_;
    std::map<std::string, Route> routes_;
    std::mutex dropsMu_;
    std::map<std::string, std::vector<std::string>> drops_;
};

// The main origin's wrapper of the page files: "/extplugin/" is refused there (plug-in pages are
// served only on the plug-in origin), every other path goes to `pageFiles`.
webshell::HttpHandler extPluginHandler(webshell::HttpHandler pageFiles);

// ActionOpenUI and PreviewOpen over `pages`.
void bindPluginPageMethods(webshell::MethodTable& table, std::shared_ptr<PluginPages> pages);

// The API routes (pluginui_routes.cpp), added by PluginPages itself.
void addPluginApiRoutes(PluginPages& pages);

// "api/media-jump": the media file token "k" sent on to the media server's "/file" (302), which
// checks it; 503 {"error":"本地媒体服务器不可用"} when k is blank or the server does not run.
// `base` gives the server's address (empty when it can't run), `log` takes lines of its log.
struct MediaJumpServer {
    std::function<std::string()> base;
    std::function<void(const std::string&)> log;
};
void addMediaJumpRoute(PluginPages& pages, MediaJumpServer server);

}  // namespace tarvok
