// Plug-in pages against real parts: plug-in folders written by the test, the fixture action
// program as the plug-in's program, a real page server whose plug-in origin serves the routes,
// and a raw HTTP client on the loopback interface.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <regex>
#include <thread>

#include "base/files.h"
#include "base/paths.h"
#include "fs/fs_methods.h"
#include "pluginhost/media_server.h"
#include "pluginhost/pluginui.h"
#include "pluginhost/pluginui_static.h"
#include "plugins/plugin_folders.h"
#include "tests/plugins/plugin_test_support.h"
#include "tests/support/raw_http.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_support.h"
#include "webshell/content_types.h"
#include "webshell/method_table.h"
#include "webshell/page_server.h"

using namespace tarvok;
using namespace tarvok::test;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// ---- the session table ---------------------------------------------------------------------

TEST(PluginPageSessions, TokensAreRandomHexAndStayValid) {
    // Opening gives back a token or a failure, and looking a token up gives the session or
    // nothing. The test goes through both and then grows the table to see that nothing is pushed
    // out.
    PluginPageSessions table;
    auto a = table.open({"", "x", "dir"}), b = table.open({"", "y", "dir"});
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{32}"))) << *a;
    EXPECT_NE(*a, *b);
    EXPECT_EQ(table.find(*a)->id, "x");
    EXPECT_FALSE(table.find(""));
    // Well formed, 32 hex digits, so its refusal comes from the lookup and not from the token's
    // shape.
    EXPECT_FALSE(table.find(std::string(32, 'a')));
    // However many pages are opened after it, the first page's token keeps working.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(table.open({"", "p" + std::to_string(i), "d"}));
    // The two pages from the start and the 300 of the loop: a table that dropped its oldest
    // entries would hold fewer.
    EXPECT_EQ(table.size(), 302u);
    EXPECT_EQ(table.find(*a)->id, "x");
    EXPECT_EQ(table.find(*b)->id, "y");
}

TEST(PluginPageSessions, AtMost4096BoundFiles) {
    // A list over the limit does not make the opening fail: the session is made and its list is
    // cut.
    PluginPageSessions table;
    PluginUISession s{"", "x", "d"};
    // One path 5000 times over. Repeated paths count like different ones, for a table that merged
    // them would keep a single entry.
    s.files = std::vector<std::string>(5000, "C:\\f");
    EXPECT_EQ(table.find(*table.open(s))->files->size(), 4096u);
}

// ---- path segments and insertions ----------------------------------------------------------

TEST(PluginStatic, PlainSegments) {
    // Windows takes device names in either letter case and with an extension, so "Nul.txt" is as
    // bad as "nul". It also drops a blank or a dot at a name's end, so "aux " and "x." would reach
    // another name than the one checked.
    for (const char* bad : {"", ".", "..", "a\\b", "c:", "CON", "nul", "Nul.txt", "com1", "LPT9.log", "aux ", "x.", "x ", "conin$"})
        EXPECT_FALSE(plainPathSegment(bad)) << bad;
    // Near misses that must pass: "a..b" has two dots but is no parent folder, "console.js" merely
    // begins like a device, and "com10" lies past the device names, whose number is one digit.
    for (const char* good : {"index.html", "a..b", "console.js", "com10", "nullish", "数据.json", "lpt"})
        EXPECT_TRUE(plainPathSegment(good)) << good;
}

TEST(PluginStatic, Insertions) {
    // The body tags are in capitals here, so the place for the script has to be found without
    // regard to letter case.
    const std::string edge = injectEdgeResizeScript("<html><BODY>x</BODY></html>");
    EXPECT_LT(edge.find("__tvEdgeHook"), edge.find("</BODY>"));
    // Inserting twice gives the same text as inserting once: a page that has the script already
    // comes back unchanged.
    EXPECT_EQ(injectEdgeResizeScript(edge), edge);
    // A page with no closing body tag gets the script at its very end. The closing script tag has
    // 9 characters, so its last place must be the length less 9.
    EXPECT_EQ(injectEdgeResizeScript("<p>no body").rfind("</script>"), injectEdgeResizeScript("<p>no body").size() - 9);
    // With a head and no body the runtime goes right behind the closing head tag, at position 13,
    // before the paragraph that follows.
    const std::string rt = injectPluginRuntime("<head></head><p>");
    EXPECT_EQ(rt.find("<script type=\"module\" src=\"/__tarvok/runtime.js\">"), std::string("<head></head>").size());
    EXPECT_EQ(injectPluginRuntime(rt), rt);
    // Two closing body tags: the first and the last "runtime.js" are at one place, so there is a
    // single insertion, and it comes behind the x, so not at the first closing tag.
    const std::string both = injectPluginRuntime("<body></body><body>x</body>");
    EXPECT_EQ(both.rfind("runtime.js"), both.find("runtime.js"));
    EXPECT_GT(both.find("runtime.js"), both.find("x"));
}

// A file whose extension no table knows is typed by its first bytes.
TEST(PluginStatic, FirstBytesTypeAFile) {
    // Texts with a zero byte inside are given with their length, as a plain literal would end at
    // that byte. The "ftyp" case is written as two literals because its f is a hex digit and would
    // be read as part of the escape before it. A zero byte is also what parts the "ab", "cd" case
    // from plain text, while an empty file counts as text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  <!DOCTYPE html><p>x", "text/html; charset=utf-8"},
        {"<BODY>", "text/html; charset=utf-8"},
        {"<bo", "text/plain; charset=utf-8"},  // "<b" followed by neither a blank nor ">"
        {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
        {"%PDF-1.7", "application/pdf"},
        {"\x89PNG\r\n\x1a\n....", "image/png"},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
        {std::string("\0\0\0\x18" "ftypmp42", 12), "video/mp4"},
        {std::string("\0asm\1\0\0\0", 8), "application/wasm"},
        {"纯文本 plain words\n", "text/plain; charset=utf-8"},
        {std::string("ab\0cd", 5), "application/octet-stream"},
        {"", "text/plain; charset=utf-8"},
    };
    for (const auto& [head, type] : cases) EXPECT_EQ(webshell::sniffContentType(head), type) << head;
}

// ---- the routes over a real server ---------------------------------------------------------

// A string value of a key of the current user's registry for one test: the key is removed again
// when the test made it, else the value's earlier content is put back.
class RegistryValueFixture {
public:
    // Saves what is there before writing: first whether the key existed, then the value's old
    // content. The destructor chooses its way back from these two.
    RegistryValueFixture(std::wstring key, std::wstring name, const std::wstring& value)
        : key_(std::move(key)), name_(std::move(name)) {
        HKEY k = nullptr;
        DWORD disposition = 0;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition) !=
            ERROR_SUCCESS)
            return;
        // The disposition tells a key made by this call from one that was there. Without it the
        // destructor could remove a key that belongs to the user.
        made_ = disposition == REG_CREATED_NEW_KEY;
        wchar_t old[512];
        DWORD size = sizeof(old), type = 0;
        // The size that comes back is in bytes and counts the stored end mark: "text/plain" gives
        // 22 bytes, 11 characters. Going through c_str() cuts the text at the first zero, which
        // leaves the 10 that matter.
        if (RegQueryValueExW(k, name_.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS &&
            type == REG_SZ)
            old_ = std::wstring(old, size / sizeof(wchar_t)).c_str();
        // The registry wants the length in bytes with the end mark: 25 characters of
        // "application/x-tarvok-data" are written as 26 * 2 = 52 bytes.
        RegSetValueExW(k, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       DWORD((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(k);
    }
    // Runs when the test's scope ends, after a failed check as well, so the user's registry does
    // not keep the test's value.
    ~RegistryValueFixture() {
        if (made_) {
            // The whole key goes, with the value in it, so there is no earlier content to put back
            // on this way.
            RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
            return;
        }
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return;
        // An optional and not a plain string, since an earlier value that was empty is written
        // back as empty, while one that did not exist is deleted.
        if (old_)
            RegSetValueExW(k, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(old_->c_str()),
                           DWORD((old_->size() + 1) * sizeof(wchar_t)));
        else
            RegDeleteValueW(k, name_.c_str());
        RegCloseKey(k);
    }

private:
    std::wstring key_, name_;
    bool made_ = false;
    std::optional<std::wstring> old_;
};

// It has a closing body tag for the edge script to go to. Replies to requests without a live token
// are compared with this text as a whole, so a change here changes what "as written" means.
constexpr const char* kIndex = "<html><head><title>t</title></head><body>page</body></html>";

// A fresh set of plug-in folders, pages, method table and server for each test. The tests open a
// session straight on the pages object with open(), then talk to the server over HTTP with get()
// and post(). What the routes ask of the rest of the program ends up in events, iconSizes and
// launched.
class PluginRoutes : public ::testing::Test {
protected:
    // Works from the inside out: the folders on disk, the pages that read them, the methods the
    // routes call, and the server last, because a request can come as soon as it listens.
    void SetUp() override {
        root = scratch.path() + "\\plugins";
        // "frameless" is what makes the served page get the edge script, and the empty "args"
        // leave the program's arguments to the tests.
        const json manifest = {{"id", "cv.pg"}, {"name", "页面插件"}, {"type", "action"}, {"cmd", actionfixExe()},
                               {"label", "页面"}, {"ui", "index.html"}, {"args", json::array()}, {"input", "argv"},
                               {"frameless", true}};
        pluginDir = writePlugin(root, "pg", manifest.dump());
        writeBytes(pluginDir + "\\index.html", kIndex);
        writeBytes(pluginDir + "\\mod.mjs", "export const x = 1;");
        writeBytes(pluginDir + "\\w.wasm", std::string("\0asm", 4));
        writeBytes(pluginDir + "\\data.bin", "0123456789");
        // A second plug-in that no test opens a page for, to see that its files are served all the
        // same.
        writePlugin(root, "other", json{{"id", "cv.other"}, {"name", "o"}, {"type", "action"}, {"cmd", actionfixExe()},
                                        {"label", "o"}, {"ui", "index.html"}}.dump());
        writeBytes(root + "\\other\\index.html", "other");
        work = scratch.path() + "\\work";
        // Two levels deep, for the write test that goes below the trigger folder.
        ASSERT_TRUE(createDirs(work + "\\sub\\deeper"));
        bound = work + "\\bound.txt";
        // Five characters of three bytes each, 15 bytes in UTF-8: the size the reading and stat
        // tests expect.
        writeBytes(bound, "绑定的文字");

        folders = std::make_shared<PluginFolders>(foldersOf(root, "builtin"));
        // The pages are made before the server, which needs them for its handler, so they get the
        // plug-in origin through a function that is asked later and gives an empty text until the
        // server is there. The limit of 3 tasks is low enough for a test to fill.
        pages = std::make_shared<PluginPages>(folders, PluginPageServices{
            [this](const std::string& name, const json& payload) {
                // The event may come on a thread of the server while the test reads the list, so
                // both sides take the mutex.
                std::lock_guard lock(mu);
                events.push_back({name, payload});
                // The event is recorded before this answer, also when emitReady is false. The list
                // therefore shows what was tried and not what was taken.
                return emitReady.load();
            },
            [this] { return server ? server->pluginOrigin() : std::string(); }},
            PluginTaskLimits{3});
        // The pointer's deleter does nothing, as the object behind noOwners() is not this
        // fixture's to free.
        bindTextFileMethods(table, std::shared_ptr<const LocationOwners>(&test::noOwners(), [](const LocationOwners*) {}));
        // Answers with the path behind "PNG:" and notes the size, so a test can see which size the
        // route made of the one the page asked for.
        webshell::bindMethod(table, "GetIcon", [this](std::string path, int size, bool dir) -> Result<std::string> {
            std::lock_guard lock(mu);
            iconSizes.push_back(size);
            return "PNG:" + path;
        });
        // Starts nothing: the path is noted, so the tests can tell a launch that was let through
        // from one that was refused.
        webshell::bindMethod(table, "LaunchPath", [this](std::string path) -> Status {
            std::lock_guard lock(mu);
            launched.push_back(path);
            return {};
        });
        bindPluginPageMethods(table, pages);

        webshell::PageServerConfig cfg;
        // The server gets a bare pointer, so the table must outlive it. It is declared before the
        // server for that reason, too.
        cfg.methods = &table;
        // The inner handler declines every request, so what the main origin says about plug-in
        // addresses comes from extPluginHandler around it or from the server's own fallback.
        cfg.pageHandler = extPluginHandler([](const webshell::HttpRequest&, webshell::HttpResponse&) { return false; });
        // The handler holds its own share of the pages, so they live at least as long as the
        // server that calls them.
        cfg.pluginHandler = [p = pages](const webshell::HttpRequest& req, webshell::HttpResponse& res) { return p->serve(req, res); };
        auto started = webshell::PageServer::start(std::move(cfg));
        ASSERT_TRUE(started) << started.error().message();
        server = std::move(*started);
        // Two ports of one server: plug-in pages live on the first, and the second serves to show
        // that they are refused there.
        port = originPort(server->pluginOrigin());
        mainPort = originPort(server->origin());
    }
    // The server goes first. Its handler uses the pages, and the callbacks use the mutex and the
    // lists, which are declared after the server and would be destroyed before it if it were left
    // to the members' own order.
    void TearDown() override {
        server.reset();
        pages.reset();
    }

    // Opens a page of "cv.pg" and gives its token. Without files the session has no list at all,
    // which is not the same as an empty list. On a failure the check is recorded and the token is
    // empty, so the caller goes on and its requests fail.
    std::string open(const std::string& files = "", const std::string& cwd = "") {
        auto r = pages->openAction("", "cv.pg", cwd.empty() ? work : cwd, "D:\\two", files, "");
        EXPECT_TRUE(r) << (r ? "" : r.error().message());
        return r ? (*r)["token"].get<std::string>() : std::string();
    }
    RawReply get(const std::string& target) { return rawHttp(port, "GET", target); }
    RawReply post(const std::string& route, const json& body) {
        return rawHttp(port, "POST", "/extplugin/api/" + route, {{"Content-Type", "application/json"}}, body.dump());
    }
    json boundList() const { return json::array({bound}); }

    ScratchDir scratch{"pgui"};
    std::string root, pluginDir, work, bound;
    std::shared_ptr<PluginFolders> folders;
    std::shared_ptr<PluginPages> pages;
    // PickFile and PickFolder are not in the list, and the preview test counts on that for its
    // "功能不可用" answers.
    webshell::MethodTable table{"main.FileService.", {"ReadTextFile", "WriteTextFile", "ReadFileBase64", "GetImageThumb",
                                                       "SaveImageTransform", "SaveTextFileAs", "GetIcon", "LaunchPath",
                                                       "ActionOpenUI", "PreviewOpen"}};
    std::unique_ptr<webshell::PageServer> server;
    int port = 0, mainPort = 0;
    std::mutex mu;
    std::vector<std::pair<std::string, json>> events;
    std::vector<int> iconSizes;
    std::vector<std::string> launched;
    // Atomic, as a test switches it from its own thread while the server may be calling the event
    // function.
    std::atomic<bool> emitReady{true};
};

TEST_F(PluginRoutes, OpenReplyAddressesThePluginOrigin) {
    auto r = pages->openAction("", "cv.pg", work, "", json::array({bound}).dump(), "");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["mode"], "layer");
    // The page's address names the plug-in's folder, "pg", and not its id, "cv.pg". The token goes
    // along in the query.
    EXPECT_EQ((*r)["url"], server->pluginOrigin() + "/extplugin/pg/index.html?token=" + (*r)["token"].get<std::string>());
    EXPECT_EQ((*r)["chrome"], true);
    // A file list that is no JSON stops the opening, where an empty text, as in the calls below,
    // is taken as no list.
    EXPECT_EQ(pages->openAction("", "cv.pg", "", "", "[1,", "").error().message().rfind("文件列表解析失败：", 0), 0u);
    EXPECT_EQ(pages->openAction("", "missing", "", "", "", "").error().message(), "动作插件不存在：missing");
    // The page must stay in the plug-in's folder: no parent step, no path from the root, and no
    // two dots in a row anywhere. "a..b.html" is refused here although "a..b" passes as a plain
    // path segment.
    for (const char* ui : {"../x.html", "/x.html", "a..b.html"}) {
        // The same folder is written anew in each round, and each message names the new page: the
        // manifest is read again for an opening.
        writePlugin(root, "bad", json{{"id", "cv.bad"}, {"name", "b"}, {"type", "action"}, {"cmd", actionfixExe()},
                                      {"label", "b"}, {"ui", ui}}.dump());
        EXPECT_EQ(pages->openAction("", "cv.bad", "", "", "", "").error().message(), std::string("非法 ui 入口：") + ui);
    }
    // A backslash in the manifest's page becomes a slash in the address. No such page is written
    // here and the opening still succeeds: a missing page would show up when it is fetched.
    writePlugin(root, "bad", json{{"id", "cv.bad"}, {"name", "b"}, {"type", "action"}, {"cmd", actionfixExe()},
                                  {"label", "b"}, {"ui", "sub\\index.html"}}.dump());
    auto sub = pages->openAction("", "cv.bad", "", "", "", "");
    ASSERT_TRUE(sub);
    EXPECT_NE((*sub)["url"].get<std::string>().find("/extplugin/bad/sub/index.html?token="), std::string::npos);
}

TEST_F(PluginRoutes, MainOriginRefusesPluginPages) {
    // A live token, so the 404s below come from the origin that is asked and not from the session.
    const std::string token = open();
    EXPECT_EQ(rawHttp(mainPort, "GET", "/extplugin/pg/index.html?token=" + token).status, 404);
    EXPECT_EQ(rawHttp(mainPort, "GET", "/extplugin/api/session?token=" + token).status, 404);
    // And the plug-in origin carries no bridge of the main page.
    EXPECT_EQ(get("/__tarvok/runtime.js").status, 404);
    EXPECT_EQ(rawHttp(port, "POST", "/__tarvok/callname/main.FileService.ReadTextFile", {}, "[]").status, 404);
    // Host and Origin are checked on the plug-in origin too.
    EXPECT_EQ(rawHttp(port, "GET", "/extplugin/api/session?token=" + token, {{"Host", "evil.example:80"}}).status, 421);
    // The main page's own origin is foreign to the plug-in pages. A wrong Host gives 421, a wrong
    // Origin 403.
    EXPECT_EQ(rawHttp(port, "GET", "/extplugin/api/session?token=" + token, {{"Origin", server->origin()}}).status, 403);
}

TEST_F(PluginRoutes, StaticServing) {
    const std::string token = open();
    struct Case {
        std::string target;
        int status;
        std::string body;  // a part of the body
    };
    // The path is decoded before it is checked: "%5C" becomes a backslash and "%3A" a colon, and
    // both are refused inside a segment. "/extplugin/pg" names no file and is 404, while
    // "/extplugin/pg/" has an empty segment and is 400.
    const std::vector<Case> cases = {
        {"/extplugin/pg/index.html?token=" + token, 200, "page"},
        {"/extplugin/pg/index.html", 200, "page"},  // the page's own files come without the token
        {"/extplugin/pg/index.html?token=" + std::string(32, 'a'), 200, "page"},  // a token no page has: as without one
        {"/extplugin/other/index.html", 200, "other"},  // no page of that plug-in was opened
        {"/extplugin/gone/index.html", 404, "插件目录不存在"},
        {"/extplugin/pg", 404, "not found"},
        {"/extplugin/pg/?token=" + token, 400, "非法路径"},
        {"/extplugin/../pg/index.html?token=" + token, 400, "非法路径"},
        {"/extplugin/pg/a/../../x?token=" + token, 400, "非法路径"},
        {"/extplugin/pg/a%5C..%5Cplugin.json?token=" + token, 400, "非法路径"},
        {"/extplugin/pg/c%3A?token=" + token, 400, "非法路径"},
        {"/extplugin/pg/CON?token=" + token, 400, "非法路径"},
        {"/extplugin/pg/nul.html?token=" + token, 400, "非法路径"},
        {"/extplugin/pg/missing.html?token=" + token, 404, "not found"},
        {"/extplugin/api/unknown?token=" + token, 404, "插件目录不存在"},  // a plug-in folder named "api"
    };
    for (const auto& c : cases) {
        auto r = get(c.target);
        EXPECT_EQ(r.status, c.status) << c.target << " " << r.body;
        EXPECT_NE(r.body.find(c.body), std::string::npos) << c.target << " " << r.body;
    }
    // An address under "api" that is no known route is looked up as a file of a folder with that
    // name. So once the folder exists, "unknown" fails as a missing file and no longer as a
    // missing folder.
    writeBytes(root + "\\api\\x.txt", "api 文件夹里的文件");
    EXPECT_EQ(get("/extplugin/api/x.txt").body, "api 文件夹里的文件");
    EXPECT_EQ(get("/extplugin/api/unknown").json()["error"], "not found");

    // The page with its token gets the edge script of a frameless plug-in; without it, as written.
    auto page = get("/extplugin/pg/index.html?token=" + token);
    // The token has two jobs: it names a session, and with it the page is served with the
    // insertion. The files themselves need none.
    EXPECT_NE(page.body.find("__tvEdgeHook"), std::string::npos);
    EXPECT_EQ(get("/extplugin/pg/index.html").body, kIndex);
    EXPECT_EQ(get("/extplugin/pg/index.html?token=" + std::string(32, 'a')).body, kIndex);
    // Every static reply, the page with its insertion too, is checked again before each use:
    // conditional and ranged.
    for (const std::string& target : {"/extplugin/pg/index.html?token=" + token, std::string("/extplugin/pg/data.bin")}) {
        auto first = get(target);
        EXPECT_EQ(first.header("cache-control"), "no-cache") << target;
        // The time the server gave is sent back as it came: nothing has changed since, so the
        // reply is a bare 304.
        auto again = rawHttp(port, "GET", target, {{"If-Modified-Since", first.header("last-modified")}});
        EXPECT_EQ(again.status, 304) << target;
        EXPECT_TRUE(again.body.empty()) << target;
        // Both ends of a range count, so 2-4 is three bytes: "234" of data.bin, with the total 10.
        // For the page the range is cut from the text with the insertion, whose length is the
        // total, too.
        auto range = rawHttp(port, "GET", target, {{"Range", "bytes=2-4"}});
        EXPECT_EQ(range.status, 206) << target;
        EXPECT_EQ(range.body, first.body.substr(2, 3)) << target;
        EXPECT_EQ(range.header("content-range"), "bytes 2-4/" + std::to_string(first.body.size())) << target;
        // HEAD: the length the GET's body has, and no body (the reply is read to the connection's end).
        auto head = rawHttp(port, "HEAD", target);
        EXPECT_EQ(head.status, 200) << target;
        EXPECT_EQ(head.header("content-length"), std::to_string(first.body.size())) << target;
        EXPECT_TRUE(head.body.empty()) << target;
    }
    // The page's close route leaves its token working: the page is served with its insertion.
    EXPECT_EQ(post("close", json{{"token", token}}).json()["ok"], true);
    // Compared with the page as written this also shows that the session still exists, since an
    // unknown token gets no insertion.
    EXPECT_NE(get("/extplugin/pg/index.html?token=" + token).body.find("__tvEdgeHook"), std::string::npos);
}

// Content types: the program's own registrations over the system's table, the web's types, the
// system's table (the registry's "Content Type"), and the file's first bytes when no table knows
// its extension.
TEST_F(PluginRoutes, ContentTypes) {
    // The system's table would make a module script plain text, and browsers refuse to run a
    // module with such a type. The program's own entry has to win over it.
    RegistryValueFixture mjs(L"Software\\Classes\\.mjs", L"Content Type", L"text/plain");
    // An extension that the registry alone knows, so its type can come from nowhere else. Both
    // fixtures last to the end of the test and so cover all its requests.
    RegistryValueFixture own(L"Software\\Classes\\.tvxdata", L"Content Type", L"application/x-tarvok-data");
    writeBytes(pluginDir + "\\d.tvxdata", "x");
    writeBytes(pluginDir + "\\pic.tvxunknown", "\x89PNG\r\n\x1a\n....");
    // No extension to look up: the name goes straight to the check of the first bytes.
    writeBytes(pluginDir + "\\README", "plain words");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mod.mjs", "text/javascript"},
        {"w.wasm", "application/wasm"},
        {"index.html", "text/html; charset=utf-8"},
        {"d.tvxdata", "application/x-tarvok-data"},
        {"pic.tvxunknown", "image/png"},
        {"README", "text/plain; charset=utf-8"},
    };
    // A script type without a charset and a page type with one: the header is compared as a whole.
    for (const auto& [name, type] : cases) EXPECT_EQ(get("/extplugin/pg/" + name).header("content-type"), type) << name;
    // The first bytes of a range request's file are its first bytes, not the range's.
    EXPECT_EQ(rawHttp(port, "GET", "/extplugin/pg/pic.tvxunknown", {{"Range", "bytes=4-"}}).header("content-type"), "image/png");
}

TEST_F(PluginRoutes, EveryRouteWantsALiveToken) {
    // These three are read with GET and take the token from the query. The routes in the next list
    // are posted, with the token in the body.
    for (const char* route : {"session", "readtext", "raw"}) EXPECT_EQ(get(std::string("/extplugin/api/") + route + "?token=").status, 404) << route;
    for (const char* route : {"run", "runstart", "pick", "pickfolder", "stat", "icon", "launch", "reveal", "close", "notify",
                              "writetext", "drag", "maximize", "resize"}) {
        auto r = post(route, json{{"token", std::string(32, '0')}});
        EXPECT_EQ(r.status, 404) << route;
        EXPECT_EQ(r.json()["error"], "会话不存在或已失效") << route;
    }
    // The one route here that does not answer 404: for an unknown page there is an empty list of
    // dropped files.
    EXPECT_EQ(get("/extplugin/api/drop?token=nope").json(), (json{{"files", json::array()}}));
    // No token is sent and the answer is about the method, so the method is checked before the
    // session. The broken body below likewise fails before a token is looked for.
    EXPECT_EQ(get("/extplugin/api/run").status, 405);
    EXPECT_EQ(get("/extplugin/api/run").json()["error"], "POST only");
    EXPECT_EQ(rawHttp(port, "POST", "/extplugin/api/run", {}, "{bad").json()["error"].get<std::string>().rfind("请求体解析失败：", 0), 0u);
    EXPECT_TRUE(launched.empty());
}

// A preview page's session has the routes of any page: it writes next to its file, launches,
// reveals, notifies and asks for its window as an action page does; it has no program to run.
TEST_F(PluginRoutes, PreviewPagesHaveEveryRoute) {
    // No "cmd" and no "frameless": there is nothing to run, and the page must come back without
    // the edge script.
    writePlugin(root, "pv", json{{"id", "cv.pv"}, {"name", "预览"}, {"type", "preview"}, {"ui", "view.html"}}.dump());
    writeBytes(root + "\\pv\\view.html", "<p>view</p>");
    // A preview is opened with its one file and no folder. The session's folder is then the folder
    // of that file, which is also where the page may write.
    auto r = pages->openPreview("", "cv.pv", bound);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ((*r)["mode"], "preview");
    const std::string token = (*r)["token"];
    EXPECT_EQ(get("/extplugin/api/readtext?token=" + token).json()["content"], "绑定的文字");
    // The whole body is compared, so an insertion of any kind would fail here.
    EXPECT_EQ(get("/extplugin/pv/view.html?token=" + token).body, "<p>view</p>");
    auto session = get("/extplugin/api/session?token=" + token).json();
    EXPECT_EQ(session["cwd"], work);
    EXPECT_FALSE(session.contains("cmd"));

    const std::string note = work + "\\预览笔记.txt";
    auto wrote = post("writetext", json{{"token", token}, {"path", note}, {"text", "记下"}});
    EXPECT_EQ(wrote.status, 200) << wrote.body;
    EXPECT_EQ(readText(note), "记下");
    // Its folder only, and still no network path, stream or device.
    for (const std::string& path : {scratch.path() + "\\outside.txt", std::string("\\\\srv\\share\\x.txt"),
                                   work + "\\s.txt:stream", work + "\\CON", work + "\\aux.txt"}) {
        auto refused = post("writetext", json{{"token", token}, {"path", path}, {"text", "x"}});
        EXPECT_EQ(refused.status, 403) << path << " " << refused.body;
    }
    EXPECT_EQ(post("launch", json{{"token", token}, {"path", bound}}).json()["ok"], true);
    // Compared before the refused launch that follows, so this shows that the allowed one arrived,
    // with its path unchanged.
    EXPECT_EQ(launched, std::vector<std::string>{bound});
    EXPECT_EQ(post("launch", json{{"token", token}, {"path", "\\\\srv\\share\\a.exe"}}).status, 400);
    EXPECT_EQ(post("reveal", json{{"token", token}, {"path", bound}}).json()["ok"], true);
    EXPECT_EQ(post("notify", json{{"token", token}, {"kind", "k"}, {"dir", work}}).json()["ok"], true);
    EXPECT_EQ(post("pick", json{{"token", token}}).json()["error"], "功能不可用：PickFile");  // not bound here
    EXPECT_EQ(post("pickfolder", json{{"token", token}}).json()["error"], "功能不可用：PickFolder");
    // Puts the files in as the window would after a drop: the page learns of them by asking the
    // drop route.
    pages->pushDrop(token, {"C:\\dropped"});
    // Braces around a single string make a JSON array with one element, the form the reply has.
    EXPECT_EQ(get("/extplugin/api/drop?token=" + token).json()["files"], json{"C:\\dropped"});
    EXPECT_EQ(post("maximize", json{{"token", token}}).json(), (json{{"ok", true}, {"maximized", false}}));
    EXPECT_EQ(post("resize", json{{"token", token}, {"edge", "se"}}).json(), (json{{"ok", true}}));
    EXPECT_EQ(post("drag", json{{"token", token}}).json(), (json{{"ok", false}}));  // no application here
    EXPECT_EQ(post("close", json{{"token", token}}).json(), (json{{"ok", true}, {"mode", "layer"}}));
    auto run = post("run", json{{"token", token}});
    EXPECT_EQ(run.status, 404);
    // The run route looks among the action plug-ins, so a preview plug-in counts as missing
    // although its folder is there.
    EXPECT_EQ(run.json()["error"], "动作插件不存在：cv.pv");
    std::lock_guard lock(mu);
    // Reveal and notify each raise one event. Launching, picking, closing and the window requests
    // raise none.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "revealEntry");
    EXPECT_EQ(events[1].first, "extpluginNotify");
}

TEST_F(PluginRoutes, SessionAndReading) {
    const std::string token = open(boundList().dump());
    auto s = get("/extplugin/api/session?token=" + token).json();
    EXPECT_EQ(s["id"], "cv.pg");
    EXPECT_EQ(s["files"], boundList());
    EXPECT_EQ(s["cwd2"], "D:\\two");
    EXPECT_EQ(s["dir"], pluginDir);
    // A page opened without a list has null here, so a page can tell "no files given" from an
    // empty list.
    EXPECT_TRUE(get("/extplugin/api/session?token=" + open()).json()["files"].is_null());

    auto text = get("/extplugin/api/readtext?token=" + token).json();
    EXPECT_EQ(text["content"], "绑定的文字");
    EXPECT_EQ(text["name"], "bound.txt");
    // Counted in bytes: five characters of three bytes.
    EXPECT_EQ(text["size"], 15);
    // The same file for Windows, in another spelling. The route compares the path with the bound
    // one as text, so it is refused. The cast is needed because toupper must not get a negative
    // value, which bytes above 127 would be as a char.
    std::string upper = bound;
    for (auto& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(rawHttp(port, "GET", "/extplugin/api/readtext?token=" + token + "&path=" + upper).status, 403);
    // Without a bound file and without a path there is nothing to read: a bad request, 400, not a
    // forbidden one.
    EXPECT_EQ(get("/extplugin/api/readtext?token=" + open()).status, 400);
    // The first three bytes are exactly the first character, so the body is readable text again.
    // The raw route gives a neutral type although the file is a .txt.
    auto raw = rawHttp(port, "GET", "/extplugin/api/raw?token=" + token, {{"Range", "bytes=0-2"}});
    EXPECT_EQ(raw.status, 206);
    EXPECT_EQ(raw.body, "绑");
    EXPECT_EQ(raw.header("content-type"), "application/octet-stream");
}

TEST_F(PluginRoutes, StatIconLaunchRefuseNetworkPaths) {
    const std::string token = open();
    // One reply for all four paths, in their order. The network path does not fail the request:
    // its entry says that it does not exist, just like the missing file's.
    auto stat = post("stat", json{{"token", token}, {"paths", {bound, work, "\\\\server\\share\\x", work + "\\missing"}}}).json();
    ASSERT_EQ(stat["items"].size(), 4u);
    EXPECT_EQ(stat["items"][0], (json{{"path", bound}, {"dir", false}, {"size", 15}, {"exists", true}}));
    EXPECT_EQ(stat["items"][1]["dir"], true);
    EXPECT_EQ(stat["items"][2]["exists"], false);
    EXPECT_EQ(stat["items"][3]["exists"], false);

    json items = json::array();
    // Three kinds of size: 0 becomes the usual 48, 8 is raised to 16, and 1000 is brought down to
    // 256. The blank path at place 3 comes later than these, so the first three recorded sizes are
    // one of each.
    for (int i = 0; i < 100; ++i) items.push_back(json{{"path", bound}, {"size", i == 0 ? 0 : i == 1 ? 8 : 1000}});
    items[3] = json{{"path", "  "}};
    auto icons = post("icon", json{{"token", token}, {"items", items}}).json();
    EXPECT_EQ(icons["items"].size(), 63u);  // 64 looked at, one blank
    ASSERT_GE(iconSizes.size(), 3u);
    EXPECT_EQ(std::vector<int>(iconSizes.begin(), iconSizes.begin() + 3), (std::vector<int>{48, 16, 256}));
    // The icon method would have answered with "PNG:" and the path, so the empty icon shows that
    // the path did not get there. The three pairs of braces make an array that holds one object.
    EXPECT_EQ(post("icon", json{{"token", token}, {"items", {{{"path", "\\\\srv\\s\\a.txt"}}}}}).json()["items"][0]["icon"], "");

    EXPECT_EQ(post("launch", json{{"token", token}, {"path", "\\\\srv\\share\\a.exe"}}).status, 400);
    // With "silent" the refusal is told by "ok" being false, for pages that do not want an error.
    EXPECT_EQ(post("launch", json{{"token", token}, {"path", "\\\\srv\\share\\a.exe"}, {"silent", true}}).json()["ok"], false);
    EXPECT_EQ(post("launch", json{{"token", token}, {"path", bound}}).json()["ok"], true);
    EXPECT_EQ(launched, std::vector<std::string>{bound});
}

TEST_F(PluginRoutes, WriteText) {
    const std::string token = open(boundList().dump());
    // A file that exists but is empty may be filled, while one with content is refused: the pair
    // shows that content decides, not existence.
    writeBytes(work + "\\empty.txt", "");
    writeBytes(work + "\\full.txt", "twelve bytes");
    struct Case {
        std::string path;
        std::string text;
        int status;
        std::string error;
    };
    // The limit counts bytes and includes its end: 1048576 pass and 1048577 do not. The trigger
    // folder itself is 403, as it is not inside itself, and a folder below it is 400. A refusal
    // repeats the path as the page gave it, with its "..", not a resolved one.
    const std::vector<Case> cases = {
        {work + "\\new.txt", "hello", 200, ""},
        {work + "\\sub\\deeper\\n.txt", "x", 200, ""},
        {work + "\\empty.txt", "filled", 200, ""},
        {work + "\\full.txt", "over", 409, "目标已有内容，拒绝覆盖"},
        {work, "x", 403, "只允许写触发目录内的文件：" + work},
        {work + "\\sub", "x", 400, "目标是目录，不是文件"},
        {scratch.path() + "\\outside.txt", "x", 403, "只允许写触发目录内的文件：" + scratch.path() + "\\outside.txt"},
        {work + "\\..\\outside.txt", "x", 403, "只允许写触发目录内的文件：" + work + "\\..\\outside.txt"},
        {work + "\\new2.txt:stream", "x", 403, "只允许写触发目录内的文件：" + work + "\\new2.txt:stream"},
        {"\\\\srv\\share\\x.txt", "x", 403, "只允许写触发目录内的文件：\\\\srv\\share\\x.txt"},
        {work + "\\big.txt", std::string((1u << 20) + 1, 'b'), 413, "文本超长（上限 1 MiB）"},
        {work + "\\exact.txt", std::string(1u << 20, 'b'), 200, ""},
    };
    for (const auto& c : cases) {
        auto r = post("writetext", json{{"token", token}, {"path", c.path}, {"text", c.text}});
        EXPECT_EQ(r.status, c.status) << c.path << " " << r.body;
        // After a success the file is read back, and "bytes" is the length of the text, 5 for
        // "hello".
        if (c.status == 200) {
            EXPECT_EQ(r.json()["bytes"], c.text.size());
            EXPECT_EQ(readText(c.path), c.text);
        } else {
            EXPECT_EQ(r.json()["error"], c.error) << c.path;
        }
    }
    // A refusal must leave things as they were: the full file keeps its content and nothing
    // appears beside the trigger folder.
    EXPECT_EQ(readText(work + "\\full.txt"), "twelve bytes");
    EXPECT_FALSE(pathExists(scratch.path() + "\\outside.txt"));
}

TEST_F(PluginRoutes, RevealNotifyDropAndResize) {
    const std::string token = open();
    // A blank path is a bad request, a path to nothing is 404. Neither raises an event, as the
    // count of 3 below shows.
    EXPECT_EQ(post("reveal", json{{"token", token}, {"path", " "}}).status, 400);
    EXPECT_EQ(post("reveal", json{{"token", token}, {"path", work + "\\nope"}}).status, 404);
    EXPECT_EQ(post("reveal", json{{"token", token}, {"path", bound}}).json()["ok"], true);
    EXPECT_EQ(post("reveal", json{{"token", token}, {"path", work}}).json()["ok"], true);
    EXPECT_EQ(post("notify", json{{"token", token}, {"kind", "k"}, {"dir", work}}).json()["ok"], true);
    {
        // The lock has a scope of its own: the reveal after it makes the server call the event
        // function, which takes the same mutex, and the test would wait for itself.
        std::lock_guard lock(mu);
        ASSERT_EQ(events.size(), 3u);
        // A file is revealed by its folder and name, so that the window can mark it. A folder is
        // opened itself, with its path as the whole payload.
        EXPECT_EQ(events[0], (std::pair<std::string, json>{"revealEntry", json{{"dir", work}, {"name", "bound.txt"}}}));
        EXPECT_EQ(events[1], (std::pair<std::string, json>{"openDirFromArgs", json(work)}));
        EXPECT_EQ(events[2], (std::pair<std::string, json>{"extpluginNotify", json{{"kind", "k"}, {"dir", work}}}));
    }
    // From here on the event function answers false, as if no window could take the event, and the
    // route must pass that on as 503.
    emitReady = false;
    EXPECT_EQ(post("reveal", json{{"token", token}, {"path", work}}).status, 503);

    pages->pushDrop(token, {"C:\\a"});
    // A second drop before the page asks replaces the first: "C:\a" is gone.
    pages->pushDrop(token, {"C:\\b", "C:\\c"});
    EXPECT_EQ(get("/extplugin/api/drop?token=" + token).json()["files"], (json{"C:\\b", "C:\\c"}));
    // Reading takes the files away, so the next question finds none. A negative wait is taken as
    // no wait.
    EXPECT_EQ(get("/extplugin/api/drop?token=" + token + "&wait=-5").json()["files"], json::array());
    // The request below is already waiting when this drop comes, after about 100 ms. It gets the
    // files from the push instead of an empty list at the end of its 5 seconds.
    std::thread later([&] {
        std::this_thread::sleep_for(100ms);
        pages->pushDrop(token, {"C:\\late"});
    });
    EXPECT_EQ(get("/extplugin/api/drop?token=" + token + "&wait=5000").json()["files"], (json{"C:\\late"}));
    // Joined before the test goes on: the thread uses the test's token and pages by reference.
    later.join();

    EXPECT_EQ(post("resize", json{{"token", token}, {"edge", "x"}}).json()["error"], "非法 edge");
    EXPECT_EQ(post("resize", json{{"token", token}, {"edge", "se"}}).json()["ok"], true);
}

TEST_F(PluginRoutes, RunOnceWithTheBoundOrGivenFiles) {
    const std::string token = open(boundList().dump());
    const std::string dump = work + "\\dump.json";
    // The reply comes when the program has ended and carries its whole result. An exit code of 3
    // is a result like any other, so there is no "error" beside it.
    auto r = post("run", json{{"token", token}, {"args", {"--dump", dump, "--print", "输出", "--stderr", "e", "--exit", "3"}}}).json();
    EXPECT_EQ(r["code"], 3);
    EXPECT_EQ(r["stdout"], "输出");
    EXPECT_EQ(r["stderr"], "e");
    EXPECT_FALSE(r.contains("error"));
    auto seen = json::parse(readText(dump));
    // The fixture program wrote down its own folder: it has to run in the session's. The path is
    // searched for and not compared, so another way of writing its start does not fail the test.
    EXPECT_EQ(seen["cwd"].get<std::string>().find(work) != std::string::npos, true);
    // A list in the body is allowed for a page that has a bound file, and an empty one is a valid
    // list.
    auto none = post("run", json{{"token", token}, {"files", json::array()}, {"args", {"--print", "ok"}}}).json();
    EXPECT_EQ(none["code"], 0);
}

// ---- background tasks ------------------------------------------------------------------------

bool processEnds(DWORD pid, DWORD ms) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    // A process that can't be opened counts as ended. With 0 for the time the function asks for
    // the present state without waiting.
    if (!h) return true;
    const bool ended = WaitForSingleObject(h, ms) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
}

TEST_F(PluginRoutes, TasksRunArePolledAndCancelledWithTheirTree) {
    const std::string token = open();
    // Starts a task of the page and gives its id, or an empty text when the reply has none, so
    // that later polls answer 404.
    auto start = [&](const json& args, bool full = false) {
        auto r = post("runstart", json{{"token", token}, {"args", args}, {"full", full}});
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json().value("task", std::string());
    };
    // Polls for up to 600 * 50 ms = 30 s and gives the first reply that says "done". After that it
    // gives null, which the checks that follow do not accept.
    auto pollUntilDone = [&](const std::string& task) {
        for (int i = 0; i < 600; ++i) {
            auto p = get("/extplugin/api/runpoll?token=" + token + "&task=" + task).json();
            if (p.value("done", false)) return p;
            std::this_thread::sleep_for(50ms);
        }
        return json();
    };
    // A task that ends before any poll keeps its end for the poll that comes.
    const std::string unpolled = start({"--print", "无人轮询", "--exit", "4"});
    // Waits by the count of unfinished tasks and not by a poll, as a poll would make the task one
    // whose end has been seen.
    for (int i = 0; i < 600 && pages->tasks().unfinished() > 0; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(pages->tasks().unfinished(), 0u);
    // Output and the exit code; another page's token does not see the task.
    const std::string quick = start({"--print", "进度 50%", "--stderr", "err", "--exit", "2"});
    // A token of another page of the same plug-in: tasks belong to the session, not to the
    // plug-in.
    EXPECT_EQ(get("/extplugin/api/runpoll?token=" + open() + "&task=" + quick).status, 404);
    auto done = pollUntilDone(quick);
    EXPECT_EQ(done["code"], 2);
    EXPECT_EQ(done["stdout"], "进度 50%");
    EXPECT_EQ(done["stderr"], "err");
    // Polled again, it is still there: only the next start prunes it.
    EXPECT_EQ(get("/extplugin/api/runpoll?token=" + token + "&task=" + quick).json()["code"], 2);
    // This start clears away the finished task whose end was polled, "quick", and keeps
    // "unpolled", whose end nobody has fetched yet.
    const std::string flood = start({"--flood", std::to_string(10u << 20)});
    EXPECT_EQ(get("/extplugin/api/runpoll?token=" + token + "&task=" + quick).status, 404);
    auto late = get("/extplugin/api/runpoll?token=" + token + "&task=" + unpolled).json();
    EXPECT_EQ(late["done"], true);
    EXPECT_EQ(late["code"], 4);
    EXPECT_EQ(late["stdout"], "无人轮询");
    auto flooded = pollUntilDone(flood);
    // Of 10 MiB of output a task keeps a part, between 2 and 4 MiB. With "full", below, all
    // 10485760 bytes come back.
    const size_t kept = flooded["stdout"].get<std::string>().size();
    EXPECT_GE(kept, 2u << 20);
    EXPECT_LE(kept, 4u << 20);
    const std::string whole = start({"--flood", std::to_string(10u << 20)}, true);
    EXPECT_EQ(pollUntilDone(whole)["stdout"].get<std::string>().size(), 10u << 20);

    // A task whose child started a grandchild that holds the streams ends with its child.
    const std::string pidfile = work + "\\grand.pid";
    // The grandchild keeps the output streams open, so a task that waited for their end would not
    // finish. The child's own end has to be enough.
    const std::string leaving = start({"--grandchild", pidfile});
    auto left = pollUntilDone(leaving);
    EXPECT_EQ(left["code"], 0);
    const DWORD grand1 = std::stoul(readText(pidfile));
    // Cancel ends the task's whole tree.
    const std::string pid2 = work + "\\grand2.pid";
    const std::string long1 = start({"--grandchild", pid2, "--sleep", "600000"});
    // The cancel must not come before the grandchild exists: its id is in the file, and the test
    // needs it to see that the process is gone.
    for (int i = 0; i < 200 && !pathExists(pid2); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(pathExists(pid2));
    const DWORD grand2 = std::stoul(readText(pid2));
    EXPECT_EQ(post("runcancel", json{{"token", token}, {"task", long1}}).json()["ok"], true);
    auto cancelled = pollUntilDone(long1);
    EXPECT_EQ(cancelled["done"], true);
    // Left alone the program would end with 0 after ten minutes, so another code shows that it was
    // ended from outside.
    EXPECT_NE(cancelled["code"], 0);
    EXPECT_TRUE(processEnds(grand2, 10000));
    EXPECT_FALSE(processEnds(grand1, 0));  // the child that ended by itself leaves its program running
    // Nothing else ends this process, so the test does it and leaves no program behind.
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, grand1);
    if (h) TerminateProcess(h, 0), CloseHandle(h);
    EXPECT_EQ(post("runcancel", json{{"token", token}, {"task", "t1-1"}}).status, 404);
}

TEST_F(PluginRoutes, TaskLimitStartFailureAndClose) {
    const std::string token = open();
    std::vector<std::string> tasks;
    // Long sleeps keep all three running, so the fourth start meets a full table whatever the
    // timing.
    for (int i = 0; i < 3; ++i)
        tasks.push_back(post("runstart", json{{"token", token}, {"args", {"--sleep", "600000"}}}).json()["task"]);
    auto refused = post("runstart", json{{"token", token}, {"args", {"--sleep", "1"}}});
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.json()["error"], "后台任务过多（3），请等待或取消进行中的任务");
    EXPECT_EQ(post("close", json{{"token", token}}).json(), (json{{"ok", true}, {"mode", "layer"}}));
    // Closing forgets the tasks as well as ending them: a poll finds nothing, not an ended task.
    for (const auto& t : tasks) EXPECT_EQ(get("/extplugin/api/runpoll?token=" + token + "&task=" + t).status, 404);
    // The token still works after the close route; the limit is free again.
    EXPECT_EQ(get("/extplugin/api/session?token=" + token).status, 200);
    EXPECT_EQ(post("runstart", json{{"token", token}, {"args", {"--print", "x"}}}).status, 200);

    // A program that can't be started: the task is there, and its first poll says why.
    writePlugin(root, "pg", json{{"id", "cv.pg"}, {"name", "n"}, {"type", "action"}, {"cmd", scratch.path() + "\\none.exe"},
                                 {"label", "l"}, {"ui", "index.html"}}.dump());
    // Opened after the manifest was rewritten, so the session belongs to the plug-in whose program
    // does not exist.
    const std::string t2 = open();
    auto start = post("runstart", json{{"token", t2}});
    // The start itself succeeds, since the program is started behind the reply. The failure shows
    // in the task.
    ASSERT_EQ(start.status, 200) << start.body;
    json p;
    for (int i = 0; i < 200; ++i) {
        p = get("/extplugin/api/runpoll?token=" + t2 + "&task=" + start.json()["task"].get<std::string>()).json();
        if (p.value("done", false)) break;
        std::this_thread::sleep_for(50ms);
    }
    // No exit code exists for a program that did not start: -1 stands for it, and the text says
    // why.
    EXPECT_EQ(p["code"], -1);
    EXPECT_EQ(p["error"].get<std::string>().rfind("启动失败：", 0), 0u) << p.dump();
}

// The close route kills the page's running programs and forgets its tasks; the page's token
// keeps working, and a new task of the page runs.
TEST_F(PluginRoutes, TheCloseRouteEndsThePagesTasksAndKeepsItsToken) {
    const std::string token = open();
    const std::string pidfile = work + "\\p.pid";
    const std::string t = post("runstart", json{{"token", token}, {"args", {"--pidfile", pidfile, "--sleep", "600000"}}}).json()["task"];
    // Closes the page only once the program has written its id, so there is a running process for
    // the close to end.
    for (int i = 0; i < 200 && !pathExists(pidfile); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(pathExists(pidfile));
    EXPECT_EQ(post("close", json{{"token", token}}).json(), (json{{"ok", true}, {"mode", "layer"}}));
    EXPECT_TRUE(processEnds(std::stoul(readText(pidfile)), 10000));
    EXPECT_EQ(get("/extplugin/api/runpoll?token=" + token + "&task=" + t).status, 404);
    EXPECT_EQ(get("/extplugin/api/session?token=" + token).status, 200);
    EXPECT_EQ(post("runstart", json{{"token", token}, {"args", {"--print", "again"}}}).status, 200);
}

// media-jump hands a media file token on to the media server's "/file", which checks it; the
// media file log has a line for each jump, with no more than the token's first 8 characters.
TEST_F(PluginRoutes, MediaJump) {
    const std::string mediaDir = scratch.path() + "\\media";
    const std::string clip = work + "\\clip.mp4";
    writeBytes(clip, "0123456789");
    std::string base, token;
    {
        // The block decides when this server ends: its destructor has to run before the log is
        // read at the end of the test.
        MediaServer media(MediaServerConfig{systemCodecClock(), mediaDir, false, {}, {}, {}});
        // The route's functions refer to the local server, so the route must be replaced before
        // the block is left.
        addMediaJumpRoute(*pages, MediaJumpServer{[&] { return media.base(); }, [&](const std::string& l) { media.log(l); }});
        base = media.base();
        ASSERT_FALSE(base.empty());
        // A failure gives an empty text, which the check of the length stops at once.
        token = media.issueFileToken(clip).value_or("");
        ASSERT_EQ(token.size(), 32u);
        const int mediaPort = originPort(base);

        auto jump = get("/extplugin/api/media-jump?k=" + token);
        EXPECT_EQ(jump.status, 302);
        EXPECT_EQ(jump.header("location"), base + "/file?k=" + token);
        // The link works at the media server by itself, with ranges: the jump only points to it
        // and moves no data.
        auto file = rawHttp(mediaPort, "GET", "/file?k=" + token, {{"Range", "bytes=0-1"}});
        EXPECT_EQ(file.status, 206);
        EXPECT_EQ(file.body, "01");
        // Whatever k holds reaches the server's check as it is, and never a header of the reply.
        auto bad = get("/extplugin/api/media-jump?k=a%0d%0aSet-Cookie:x");
        EXPECT_EQ(bad.status, 302);
        EXPECT_EQ(bad.header("location"), base + "/file?k=a%0D%0ASet-Cookie%3Ax");
        EXPECT_TRUE(bad.header("set-cookie").empty());
        auto missed = rawHttp(mediaPort, "GET", "/file?k=a%0D%0ASet-Cookie%3Ax");
        EXPECT_EQ(missed.status, 404);
        EXPECT_EQ(missed.json()["error"], "直通链接无效或已过期");
        // Without a token there is nothing to hand on: the same 503 as for a server that is not
        // there. The log tells the two apart.
        auto blank = get("/extplugin/api/media-jump?k=");
        EXPECT_EQ(blank.status, 503);
        EXPECT_EQ(blank.json()["error"], "本地媒体服务器不可用");
        // (The route goes before the server does.)
        std::vector<std::string> lines;
        // Adding the route again takes the place of the earlier one. This one has an empty base
        // and logs into a local list, so no jump may be asked for after the block.
        addMediaJumpRoute(*pages, MediaJumpServer{[] { return std::string(); }, [&](const std::string& l) { lines.push_back(l); }});
        auto none = get("/extplugin/api/media-jump?k=" + token);
        EXPECT_EQ(none.status, 503);
        EXPECT_EQ(none.json()["error"], "本地媒体服务器不可用");
        EXPECT_EQ(lines, std::vector<std::string>{"jump FAIL base-empty=true k-empty=false"});
    }
    // The log is complete once its server has ended.
    const std::string log = readText(mediaDir + "\\media-file.log");
    // Eight characters are enough to match a jump with a token, and the check below makes sure
    // that no whole token is written.
    EXPECT_NE(log.find(" jump OK k=" + token.substr(0, 8) + "… -> " + base + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(token), std::string::npos) << "a whole token in the log";
    // The cut is made before the encoding: a, the two line break characters, S, e, t, - and C are
    // eight, and the log shows them as "a%0D%0ASet-C". A line break in k thus can't begin a new
    // line in the log.
    EXPECT_NE(log.find(" jump OK k=a%0D%0ASet-C… -> " + base + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" jump FAIL base-empty=false k-empty=true\n"), std::string::npos) << log;
}

}  // namespace
