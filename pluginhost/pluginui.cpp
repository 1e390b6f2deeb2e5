/*
 * Opens plug-in pages and answers the requests made under their path prefix. An opener checks the
 * manifest, the page entry and the origin, records a session under a new token, and returns or
 * opens a URL that carries this token. A request then goes to the route registered under its path,
 * or else to the static file server, which is given the same sessions. Files dropped on a plug-in
 * window wait under its token until they are taken. Routes and drops have a mutex each.
 */
#include "pluginhost/pluginui.h"

#include <array>
#include <mutex>

#include "base/console.h"
#include "base/paths.h"
#include "base/text.h"
#include "pluginhost/pluginui_http.h"
#include "pluginhost/pluginui_static.h"
#include "plugins/action_run.h"
#include "plugins/plugin_folders.h"
#include "webshell/content_types.h"
#include "webshell/method_table.h"

namespace tarvok {

using nlohmann::json;

namespace {

constexpr std::string_view kPrefix = "/extplugin/";

// The page entry cleaned lexically with "/" separators; none when it leaves its plug-in folder
// (begins with "/" or holds ".." anywhere). A blank or "." entry cleans to ".".
std::optional<std::string> cleanEntry(std::string entry) {
    // Backslashes are turned first, so the checks below see "\page.html" as "/page.html" and
    // refuse it.
    for (auto& c : entry)
        if (c == '\\') c = '/';
    if (!entry.empty() && entry.front() == '/') return std::nullopt;
    std::string out;
    size_t start = 0;
    // The test is "<=" because a trailing slash leaves start equal to the size, where substr still
    // gives an empty segment. "a//./b/" yields "a", "", ".", "b" and "", which join to "a/b".
    while (start <= entry.size()) {
        const size_t slash = entry.find('/', start);
        const std::string seg = entry.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!seg.empty() && seg != ".") out += (out.empty() ? "" : "/") + seg;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (out.find("..") != std::string::npos) return std::nullopt;
    return out.empty() ? std::string(".") : out;
}

void addPluginTypes(webshell::ContentTypeTable& types) {
    static constexpr std::array<std::pair<const char*, const char*>, 2> kTypes = {{
        {".mjs", "text/javascript"},
        {".wasm", "application/wasm"},
    }};
    // A type that can't be added is only reported on stderr; construction goes on without it.
    for (const auto& [ext, type] : kTypes)
        if (auto added = types.add(ext, type); !added)
            writeStderr(std::string("[pluginui] 补注册 MIME ") + ext + "→" + type + " 失败：" + added.error().message() + "\n");
}

}  // namespace

// The members are built in the order the class declares them, so services_ is ready when windows_
// takes its hooks from it. The drop callback keeps `this` and uses drops_, which is built after
// windows_, so it must not run before construction ends.
PluginPages::PluginPages(std::shared_ptr<const PluginFolders> folders, PluginPageServices services, PluginTaskLimits tasks)
    : folders_(std::move(folders)), services_(std::move(services)), tasks_(tasks),
      windows_(services_.windows, [this](const std::string& token, std::vector<std::string> paths) {
          // Cut before both uses, so that the stored drop and the event carry the same list.
          if (paths.size() > kPluginPageMaxFiles) paths.resize(kPluginPageMaxFiles);
          // Stored before the event goes out, so a page that answers the event by asking for its
          // drop finds it.
          pushDrop(token, paths);
          if (services_.emit) services_.emit("pluginFilesDropped", json{{"token", token}, {"files", paths}});
      }) {
    addPluginTypes(types_);
    // Comes last because it calls back into this object, whose route map and mutex must exist by
    // then.
    addPluginApiRoutes(*this);
}

void PluginPages::addRoute(const std::string& name, Route route) {
    std::lock_guard lock(routesMu_);
    routes_["api/" + name] = std::move(route);
}

bool PluginPages::serve(const webshell::HttpRequest& req, webshell::HttpResponse& res) {
    // The bare prefix is not served either: "/extplugin/" returns false, while "/extplugin/a" goes
    // on with rest "a".
    if (req.path.size() <= kPrefix.size() || req.path.compare(0, kPrefix.size(), kPrefix) != 0) return false;
    const std::string rest = req.path.substr(kPrefix.size());
    Route route;
    {
        // The route is copied under the lock and run after it is released, so a slow route holds
        // up no other request and a route may itself call addRoute.
        std::lock_guard lock(routesMu_);
        if (auto it = routes_.find(rest); it != routes_.end()) route = it->second;
    }
    // No route of that name, or one registered as an empty function: the path is taken as a
    // plug-in file.
    if (!route) {
        serveStatic(*folders_, sessions_, types_, req, res, rest);
        return true;
    }
    route(req, res);
    return true;
}

std::string PluginPages::pageUrl(const std::string& dirName, const std::string& entry, const std::string& token) const {
    const std::string origin = services_.origin ? services_.origin() : std::string();
    return origin + std::string(kPrefix) + dirName + "/" + entry + "?token=" + token;
}

// Checks everything it can before the session is opened, so that an early failure leaves no
// session behind. The reply's "mode" is "layer" for a page shown inside the caller's page and
// "window" for one in its own window.
Result<json> PluginPages::openAction(const std::string& root, const std::string& id, const std::string& cwd,
                                     const std::string& cwd2, const std::string& filesJson, const std::string& menu) {
    auto found = folders_->findAction(id, root);
    if (!found) return fail(found.error());
    const ActionManifest m = applyActionMenu(menu, *found);
    if (trim(m.ui).empty()) return fail("插件 " + id + " 未声明 ui（plugin.json 无界面入口）");
    // Stays unset when filesJson is blank, while "[]" gives an empty list; the session keeps that
    // difference.
    std::optional<std::vector<std::string>> files;
    if (!trim(filesJson).empty()) {
        try {
            // Both steps can throw: parse on malformed text, get on valid JSON of another shape,
            // such as [1] or an object.
            files = json::parse(filesJson).get<std::vector<std::string>>();
        } catch (const std::exception& e) {
            return fail("文件列表解析失败：" + std::string(e.what()));
        }
        if (files->size() > kPluginPageMaxFiles) files->resize(kPluginPageMaxFiles);
    }
    const std::string workDir = normalizeActionCwd(cwd, files.value_or(std::vector<std::string>{}));
    const std::string key = trim(menu);
    std::string title = m.name;
    // The menu's label replaces the plug-in's name only when a menu key was given and the label
    // isn't blank.
    if (!key.empty() && !trim(m.label).empty()) title = actionMenuLabelText(trim(m.label), files.value_or(std::vector<std::string>{}));
    // A plug-in with a toggle hotkey: a second open closes the window the first one opened.
    const bool windowMode = iequalsAscii(trim(m.uiMode), "window");
    // Root "R", plug-in "p" and menu "m" give "R|p|m", so two menu entries of one plug-in toggle
    // separately.
    const std::string toggleKey = root + "|" + found->id + "|" + key;
    if (windowMode && m.toggleHotkey) {
        // Done before the entry and origin checks, so an open window can still be closed when a
        // new one could not be opened. No session is made on this path.
        if (auto open = windows_.takeToggle(toggleKey)) {
            windows_.close(*open);
            return json{{"mode", "window"}, {"toggled", true}};
        }
    }
    // A "." entry is accepted here, whereas openPreview refuses it.
    auto entry = cleanEntry(m.ui);
    if (!entry) return fail("非法 ui 入口：" + m.ui);
    const std::string origin = services_.origin ? services_.origin() : std::string();
    if (origin.empty()) return fail("插件页面服务不可用");
    if (windowMode && !windows_.appReady()) return fail("应用未初始化");

    PluginUISession s{root, found->id, baseName(found->dir), workDir, cwd2, files, key};
    auto token = sessions_.open(s);
    if (!token) return fail(token.error());
    const std::string url = pageUrl(s.dirName, *entry, *token);
    if (!windowMode) {
        return json{{"mode", "layer"},
                    {"token", *token},
                    {"url", url},
                    {"name", title},
                    {"chrome", m.chrome.value_or(true)},
                    {"width", m.width},
                    {"height", m.height}};
    }
    // Without a toggle hotkey the key passed is empty. The window needs the token and URL, so the
    // session has to exist before it.
    if (auto opened = windows_.open(*token, pluginWindowOptions(m, title, *token, url), m.toggleHotkey ? toggleKey : "");
        !opened) {
        // No window will use this token, so its session is dropped at once.
        sessions_.discard(*token);
        return fail(opened.error());
    }
    return json{{"mode", "window"}, {"token", *token}};
}

// Like openAction, but always with a file list: a blank path gives an empty one and no working
// folder, while "C:/a/b.txt" gives that one file and its parent folder.
Result<json> PluginPages::openPreview(const std::string& root, const std::string& id, const std::string& path) {
    auto m = folders_->findPreview(id, root);
    if (!m) return fail(m.error());
    const std::string ui = previewUIOf(*m);
    auto entry = cleanEntry(ui);
    if (!entry || *entry == ".") return fail("非法 ui 入口：" + ui);
    const std::string origin = services_.origin ? services_.origin() : std::string();
    if (origin.empty()) return fail("插件页面服务不可用");
    PluginUISession s{root, m->id, baseName(m->dir), "", "", std::vector<std::string>{}, ""};
    if (!trim(path).empty()) {
        s.files = std::vector<std::string>{path};
        s.cwd = parentDir(path);
    }
    auto token = sessions_.open(s);
    if (!token) return fail(token.error());
    return json{{"mode", "preview"}, {"token", *token}, {"url", pageUrl(s.dirName, *entry, *token)}, {"name", m->name}, {"id", m->id}};
}

// Looks the name up in the bound table in two steps, name to id and id to handler. With no table
// set yet, every name fails as unavailable instead of dereferencing null.
Result<json> PluginPages::callMethod(const std::string& name, const json& args) const {
    const webshell::MethodTable* table = methods_.load();
    const webshell::MethodHandler* handler = table ? table->byId(table->idOf(name)) : nullptr;
    if (!handler) return fail("功能不可用：" + name);
    auto r = (*handler)(webshell::Json(args));
    if (!r) return fail(r.error());
    return json(*r);
}

void PluginPages::pushDrop(const std::string& token, std::vector<std::string> paths) {
    if (paths.size() > kPluginPageMaxFiles) paths.resize(kPluginPageMaxFiles);
    std::lock_guard lock(dropsMu_);
    // A newer drop replaces one that was not taken yet; the two lists are not joined.
    drops_[token] = std::move(paths);
}

// Each drop can be taken once. None means nothing is waiting, which differs from a waiting drop
// with an empty list.
std::optional<std::vector<std::string>> PluginPages::takeDrop(const std::string& token) {
    std::lock_guard lock(dropsMu_);
    auto it = drops_.find(token);
    if (it == drops_.end()) return std::nullopt;
    auto paths = std::move(it->second);
    drops_.erase(it);
    return paths;
}

webshell::HttpHandler extPluginHandler(webshell::HttpHandler pageFiles) {
    return [pageFiles = std::move(pageFiles)](const webshell::HttpRequest& req, webshell::HttpResponse& res) {
        // The rfind from position 0 is a prefix test: "/extplugin/x" and "/extplugin" get 404,
        // while "/extplugins" still reaches pageFiles.
        if (req.path.rfind("/extplugin/", 0) == 0 || req.path == "/extplugin") {
            // Plug-in pages and their routes live on the plug-in origin only.
            writeError(res, 404, "not found");
            return true;
        }
        return pageFiles(req, res);
    };
}

// The bound functions share ownership of `pages`, while `pages` keeps only a plain pointer to the
// table. Replies go back as JSON text, not as objects.
void bindPluginPageMethods(webshell::MethodTable& table, std::shared_ptr<PluginPages> pages) {
    pages->useMethods(&table);
    webshell::bindMethod(table, "ActionOpenUI", [pages](std::string root, std::string id, std::string cwd, std::string cwd2,
                                                        std::string files, std::string menu) -> Result<std::string> {
        auto r = pages->openAction(root, id, cwd, cwd2, files, menu);
        if (!r) return fail(r.error());
        return r->dump();
    });
    webshell::bindMethod(table, "PreviewOpen", [pages](std::string root, std::string id, std::string path) -> Result<std::string> {
        auto r = pages->openPreview(root, id, path);
        if (!r) return fail(r.error());
        return r->dump();
    });
}

}  // namespace tarvok
