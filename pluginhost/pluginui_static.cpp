/*
 * Turns the path of a plug-in page request into one file on disk and answers with it. serveStatic
 * splits the path, refuses segments Windows would not take as plain names, picks the plug-in root
 * through the session table and checks that the joined path is still inside the folder. An HTML
 * page requested with a known token may get scripts put in and is then sent from memory; other
 * files go out through serveFileReply.
 */
#include "pluginhost/pluginui_static.h"

#include <algorithm>
#include <vector>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "pluginhost/pluginui_http.h"
#include "pluginhost/pluginui_sessions.h"
#include "plugins/plugin_folders.h"
#include "webshell/content_types.h"

namespace tarvok {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // tolower is undefined for negative values, which bytes above 0x7F become where char is
    // signed; hence the cast.
    for (auto& c : out) c = char(tolower(static_cast<unsigned char>(c)));
    return out;
}

bool endsWithNoCase(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && lower(s.substr(s.size() - tail.size())) == tail;
}

// Position of the last `tag` found without regard to case; npos when there is none.
size_t lastTag(const std::string& page, std::string_view tag) {
    // The lowered copy has the same length, so a position in it is also one in `page`. `tag` must
    // already be in lower case.
    const std::string low = lower(page);
    return low.rfind(tag);
}

// Empty pieces are kept: "demo//a.js" gives "demo", "" and "a.js", and "demo/" gives "demo" and
// "". plainPathSegment then refuses the empty one, so doubled or trailing slashes are not quietly
// merged.
std::vector<std::string> splitSlash(const std::string& rest) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t slash = rest.find('/', start);
        out.push_back(rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

// Whether `path` lies strictly inside `dir`, ignoring case. The prefix must end at a separator:
// against "C:\p\demo", the path "C:\p\demo2\a.js" matches the first 9 characters but has "2" next,
// so it is refused. A `dir` that itself ends in a backslash, such as a drive root, needs no
// further one.
bool below(const std::string& dir, const std::string& path) {
    const std::string d = lower(cleanPath(dir)), p = lower(cleanPath(path));
    return p.size() > d.size() + 1 && p.compare(0, d.size(), d) == 0 && (p[d.size()] == '\\' || d.back() == '\\');
}

// The edge-resize script: a 6-pixel band around the viewport shows resize cursors, and a press on
// it asks the resize route to start the system's resize loop from that edge.
constexpr const char* kEdgeScript = R"JS(<script>(function(){
if(window.__tvEdgeHook)return;window.__tvEdgeHook=1;
var token=new URLSearchParams(location.search).get('token')||'';var B=6;
function edgeAt(x,y){var w=window.innerWidth,h=window.innerHeight;var l=x<B,r=x>=w-B,t=y<B,b=y>=h-B;
if(t&&l)return'nw';if(t&&r)return'ne';if(b&&l)return'sw';if(b&&r)return'se';if(t)return'n';if(b)return's';if(l)return'w';if(r)return'e';return'';}
var cls={n:'tvedge-ns',s:'tvedge-ns',e:'tvedge-ew',w:'tvedge-ew',nw:'tvedge-nwse',se:'tvedge-nwse',ne:'tvedge-nesw',sw:'tvedge-nesw'};
var all=['tvedge-ns','tvedge-ew','tvedge-nwse','tvedge-nesw'];var cur='';
var st=document.createElement('style');st.textContent='.tvedge-ns,.tvedge-ns *{cursor:ns-resize!important}.tvedge-ew,.tvedge-ew *{cursor:ew-resize!important}.tvedge-nwse,.tvedge-nwse *{cursor:nwse-resize!important}.tvedge-nesw,.tvedge-nesw *{cursor:nesw-resize!important}';
(document.head||document.documentElement).appendChild(st);
window.addEventListener('mousemove',function(e){if(document.__tvEdgeDrag)return;var c=cls[edgeAt(e.clientX,e.clientY)]||'';
if(c===cur)return;var r=document.documentElement;all.forEach(function(k){r.classList.remove(k);});if(c)r.classList.add(c);cur=c;},true);
window.addEventListener('mousedown',function(e){if(e.button!==0)return;var edge=edgeAt(e.clientX,e.clientY);if(!edge)return;
e.preventDefault();e.stopPropagation();document.__tvEdgeDrag=true;
fetch('/extplugin/api/resize',{method:'POST',headers:{'Content-Type':'application/json'},body:JSON.stringify({token:token,edge:edge})})
.then(function(){document.__tvEdgeDrag=false;},function(){document.__tvEdgeDrag=false;});},true);
})();</script>)JS";

}  // namespace

bool plainPathSegment(std::string_view segment) {
    if (segment.empty() || segment == "." || segment == "..") return false;
    // A backslash would add path levels after the split on "/", and a colon can name a drive or an
    // alternate data stream on Windows.
    if (segment.find_first_of("\\:") != std::string_view::npos) return false;
    for (unsigned char c : segment)
        if (c < 0x20) return false;
    // Windows drops trailing dots and blanks from a name, so "a.js." would open "a.js" under a
    // second spelling.
    if (segment.back() == '.' || segment.back() == ' ') return false;
    // Device names count with any extension ("NUL.txt" is the device too) and trailing blanks.
    std::string stem = lower(segment.substr(0, segment.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    static const char* const kDevices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const char* d : kDevices)
        if (stem == d) return false;
    // "com1" has 4 bytes and is refused; "com10" and "comic" have 5 and pass. A superscript digit
    // takes two bytes in UTF-8, so "com¹" also has 5 and needs the separate test that follows.
    if (stem.size() == 4 && (stem.rfind("com", 0) == 0 || stem.rfind("lpt", 0) == 0) &&
        ((stem[3] >= '0' && stem[3] <= '9')))
        return false;
    // The superscript digits count as device numbers too ("COM¹").
    if ((stem.rfind("com", 0) == 0 || stem.rfind("lpt", 0) == 0) &&
        (stem.substr(3) == "\xc2\xb9" || stem.substr(3) == "\xc2\xb2" || stem.substr(3) == "\xc2\xb3"))
        return false;
    return true;
}

std::string injectEdgeResizeScript(std::string page) {
    // The script's own marker shows that it is already there, so a second pass adds nothing.
    if (page.find("__tvEdgeHook") != std::string::npos) return page;
    const size_t at = lastTag(page, "</body>");
    if (at == std::string::npos)
        page += kEdgeScript;
    else
        page.insert(at, kEdgeScript);
    return page;
}

std::string injectPluginRuntime(std::string page) {
    // Any mention of the runtime's path counts as the page loading it itself.
    if (page.find(kPluginRuntimePath) != std::string::npos) return page;
    static const std::string tag = [] {
        std::string t = "<script type=\"module\" src=\"";
        t.append(kPluginRuntimePath).append("\"></script>");
        return t;
    }();
    if (size_t at = lastTag(page, "</body>"); at != std::string::npos) {
        page.insert(at, tag);
    } else if (size_t head = lastTag(page, "</head>"); head != std::string::npos) {
        // 7 is the length of the closing head tag, so the script lands right after it.
        page.insert(head + 7, tag);
    } else {
        page += tag;
    }
    return page;
}

void serveStatic(const PluginFolders& folders, PluginPageSessions& sessions, webshell::ContentTypeTable& types,
                 const webshell::HttpRequest& req, webshell::HttpResponse& res, const std::string& rest) {
    const auto segments = splitSlash(rest);
    if (segments.size() < 2) return writeError(res, 404, "not found");
    for (const auto& s : segments)
        if (!plainPathSegment(s)) return writeError(res, 400, "非法路径");
    // The plug-in root: the one the page's session was opened with. A page's own scripts, styles
    // and images come without the token: they are looked up where the plug-in folder's latest
    // page was opened, else (no page of the folder was opened) as for a blank custom folder.
    const std::optional<PluginUISession> session = sessions.find(req.param("token"));
    // The find call also marked the token's session as its folder's latest, so requests without a
    // token that follow a page load resolve to the same root.
    const std::optional<PluginUISession> folderPage = session ? session : sessions.findFolder(segments[0]);
    const PluginRoots roots = folders.scanRoots(folderPage ? folderPage->root : std::string());
    std::string pluginDir;
    // The custom root comes first, so a folder there hides a built-in one of the same name.
    for (const auto& root : {roots.custom, roots.builtin}) {
        if (root.empty()) continue;
        const std::string dir = joinPath(root, segments[0]);
        if (isDirectory(dir)) {
            pluginDir = dir;
            break;
        }
    }
    if (pluginDir.empty()) return writeError(res, 404, "插件目录不存在");
    std::string file = pluginDir;
    for (size_t i = 1; i < segments.size(); ++i) file = joinPath(file, segments[i]);
    file = cleanPath(file);
    if (!below(pluginDir, file)) return writeError(res, 400, "非法路径");

    const std::string name = segments.back();
    const std::string contentType = types.typeOf(name).value_or(std::string());
    // Checked again before each use: a page's files change while the program runs.
    res.headers.emplace_back("Cache-Control", "no-cache");
    const bool html = endsWithNoCase(name, ".html") || endsWithNoCase(name, ".htm");
    // Only the request's own session decides on insertions; a session from findFolder supplies
    // just the root, and its HTML is served unchanged.
    if (html && session) {
        auto m = folders.findActionIn(session->dirName, session->id, session->root);
        if (m && (m->frameless || m->fileDrop)) {
            auto info = pluginFileInfo(file);
            if (!info || info->dir) {
                res.headers.clear();
                return writeError(res, 404, "not found");
            }
            // If the read fails, control falls through to serveFileReply below, which settles the
            // reply.
            if (auto bytes = readFile(file)) {
                std::string page = std::move(*bytes);
                // With both flags set and a closing body tag present, the runtime goes in second
                // and so ends up after the edge script.
                if (m->frameless) page = injectEdgeResizeScript(std::move(page));
                if (m->fileDrop) page = injectPluginRuntime(std::move(page));
                return serveContentReply(req, res, std::move(page), info->mtime, contentType);
            }
        }
    }
    switch (serveFileReply(req, res, file, contentType)) {
    case FileReply::Served: return;
    case FileReply::CannotOpen:
    case FileReply::Unreadable: res.headers.clear(); return writeError(res, 404, "not found");
    }
}

}  // namespace tarvok
