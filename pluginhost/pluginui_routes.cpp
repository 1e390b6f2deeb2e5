// The API routes of plug-in pages ("/extplugin/api/" + name). Each answers JSON through
// writeJSON; the page names its session by its token (query or body), tested first after the
// method and the body. Action and preview pages have the same routes.
#include <winsock2.h>
#include <windows.h>

#include <thread>

#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/paths.h"
#include "pluginhost/pluginui.h"
#include "pluginhost/pluginui_http.h"
#include "plugins/action_run.h"
#include "plugins/plugin_folders.h"
#include "webshell/content_types.h"

namespace tarvok {

using nlohmann::json;
using webshell::HttpRequest;
using webshell::HttpResponse;

namespace {

constexpr const char* kNoSession = "会话不存在或已失效";
// Counted in UTF-8 bytes: 1048576 is still accepted, one more is refused.
constexpr size_t kWriteTextMax = 1u << 20;

// `doc` is an object in every case, so routes may call find on it without a test; whether a parse
// error matters is left to the route.
struct Body {
    json doc = json::object();
    std::string parseError;  // set when the body is not valid JSON
};

Body readBody(const HttpRequest& req) {
    Body b;
    // A blank body is no error but an empty object; requests that name the session in the query
    // need no body.
    if (trim(req.body).empty()) return b;
    try {
        b.doc = json::parse(req.body);
        // Valid JSON of another kind, such as "[1]", is treated like an empty object and sets no
        // parse error.
        if (!b.doc.is_object()) b.doc = json::object();
    } catch (const std::exception& e) {
        b.parseError = e.what();
        b.doc = json::object();
    }
    return b;
}

// Missing keys and values of another type read as empty text, so a route can't tell them from an
// empty string.
std::string text(const json& doc, const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// True for the JSON value true alone; 1 and "true" count as false.
bool flag(const json& doc, const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_boolean() && it->get<bool>();
}
// None means that the key is missing or no array, which lets runInput fall back to the session's
// files; an empty array stays an empty list. Elements that are not strings are dropped: ["a", 1,
// "b"] gives a and b.
std::optional<std::vector<std::string>> texts(const json& doc, const char* key) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& v : *it)
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

std::string lowerText(std::string s) {
    // The cast matters for bytes from 0x80 up, which would be negative in a signed char and are
    // outside what tolower accepts.
    for (auto& c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

// The absolute, link-resolved form of a path whose last element may not exist yet: the nearest
// existing ancestor resolved by the system, the rest appended.
std::optional<std::string> resolvedPath(const std::string& path) {
    wchar_t buf[32768];
    const DWORD n = GetFullPathNameW(toWide(path).c_str(), 32768, buf, nullptr);
    // A result as large as the buffer or larger is the size needed, with the path not stored. This
    // call also removes "." and ".." elements, so the walk below doesn't carry them into the tail.
    if (n == 0 || n >= 32768) return std::nullopt;
    std::string full = toUtf8(std::wstring(buf, n));
    std::string tail;
    std::string head = full;
    // Goes up one element per round. With just C:\a existing, "C:\a\new\x.txt" fails twice, which
    // moves "x.txt" and then "new" into the tail; C:\a opens, and "new\x.txt" is appended to its
    // final path.
    for (int depth = 0; depth < 64; ++depth) {
        // Access 0 is enough to ask for the name, and FILE_FLAG_BACKUP_SEMANTICS is what lets
        // CreateFileW open a folder. Links are followed here, so the handle stands for their
        // target.
        UniqueFile h(CreateFileW(toWide(head).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (h) {
            wchar_t fin[32768];
            const DWORD m = GetFinalPathNameByHandleW(h.get(), fin, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            if (m == 0 || m >= 32768) return std::nullopt;
            std::string r = toUtf8(std::wstring(fin, m));
            // Must come before the next test, as this prefix starts with the shorter one too. A
            // path that ends up on a network share, for example through a link, has no resolved
            // form here and so isn't matched by writeAllowed.
            if (r.rfind("\\\\?\\UNC\\", 0) == 0) return std::nullopt;
            // Drops the four characters of the prefix: "\\?\C:\a" becomes "C:\a", the form that
            // underDir compares.
            if (r.rfind("\\\\?\\", 0) == 0) r = r.substr(4);
            return tail.empty() ? r : joinPath(r, tail);
        }
        const std::string parent = parentDir(head);
        // At the root there is no further parent; if that can't be opened either, the path has no
        // resolved form.
        if (parent.empty() || parent == head) return std::nullopt;
        tail = tail.empty() ? baseName(head) : joinPath(baseName(head), tail);
        head = parent;
    }
    return std::nullopt;
}

// Strictly below `dir`, compared without regard to letter case.
bool underDir(const std::string& dir, const std::string& path) {
    std::string d = lowerText(dir), p = lowerText(path);
    while (d.size() > 3 && (d.back() == '\\' || d.back() == '/')) d.pop_back();
    // The path needs a separator and at least one more character, so the folder itself is not
    // below itself.
    if (p.size() <= d.size() + 1 || p.compare(0, d.size(), d) != 0) return false;
    // A shared beginning is not enough: for "c:\data", the path "c:\data2\x" has "2" where the
    // separator must be and is refused. A drive root such as "c:\" keeps its backslash, so its own
    // last character is the separator.
    return d.back() == '\\' || p[d.size()] == '\\';
}

// Decides where a page may write: below the session's working folder or below the folder of one of
// its bound files. Folders come from the stored session, so nothing in the request can add one.
bool writeAllowed(const PluginUISession& s, const std::string& path) {
    // Tested on the text alone, before resolvedPath opens anything, so a network path is refused
    // without being contacted.
    if (trim(path).empty() || isRemoteOrStreamPath(path)) return false;
    auto target = resolvedPath(path);
    if (!target) return false;
    std::vector<std::string> candidates;
    if (!trim(s.cwd).empty()) candidates.push_back(s.cwd);
    for (const auto& f : s.files.value_or(std::vector<std::string>{})) candidates.push_back(parentDir(f));
    for (const auto& c : candidates) {
        if (c.empty() || isRemoteOrStreamPath(c)) continue;
        // Both sides are resolved before the comparison. "C:\work\..\other\a.txt" becomes
        // "C:\other\a.txt" and is not below "C:\work"; a working folder reached through a link is
        // compared by its real place.
        auto dir = resolvedPath(c);
        if (dir && underDir(*dir, *target)) return true;
    }
    // Also the answer when the session has neither a working folder nor bound files.
    return false;
}

// The bound file a reading route may read: the given path exactly as bound, or the first.
struct BoundPick {
    std::string path;
    // 0 means that `path` is good to use; any other value is the HTTP status to answer together
    // with `error`.
    int status = 0;
    std::string error;
};
BoundPick boundFile(const PluginUISession& s, const std::string& asked) {
    // Comes before the look at the asked path, so a session without files answers 400 whatever the
    // page asked for.
    if (!s.files || s.files->empty()) return {"", 400, "会话没有绑定文件"};
    if (asked.empty()) return {s.files->front(), 0, ""};
    for (const auto& f : *s.files)
        if (f == asked) return {f, 0, ""};
    // The comparison is byte for byte: the same file written with other letter case or other
    // slashes is refused too.
    return {"", 403, "只能读会话绑定的文件"};
}

// What the raw route serves bound files as.
std::string rawMimeType(const std::string& path) {
    // Uses the document table instead of the system's, so the answer doesn't depend on the
    // machine's registry; an unlisted extension goes out as plain bytes.
    const std::string_view type = webshell::tableContentType(path, webshell::kDocumentTypes);
    return type.empty() ? "application/octet-stream" : std::string(type);
}

// What every route does first: the method, the body, the page's session.
struct Call {
    Body body;
    std::string token;
    // A session held by value, so the route works with one state from start to end. It is set in
    // every Call that begin hands out, which is why routes use it without a test.
    std::optional<PluginUISession> session;
};
// Tells where begin looks for the token; the other place is not tried.
enum class Where { Query, Body };
enum class Method { Any, Post };

// An empty result means that the error reply is already written and the caller must not write
// another. The order decides which error is seen: 405 for the method, then 400 for the body, then
// 404 for the session.
std::optional<Call> begin(PluginPages& pages, const HttpRequest& req, HttpResponse& res, Method method, Where where,
                          bool strictBody) {
    if (method == Method::Post && req.method != "POST") {
        writeError(res, 405, "POST only");
        return std::nullopt;
    }
    Call c;
    c.body = readBody(req);
    // Without strictBody, a broken body counts as an empty object. A route that takes its token
    // from the body then finds no session and answers 404 instead of 400.
    if (strictBody && !c.body.parseError.empty()) {
        writeError(res, 400, "请求体解析失败：" + c.body.parseError);
        return std::nullopt;
    }
    c.token = where == Where::Query ? req.param("token") : text(c.body.doc, "token");
    c.session = pages.sessions().find(c.token);
    if (!c.session) {
        writeError(res, 404, kNoSession);
        return std::nullopt;
    }
    return c;
}

// One row of the table below: what begin has to check, and the function to call once a session is
// found.
struct RouteSpec {
    const char* name;
    Method method;
    Where where;
    bool strictBody;
    void (*serve)(PluginPages&, Call&, const HttpRequest&, HttpResponse&);
};

// Looks the plug-in up anew for every request, so a changed or removed manifest takes effect on
// open pages too. `withMenu` applies the menu entry that the session was opened with, which runs
// need and the session route leaves out.
Result<ActionManifest> pageManifest(PluginPages& pages, const PluginUISession& s, bool withMenu) {
    auto m = pages.folders().findActionIn(s.dirName, s.id, s.root);
    if (!m) return fail(m.error());
    return withMenu ? applyActionMenu(s.menu, *m) : *m;
}

// Merges the page's request with the session's defaults. The files must be settled first, as the
// working folder is worked out from them.
ActionRunInput runInput(const Call& c) {
    const PluginUISession& s = *c.session;
    ActionRunInput in;
    if (auto f = texts(c.body.doc, "files")) {
        // A longer list is cut to the limit without an error, so the program sees just the first
        // files.
        if (f->size() > kPluginPageMaxFiles) f->resize(kPluginPageMaxFiles);
        in.files = std::move(*f);
    } else {
        in.files = s.files;
    }
    const std::string cwd = text(c.body.doc, "cwd"), cwd2 = text(c.body.doc, "cwd2");
    // A folder given by the page is normalized against the files of this run; the session's own is
    // used as stored. `cwd2` is passed on unchanged.
    in.cwd = trim(cwd).empty() ? s.cwd : normalizeActionCwd(cwd, in.files.value_or(std::vector<std::string>{}));
    in.cwd2 = trim(cwd2).empty() ? s.cwd2 : cwd2;
    in.text = text(c.body.doc, "text");
    in.extraArgs = texts(c.body.doc, "args").value_or(std::vector<std::string>{});
    return in;
}

std::string builtinRootOf(PluginPages& pages) { return pages.folders().builtinRoot(); }

void routeSession(PluginPages& pages, Call& c, const HttpRequest&, HttpResponse& res) {
    const PluginUISession& s = *c.session;
    json r{{"id", s.id}, {"cwd", s.cwd}, {"cwd2", s.cwd2}, {"menu", s.menu}};
    // null tells the page that no list was bound, [] that an empty one was.
    r["files"] = s.files ? json(*s.files) : json(nullptr);
    // A preview plug-in's page has no action plug-in behind it, and so no program.
    if (auto m = pageManifest(pages, s, false)) {
        r["cmd"] = resolveActionExe(*m, builtinRootOf(pages));
        r["dir"] = m->dir;
    }
    writeJSON(res, 200, r);
}

void routeRun(PluginPages& pages, Call& c, const HttpRequest&, HttpResponse& res) {
    auto m = pageManifest(pages, *c.session, true);
    if (!m) return writeError(res, 404, m.error().message());
    // Blocks the request until the program has ended or its time limit is reached; runstart is the
    // way to run without waiting.
    auto run = runActionProcessRaw(runInput(c), *m, builtinRootOf(pages), actionTimeLimit(*m));
    json r{{"code", run.exitCode},
           {"stdout", decodeActionOutput(run.out, m->encoding)},
           {"stderr", decodeActionOutput(run.err, m->encoding)}};
    // A run that fails still answers 200, with the exit code and whatever output there is; "error"
    // is present just in that case, so the page has to look for it.
    if (run.error) r["error"] = run.error->message();
    writeJSON(res, 200, r);
}

void routeRunStart(PluginPages& pages, Call& c, const HttpRequest&, HttpResponse& res) {
    auto m = pageManifest(pages, *c.session, true);
    if (!m) return writeError(res, 404, m.error().message());
    auto child = buildActionCmd(runInput(c), *m, builtinRootOf(pages));
    // A program that can't even be put together is a task that failed to start, as one the
    // system can't start: the page learns of it from its first poll.
    auto started = child ? pages.tasks().start(c.token, std::move(*child), flag(c.body.doc, "full"))
                         : pages.tasks().startFailed(c.token, "启动失败：" + child.error().message());
    if (!started) return writeError(res, 429, started.error().message());
    writeJSON(res, 200, json{{"task", *started}});
}

// Doesn't go through begin: the task store tests the token, so a finished task can still be read
// when its session is no longer found.
void routeRunPoll(PluginPages& pages, const HttpRequest& req, HttpResponse& res) {
    const std::string token = req.param("token");
    auto p = pages.tasks().poll(token, req.param("task"));
    if (!p) return writeError(res, 404, "任务不存在或已失效");
    // Stays empty when the session or the manifest is gone; the output is then decoded without a
    // named encoding and still delivered.
    std::string encoding;
    if (auto s = pages.sessions().find(token))
        if (auto m = pageManifest(pages, *s, true)) encoding = m->encoding;
    writeJSON(res, 200, json{{"done", p->done}, {"code", p->code}, {"error", p->error},
                             {"stdout", decodeActionOutput(p->out, encoding)}, {"stderr", decodeActionOutput(p->err, encoding)}});
}

// Makes the same checks in the same order as begin, but leaves the session out: the task store
// compares the token with the task's own.
void routeRunCancel(PluginPages& pages, const HttpRequest& req, HttpResponse& res) {
    if (req.method != "POST") return writeError(res, 405, "POST only");
    Body b = readBody(req);
    if (!b.parseError.empty()) return writeError(res, 400, "请求体解析失败：" + b.parseError);
    if (!pages.tasks().cancel(text(b.doc, "token"), text(b.doc, "task"))) return writeError(res, 404, "任务不存在或已失效");
    writeJSON(res, 200, json{{"ok", true}});
}

void routePick(PluginPages& pages, Call& c, const HttpRequest&, HttpResponse& res) {
    const bool multi = flag(c.body.doc, "multi");
    auto r = pages.callMethod(multi ? "PickFiles" : "PickFile",
                                   json::array({text(c.body.doc, "title"), text(c.body.doc, "filter")}));
    if (!r) return writeError(res, 500, r.error().message());
    // Brings both methods to one form: null when nothing was chosen, else an array. A single
    // "C:\a.txt" becomes ["C:\a.txt"], and an empty string or an empty list stays null.
    json paths = nullptr;
    if (r->is_array() && !r->empty()) paths = *r;
    if (r->is_string() && !r->get<std::string>().empty()) paths = json::array({*r});
    writeJSON(res, 200, json{{"paths", paths}});
}

void routePickFolder(PluginPages& pages, Call& c, const HttpRequest&, HttpResponse& res) {
    auto r = pages.callMethod("PickFolder", json::array({text(c.body.doc, "title")}));
    if (!r) return writeError(res, 500, r.error().message());
    // Anything but a string counts as no choice and gives an empty path.
    writeJSON(res, 200, json{{"path", r->is_string() ? r->get<std::string>() : std::string()}});
}

void routeStat(PluginPages&, Call& c, const HttpRequest&, HttpResponse& res) {
    json items = json::array();
    for (const auto& p : texts(c.body.doc, "paths").value_or(std::vector<std::string>{})) {
        // Network and stream paths are reported as not existing, without asking the file system.
        // Every path gets an item, in the order asked, so the page can match them by position.
        auto info = isRemoteOrStreamPath(p) ? std::nullopt : pluginFileInfo(p);
        items.push_back(json{{"path", p}, {"dir", info && info->dir}, {"size", info ? info->size : 0}, {"exists", bool(info)}});
    }
    writeJSON(res, 200, json{{"items", items}});
}

void routeIcon(PluginPages& pages, Call& c, const HttpRequest&, HttpResponse& res) {
    json items = json::array();
    auto it = c.body.doc.find("items");
    size_t taken = 0;
    if (it != c.body.doc.end() && it->is_array()) {
        for (const auto& item : *it) {
            // Counts every element, including those skipped below, so no more than the first 64
            // are looked at.
            if (taken++ >= 64) break;
            if (!item.is_object()) continue;
            const std::string path = trim(text(item, "path"));
            // Skipped elements leave no gap in the reply, so the page has to match icons by "path"
            // and not by position.
            if (path.empty()) continue;
            int64_t size = item.contains("size") && item["size"].is_number() ? item["size"].get<int64_t>() : 0;
            // A missing, non-numeric, zero or negative size means 48; the rest is held between 16
            // and 256, so 8 becomes 16 and 1000 becomes 256.
            if (size < 1) size = 48;
            size = std::clamp<int64_t>(size, 16, 256);
            // Stays empty for a network path or a failed lookup; the item is sent all the same.
            std::string icon;
            if (!isRemoteOrStreamPath(path)) {
                auto r = pages.callMethod("GetIcon", json::array({path, size, flag(item, "dir")}));
                if (r && r->is_string()) icon = r->get<std::string>();
            }
            items.push_back(json{{"path", path}, {"icon", icon}});
        }
    }
    writeJSON(res, 200, json{{"items", items}});
}

void routeDrop(PluginPages& pages, const HttpRequest& req, HttpResponse& res) {
    const std::string token = req.param("token");
    auto s = pages.sessions().find(token);
    // An unknown token gets an empty list with 200 instead of begin's 404, so a polling page sees
    // the same as when nothing was dropped.
    if (!s) return writeJSON(res, 200, json{{"files", json::array()}});
    int64_t wait = 0;
    const std::string w = req.param("wait");
    // Digits only and at most nine of them, so stoll can neither throw nor overflow. "5000" is
    // then lowered to 2000, while "-1" and "abc" leave 0.
    if (!w.empty() && w.size() < 10 && w.find_first_not_of("0123456789") == std::string::npos) wait = std::stoll(w);
    wait = std::clamp<int64_t>(wait, 0, 2000);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
    for (;;) {
        // Looks before testing the time, so wait=0 still looks once. With wait=100 it looks at
        // about 0, 40, 80 and 120 ms and then answers an empty list. The request occupies its
        // server thread meanwhile.
        if (auto files = pages.takeDrop(token)) return writeJSON(res, 200, json{{"files", *files}});
        if (std::chrono::steady_clock::now() >= until) return writeJSON(res, 200, json{{"files", json::array()}});
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
}

void routeLaunch(PluginPages& pages, Call& c, const HttpRequest&, HttpResponse& res) {
    const std::string path = text(c.body.doc, "path");
    // Changes just the status of a failure, 200 instead of 400; the body says "ok": false with the
    // message either way.
    const bool silent = flag(c.body.doc, "silent");
    if (isRemoteOrStreamPath(path))
        return writeJSON(res, silent ? 200 : 400, json{{"ok", false}, {"error", "不能打开网络路径：" + path}});
    auto r = pages.callMethod("LaunchPath", json::array({path}));
    if (!r) return writeJSON(res, silent ? 200 : 400, json{{"ok", false}, {"error", r.error().message()}});
    writeJSON(res, 200, json{{"ok", true}});
}

void routeReveal(PluginPages& pages, Call& c, const HttpRequest&, HttpResponse& res) {
    const std::string path = trim(text(c.body.doc, "path"));
    if (path.empty()) return writeJSON(res, 400, json{{"ok", false}, {"error", "path 为空"}});
    const std::string clean = cleanPath(path);
    // Tests the cleaned path, the one used from here on, and does so before the file system is
    // asked about it.
    if (isRemoteOrStreamPath(clean)) return writeJSON(res, 400, json{{"ok", false}, {"error", "不能显示网络路径：" + clean}});
    auto info = pluginFileInfo(clean);
    if (!info) return writeJSON(res, 404, json{{"ok", false}, {"error", "路径不存在：" + win32Message(GetLastError())}});
    // A folder is opened itself; a file is shown selected in its parent, so "C:\a\b.txt" is sent
    // as dir "C:\a" and name "b.txt". emit gives false when nothing took the event.
    const bool sent = info->dir ? pages.services().emit("openDirFromArgs", clean)
                                : pages.services().emit("revealEntry", json{{"dir", parentDir(clean)}, {"name", baseName(clean)}});
    if (!sent) return writeJSON(res, 503, json{{"ok", false}, {"error", "主窗口不可用"}});
    writeJSON(res, 200, json{{"ok", true}});
}

// The page's tasks end; a page in a window of its own has it closed, a page in an overlay then asks
// its parent page to remove the overlay. The token keeps working either way.
void routeClose(PluginPages& pages, Call& c, const HttpRequest&, HttpResponse& res) {
    // Comes first and for both kinds of page, so no program goes on running for a page that has
    // closed.
    pages.tasks().cancelToken(c.token);
    if (pages.windows().close(c.token)) {
        // The hook is optional and is called just when a window was really closed.
        if (const auto& repaint = pages.windows().hooks().closedByPage) repaint();
        return writeJSON(res, 200, json{{"ok", true}, {"mode", "window"}});
    }
    writeJSON(res, 200, json{{"ok", true}, {"mode", "layer"}});
}

void routeNotify(PluginPages& pages, Call& c, const HttpRequest&, HttpResponse& res) {
    // An event that nobody takes is answered with 200 and "ok": false, not with an error status.
    if (!pages.services().emit("extpluginNotify", json{{"kind", text(c.body.doc, "kind")}, {"dir", text(c.body.doc, "dir")}}))
        return writeJSON(res, 200, json{{"ok", false}, {"error", "应用未初始化"}});
    writeJSON(res, 200, json{{"ok", true}});
}

void routeWriteText(PluginPages&, Call& c, const HttpRequest&, HttpResponse& res) {
    const std::string path = text(c.body.doc, "path"), body = text(c.body.doc, "text");
    // The right to write is tested before anything else, so for a path outside the reply doesn't
    // reveal whether a file exists there.
    if (!writeAllowed(*c.session, path)) return writeError(res, 403, "只允许写触发目录内的文件：" + path);
    if (body.size() > kWriteTextMax) return writeError(res, 413, "文本超长（上限 1 MiB）");
    // A target that doesn't exist yet passes, and so does an empty file; this is what lets a page
    // fill a file just created for it.
    if (auto info = pluginFileInfo(path)) {
        if (info->dir) return writeError(res, 400, "目标是目录，不是文件");
        if (info->size > 0) return writeError(res, 409, "目标已有内容，拒绝覆盖");
    }
    // Opened without following a link at the last element, and only as a new or empty file.
    UniqueFile h(CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return writeError(res, 500, "写入失败：" + win32Message(GetLastError()));
    // Asked again on the open handle, because the file may have got content since the look above.
    // The handle shares nothing, so no one else can open the file between this test and the write.
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h.get(), &size) && size.QuadPart > 0) return writeError(res, 409, "目标已有内容，拒绝覆盖");
    DWORD written = 0;
    const bool ok = body.empty() || WriteFile(h.get(), body.data(), DWORD(body.size()), &written, nullptr);
    // Read right after the write, before building the reply can change the thread's last error.
    const DWORD err = GetLastError();
    if (!ok) return writeError(res, 500, "写入失败：" + win32Message(err));
    // The size in UTF-8 bytes, not characters: "probe-写" counts 9.
    writeJSON(res, 200, json{{"ok", true}, {"bytes", body.size()}});
}

void routeReadText(PluginPages& pages, Call& c, const HttpRequest& req, HttpResponse& res) {
    auto pick = boundFile(*c.session, req.param("path"));
    if (pick.status) return writeError(res, pick.status, pick.error);
    auto r = pages.callMethod("ReadTextFile", json::array({pick.path}));
    if (!r) return writeError(res, 500, r.error().message());
    // The size on disk, which can differ from the length of "content" because that is decoded
    // text; 0 when the file can't be looked at any more.
    auto info = pluginFileInfo(pick.path);
    writeJSON(res, 200, json{{"content", r->value("content", std::string())}, {"encoding", r->value("encoding", std::string())},
                             {"name", baseName(pick.path)}, {"size", info ? info->size : 0}});
}

void routeRaw(PluginPages&, Call& c, const HttpRequest& req, HttpResponse& res) {
    auto pick = boundFile(*c.session, req.param("path"));
    if (pick.status) return writeError(res, pick.status, pick.error);
    // Both headers are set before the file is sent, as a served reply is finished when
    // serveFileReply returns. nosniff makes the browser keep the type given here.
    res.headers.emplace_back("X-Content-Type-Options", "nosniff");
    res.headers.emplace_back("Cache-Control", "no-cache");
    switch (serveFileReply(req, res, pick.path, rawMimeType(pick.path))) {
    case FileReply::Served: return;
    // Takes the file's headers off again, so that they don't go out with the JSON error.
    case FileReply::CannotOpen: res.headers.clear(); return writeError(res, 404, "文件不存在或不可读");
    case FileReply::Unreadable: res.headers.clear(); return writeError(res, 404, "文件不可读");
    }
}

// The window routes act on the page's own window, found by its token; a page without one (in an
// overlay or a preview) gets the answers of a page without a window. Behind a browser window the
// native window is not what the user sees: the browser window has its own frame, which moves and
// resizes it, so the system's move and resize loops are started only on a window that is shown
// itself.
webshell::Window* shownWindow(PluginPages& pages, const std::string& token) {
    webshell::Window* w = pages.windows().find(token);
    return w && !w->behindBrowser() ? w : nullptr;
}
UiRunner uiRunner(PluginPages& pages) {
    // Holds `pages` by reference, so the runner must not outlive it; the work goes through onUi
    // because window calls belong on the window's own thread.
    return [&pages](std::function<void()> fn) { pages.windows().onUi(std::move(fn)); };
}

void routeDrag(PluginPages& pages, Call& c, const HttpRequest&, HttpResponse& res) {
    // The one case that answers false; a page without a shown window gets "ok" although nothing
    // moves.
    if (!pages.windows().appReady()) return writeJSON(res, 200, json{{"ok", false}});
    if (webshell::Window* w = shownWindow(pages, c.token)) extWindowDragMove(w->hwnd(), uiRunner(pages));
    writeJSON(res, 200, json{{"ok", true}});
}
void routeMaximize(PluginPages& pages, Call& c, const HttpRequest&, HttpResponse& res) {
    webshell::Window* w = pages.windows().find(c.token);
    if (!w) return writeJSON(res, 200, json{{"ok", true}, {"maximized", false}});
    if (w->isMaximised()) {
        // The native handle is fetched when the queued function runs and tested then, as the
        // window may have none by that time.
        pages.windows().onUi([w] {
            if (HWND h = w->hwnd()) ShowWindow(h, SW_RESTORE);
        });
    } else {
        w->maximise();
    }
    writeJSON(res, 200, json{{"ok", true}, {"maximized", w->isMaximised()}});
}
void routeResize(PluginPages& pages, Call& c, const HttpRequest&, HttpResponse& res) {
    const std::string edge = text(c.body.doc, "edge");
    // Tested before the window is looked up, so a wrong edge is a 400 also for a page that has no
    // window.
    if (!resizeEdgeHitCode(edge)) return writeError(res, 400, "非法 edge");
    if (webshell::Window* w = shownWindow(pages, c.token)) extWindowResizeEdge(w->hwnd(), edge, uiRunner(pages));
    writeJSON(res, 200, json{{"ok", true}});
}

// "session", "readtext" and "raw" take the token from the query, the others from the body, even
// where any method is allowed. "run", "runstart" and "writetext" refuse a broken body with 400. A
// new route needs a row here and nothing else, provided that begin's checks suit it.
const RouteSpec kRoutes[] = {
    {"session", Method::Any, Where::Query, false, routeSession},
    {"run", Method::Post, Where::Body, true, routeRun},
    {"runstart", Method::Post, Where::Body, true, routeRunStart},
    {"pick", Method::Any, Where::Body, false, routePick},
    {"pickfolder", Method::Any, Where::Body, false, routePickFolder},
    {"stat", Method::Any, Where::Body, false, routeStat},
    {"icon", Method::Any, Where::Body, false, routeIcon},
    {"launch", Method::Any, Where::Body, false, routeLaunch},
    {"reveal", Method::Post, Where::Body, false, routeReveal},
    {"close", Method::Post, Where::Body, false, routeClose},
    {"notify", Method::Post, Where::Body, false, routeNotify},
    {"writetext", Method::Post, Where::Body, true, routeWriteText},
    {"readtext", Method::Any, Where::Query, false, routeReadText},
    {"raw", Method::Any, Where::Query, false, routeRaw},
    {"drag", Method::Post, Where::Body, false, routeDrag},
    {"maximize", Method::Post, Where::Body, false, routeMaximize},
    {"resize", Method::Post, Where::Body, false, routeResize},
};

}  // namespace

void addMediaJumpRoute(PluginPages& pages, MediaJumpServer server) {
    // The route owns `server`, and `say` refers to that copy. Both of its callbacks may be unset:
    // without `log` nothing is logged, without `base` the jump fails with 503.
    pages.addRoute("media-jump", [server = std::move(server)](const HttpRequest& req, HttpResponse& res) {
        auto say = [&server](const std::string& line) {
            if (server.log) server.log(line);
        };
        const std::string k = req.param("k");
        // Asked on every request, so an address that becomes known or changes after the route was
        // added is used.
        const std::string base = server.base ? server.base() : std::string();
        if (k.empty() || base.empty()) {
            // Says which of the two was missing, as the page gets the same 503 for both.
            say(std::string("jump FAIL base-empty=") + (base.empty() ? "true" : "false") +
                " k-empty=" + (k.empty() ? "true" : "false"));
            return writeError(res, 503, "本地媒体服务器不可用");
        }
        // The log shows no more of a token than its first 8 characters. The log line and the
        // address carry k percent-encoded, so a line break in it starts neither a line of the log
        // nor a header of the reply; a real token (hexadecimal digits) reads the same.
        say("jump OK k=" + percentEncoded(k.substr(0, 8)) + "… -> " + base);
        res.status = 302;
        res.headers.emplace_back("Location", base + "/file?k=" + percentEncoded(k));
    });
}

void addPluginApiRoutes(PluginPages& pages) {
    for (const RouteSpec& spec : kRoutes) {
        // `spec` is copied into the handler, while `pages` is held by reference: it stores the
        // handler itself and must stay at its address.
        pages.addRoute(spec.name, [&pages, spec](const HttpRequest& req, HttpResponse& res) {
            // When this is empty, the error reply is already written, and the handler just
            // returns.
            auto c = begin(pages, req, res, spec.method, spec.where, spec.strictBody);
            if (c) spec.serve(pages, *c, req, res);
        });
    }
    // These two test the page's token against the task's own.
    pages.addRoute("runpoll", [&pages](const HttpRequest& req, HttpResponse& res) { routeRunPoll(pages, req, res); });
    pages.addRoute("runcancel", [&pages](const HttpRequest& req, HttpResponse& res) { routeRunCancel(pages, req, res); });
    // Added apart from the table because a token without a session is answered with an empty list,
    // where begin would write a 404.
    pages.addRoute("drop", [&pages](const HttpRequest& req, HttpResponse& res) { routeDrop(pages, req, res); });
}

}  // namespace tarvok
