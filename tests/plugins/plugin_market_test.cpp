// The market, installs, update checks and updates against a real local index server (https,
// certificates from the test authority) serving packages the test makes: good ones, a wrong size,
// a wrong digest, a wrong id, a bomb, entries that escape and one that needs a newer program, and
// packages on other hosts (another https port, plain http). The elevated apply child runs as the
// real program against folders made unwritable.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <map>

#include "app/plugin_apply_child.h"
#include "app/update_helper.h"
#include "app/update_support.h"
#include "base/digest_windows.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "plugins/pluginupdate.h"
#include "shell/elevate_windows.h"
#include "tests/plugins/plugin_test_support.h"
#include "tests/plugins/zip_builder.h"
#include "tests/remote/loopback_listener.h"
#include "tests/support/local_https_server.h"
#include "tests/support/test_files.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace tarvok::test;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Builds a codec manifest whose name is the id followed by " 插件", the form the messages below
// expect. The extra text goes in before the closing brace and so must begin with a comma.
std::string manifest(const std::string& id, const std::string& version, const std::string& extra = "") {
    return R"({"id":")" + id + R"(","name":")" + id + R"( 插件","version":")" + version + R"(","type":"codec")" + extra + "}";
}

struct Package {
    std::string file;  // under www/plugins/pkgs
    std::string bytes;
};

// A plain HTTP server on loopback that answers every request with `body`.
class PlainHttpServer {
public:
    explicit PlainHttpServer(std::string body) : body_(std::move(body)) {}
    std::string base() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }

private:
    void serve(SOCKET c) const {
        std::string head;
        char buf[4096];
        // A request head can arrive in pieces, so reading goes on until the blank line that ends
        // it. A closed or failed connection gets no answer.
        while (head.find("\r\n\r\n") == std::string::npos) {
            const int n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            head.append(buf, size_t(n));
        }
        const std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " +
                                   std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
        // send may take less than it was offered, so the loop moves on by what was really taken. A
        // call offers at most 65536 bytes, which keeps the length well within an int.
        for (size_t at = 0; at < answer.size();) {
            const int n = send(c, answer.data() + at, int(std::min<size_t>(answer.size() - at, 1 << 16)), 0);
            if (n <= 0) return;
            at += size_t(n);
        }
        shutdown(c, SD_SEND);  // the listener closes the connection when it stops
    }
    // Declared before the listener on purpose: members are built in this order and destroyed in
    // reverse, so the body exists before a connection can be served and until the listener is
    // gone.
    std::string body_;
    LoopbackListener listener_{[this](uintptr_t c) { serve(SOCKET(c)); }};
};

// The servers and packages shared by the tests in this file. They are set up once, and the tests
// do not change them; what a test installs goes into folders of its own.
struct MarketServers {
    LocalHttpsServers https;
    std::string base, mirror, problem;
    std::map<std::string, Package> packages;
    std::unique_ptr<PlainHttpServer> plain;

    // Puts a package on the server and its entry in the list. The last two parameters make the
    // entry disagree with the real bytes, in size or in digest. The address is relative, so the
    // client has to resolve it against that of the index.
    void add(Json& list, Json entry, const std::string& file, const std::string& bytes, int64_t sizeDelta = 0,
             bool badDigest = false) {
        packages[file] = {file, bytes};
        serveFile(joinPath(https.www(), "plugins\\pkgs\\" + file), bytes);
        entry["url"] = "pkgs/" + file;
        entry["size"] = int64_t(bytes.size()) + sizeDelta;
        entry["sha256"] = badDigest ? std::string(64, 'c') : *sha256Hex(bytes);
        list.push_back(entry);
    }

    void start() {
        https.start("mktsrv");
        base = https.serve("server");
        problem = https.problem();
        // Setup stops here without failing. The problem stays in the field, and each test reports
        // it through REQUIRE_SERVERS.
        if (!problem.empty()) return;
        createDirs(joinPath(https.www(), "plugins\\pkgs"));
        Json list = Json::array();
        const std::string v2 = buildZip({{"plugin.json", manifest("good", "2.0")}, {"bin/good.txt", "good v2"}});
        add(list, {{"id", "good"}, {"name", "好插件"}, {"version", "2.0"}, {"type", "codec"}, {"category", "codec"},
                   {"icon", "<svg/>"}, {"downloads", 12}},
            "good-2.0.zip", v2);
        // The package calls itself "Fresh" while the index says "fresh", and one of its files lies
        // under "public", which is installed beside the plug-in folder and not inside it.
        add(list, {{"id", "fresh"}, {"name", "新插件"}, {"version", "1.0"}, {"type", "codec"}}, "fresh.zip",
            buildZip({{"plugin.json", manifest("Fresh", "1.0")}, {"public/shared.js", "shared"}, {"x.txt", "fresh"}}));
        // The entry claims ten bytes more than the package has, while its digest is right, so only
        // the size can give it away. The next entry is the reverse: right size, wrong digest.
        add(list, {{"id", "short"}, {"name", "缺字节"}, {"version", "1"}}, "short.zip",
            buildZip({{"plugin.json", manifest("short", "1")}}), 10);
        add(list, {{"id", "digest"}, {"name", "错摘要"}, {"version", "1"}}, "digest.zip",
            buildZip({{"plugin.json", manifest("digest", "1")}}), 0, true);
        add(list, {{"id", "wrongid"}, {"name", "错 id"}, {"version", "1"}}, "wrongid.zip",
            buildZip({{"plugin.json", manifest("someone-else", "1")}, {"x.txt", "x"}}));
        // A file that claims 4096 bytes but unpacks to 300 MiB of zeros, delivered in 75 pieces of
        // 4 MiB; an empty piece ends it. Zeros pack so well that the archive itself stays small.
        ZipItem bomb{"big.bin"};
        // The counter is shared because the lambda may be copied on its way into the builder, and
        // the copies must count down together.
        auto left = std::make_shared<uint64_t>(300ull << 20);
        bomb.stream = [left] {
            const uint64_t n = std::min<uint64_t>(*left, 4u << 20);
            *left -= n;
            return std::string(size_t(n), '\0');
        };
        bomb.declaredSize = 4096;
        add(list, {{"id", "bomb"}, {"name", "炸弹"}, {"version", "1"}}, "bomb.zip",
            buildZip({{"plugin.json", manifest("bomb", "1")}, bomb}));
        add(list, {{"id", "escape"}, {"name", "越界"}, {"version", "1"}}, "escape.zip",
            buildZip({{"plugin.json", manifest("escape", "1")}, {"../../outside.txt", "x"}}));
        // The program in these tests calls itself 1.3.0, so the 9.0 demanded here blocks both
        // install and update.
        add(list, {{"id", "future"}, {"name", "新版程序"}, {"version", "3"}, {"minAppVersion", "9.0"}}, "future.zip",
            buildZip({{"plugin.json", manifest("future", "3")}}));
        add(list, {{"id", "nojson"}, {"name", "无清单"}, {"version", "1"}}, "nojson.zip", buildZip({{"readme.txt", "x"}}));
        add(list, {{"id", "..\\evil"}, {"name", "坏 id"}, {"version", "1"}}, "evil.zip",
            buildZip({{"plugin.json", manifest("..\\evil", "1")}}));
        // Needed for its index entry alone, in the list test; no test installs the package, so an
        // empty manifest will do.
        add(list, {{"id", "theme1"}, {"name", "主题"}, {"version", "1"}, {"type", "theme"}, {"icon", "index-icon"}},
            "theme1.zip", buildZip({{"plugin.json", "{}"}}));
        // The hit address is relative too and comes out as /plugins/hit beside the index, where
        // the tests expect the reports.
        const Json index = {{"schema", 1}, {"generatedAt", "2026-12-01 10:00"}, {"hitUrl", "hit"}, {"plugins", list}};
        serveFile(joinPath(https.www(), "plugins\\plugins.json"), index.dump());

        // An index whose packages lie elsewhere: on a mirror (another port) and a plain http host.
        mirror = https.serve("server");
        const std::string mirrored = buildZip({{"plugin.json", manifest("mirrored", "1.0")}, {"m.txt", "from the mirror"}});
        const std::string overHttp = buildZip({{"plugin.json", manifest("plain", "1.0")}, {"p.txt", "over http"}});
        serveFile(joinPath(https.www(), "mirror\\mirrored.zip"), mirrored);
        plain = std::make_unique<PlainHttpServer>(overHttp);
        // An honest entry: size and digest are taken from the very bytes that are served.
        auto entry = [](const std::string& id, const std::string& url, const std::string& bytes) {
            return Json{{"id", id}, {"name", id}, {"version", "1.0"}, {"type", "codec"}, {"url", url},
                        {"size", bytes.size()}, {"sha256", *sha256Hex(bytes)}};
        };
        // Points at the mirrored package with its right size and changes only the digest, so the
        // download succeeds and the refusal must come from the digest check.
        Json forged = entry("forged", mirror + "/mirror/mirrored.zip", mirrored);
        forged["sha256"] = std::string(64, 'd');
        const Json elsewhere = {{"schema", 1}, {"plugins", Json::array({entry("mirrored", mirror + "/mirror/mirrored.zip", mirrored),
                                                                        entry("plain", plain->base() + "/p/plain.zip", overHttp),
                                                                        forged})}};
        serveFile(joinPath(https.www(), "plugins\\elsewhere.json"), elsewhere.dump());
    }
};
MarketServers& servers() {
    // Built at the first call and kept until the program ends, so the environment and the tests
    // share one instance.
    static MarketServers s;
    return s;
}
class Environment : public ::testing::Environment {
    void SetUp() override { servers().start(); }
    void TearDown() override {
        servers().https.stop();
        servers().plain.reset();
    }
};
// Runs before main, so the environment is known when the tests start. googletest takes ownership
// of the object and deletes it.
const auto* const registered = ::testing::AddGlobalTestEnvironment(new Environment);

// A macro and not a function, because GTEST_FAIL returns from the function it stands in, and that
// has to be the test itself.
#define REQUIRE_SERVERS() \
    if (!servers().problem.empty()) GTEST_FAIL() << "index server: " << servers().problem

// An unreadable file gives a text that no test file holds, so a comparison fails with "<missing>"
// in its output and does not need a check of its own.
std::string get(const std::string& path) {
    auto r = readFile(path);
    return r ? *r : std::string("<missing>");
}

// A market and updater over a custom plug-in root of the test's, pointed at the index server.
struct Market {
    // The scratch folder comes first because the two paths below are made from it as the members
    // are initialised.
    ScratchDir scratch{"mkt"};
    std::string root = scratch.file("plugins"), work = scratch.file("work");
    // The records below are held by shared pointers: the callbacks keep their own copies, so a
    // record stays alive as long as a callback that writes to it, even on a background task.
    std::shared_ptr<std::vector<webshell::HttpsRequest>> posts = std::make_shared<std::vector<webshell::HttpsRequest>>();
    std::shared_ptr<std::atomic<int>> gets = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::vector<std::string>> elevated = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<Status> elevateAnswer = std::make_shared<Status>();
    PluginMarketDeps deps;
    std::unique_ptr<PluginMarket> market;
    std::unique_ptr<PluginUpdater> updater;

    explicit Market(std::string indexUrl = servers().base + "/plugins/plugins.json") {
        createDirs(root);
        createDirs(work);
        PluginIndexSettings s;
        s.indexUrl = std::move(indexUrl);
        s.appVersion = "1.3.0";
        s.workDir = [w = work] { return w; };
        // A fixed device id makes the body of a report predictable, and the short retry step keeps
        // failing downloads from slowing the tests.
        s.deviceId = [] { return std::string("0123456789abcdef0123456789abcdef"); };
        s.retryStep = 1ms;
        // Reports are recorded and answered with 200 without touching the network. Other requests,
        // for the index and for packages, are counted and then really sent.
        s.send = [posts = posts, gets = gets](const webshell::HttpsRequest& r, std::chrono::milliseconds l,
                                              const webshell::BodySink& k) -> Result<int> {
            if (r.method == "POST") {
                posts->push_back(r);
                return 200;
            }
            ++*gets;
            return webshell::httpOrHttpsSend(r, l, k);
        };
        // Custom mode, so the root passed to each call is the one in effect. The "builtin" folder
        // is not created.
        auto folders = std::make_shared<PluginFolders>(foldersOf(scratch.file("builtin"), "custom"));
        deps.folders = folders;
        deps.index = std::make_shared<const PluginIndexClient>(s);
        deps.mergeOps.workDir = work;
        // A path that is no folder yet counts as writable; an existing folder is really tried.
        deps.writable = [](const std::string& f) { return isDirectory(f) ? exeDirWritable(f) : true; };
        // Starts nothing. It records the parameters the child would get and returns the prepared
        // answer, which is success unless a test changes it.
        deps.elevate = [e = elevated, a = elevateAnswer](const std::string&, const std::string&, const std::string& params) {
            e->push_back(params);
            return *a;
        };
        market = std::make_unique<PluginMarket>(deps);
        updater = std::make_unique<PluginUpdater>(PluginUpdaterDeps{deps, nullptr, [] { return std::string("2026-12-01 12:00"); }});
    }
    // The items of the market list by id.
    std::map<std::string, Json> list() {
        // Each item goes through its text form, so the result's own JSON type need not be the one
        // used here.
        auto r = market->list(root);
        EXPECT_TRUE(r) << (r ? "" : r.error().message());
        std::map<std::string, Json> out;
        if (r)
            for (const auto& i : (*r)["items"]) out[i["id"].get<std::string>()] = Json::parse(i.dump());
        return out;
    }
    // Counts the entries of the work folder whose name does not begin with a dot, which leaves out
    // "." and "..". Zero after a call means that neither a package nor a stage was left behind.
    size_t workFiles() const {
        size_t n = 0;
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW(toWide(joinPath(work, "*")).c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) return 0;
        // FindFirstFileW has already delivered an entry, so it is counted before the next one is
        // asked for.
        do n += fd.cFileName[0] != L'.'; while (FindNextFileW(h, &fd));
        FindClose(h);
        return n;
    }
};

// Waits for posted reports on their background task, up to a bound.
bool waitFor(const std::function<bool()>& cond) {
    // 500 rounds of 10 ms, about five seconds at most, with a last look after the final sleep.
    for (int i = 0; i < 500; ++i) {
        if (cond()) return true;
        Sleep(10);
    }
    return cond();
}

TEST(PluginMarket, ListShowsInstalledVersionsIconsAndStatus) {
    REQUIRE_SERVERS();
    Market m;
    writePlugin(m.root, "good", manifest("GOOD", "1.0"));  // another case: still counts as installed here
    writePlugin(m.root, "future", manifest("future", "1"));
    // The theme brings two icons, a PNG for files and an SVG for folders, so the list item shows
    // which one was chosen.
    writePlugin(m.root, "theme1",
                R"({"id":"theme1","type":"theme","version":"1","icons":{"file":"data:image/png;base64,AAAA","folder":"<svg>f</svg>"}})");
    auto items = m.list();
    ASSERT_EQ(items.count("good"), 1u);
    EXPECT_EQ(items["good"]["status"], "update");
    EXPECT_EQ(items["good"]["installed"], "1.0");
    EXPECT_EQ(items["good"]["downloads"], 12);
    EXPECT_EQ(items["good"]["icon"], "<svg/>");
    EXPECT_EQ(items["fresh"]["status"], "none");
    EXPECT_EQ(items["fresh"]["installed"], "");
    EXPECT_FALSE(items["fresh"].contains("downloads"));
    // Version 3 is newer than the installed 1, but the demand for a newer program outranks
    // "update".
    EXPECT_EQ(items["future"]["status"], "blocked");
    EXPECT_EQ(items["future"]["blockedReason"], "需要 Tarvok 9.0 或更高（当前 1.3.0）");
    EXPECT_EQ(items["theme1"]["status"], "installed");
    EXPECT_NE(items["theme1"]["icon"], "index-icon") << "the installed theme shows its own folder icon";
    EXPECT_TRUE(items["theme1"]["icon"].get<std::string>().starts_with("data:image/svg+xml"));

    Market off("");
    auto r = off.market->list(off.root);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kPluginIndexNotConfigured);
    // With no index address the call is refused before a request goes out.
    EXPECT_EQ(*off.gets, 0);
}

TEST(PluginMarket, InstallGoesIntoAFolderNamedByTheId) {
    REQUIRE_SERVERS();
    Market m;
    // The blanks around the id are trimmed, unlike in a folder lookup.
    auto r = m.market->install(" fresh ", m.root);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->version, "1.0");
    EXPECT_FALSE(r->deferred);
    EXPECT_EQ(r->message, "新插件 已安装（1.0）");
    // The folder takes the id of the index, "fresh", and not the "Fresh" of the package.
    EXPECT_EQ(get(joinPath(m.root, "fresh\\x.txt")), "fresh") << "a package id differing only in case installs";
    EXPECT_EQ(get(joinPath(m.root, "public\\shared.js")), "shared");
    EXPECT_EQ(m.workFiles(), 0u) << "no package or stage is left";
    // The install returns before its report is sent, so the record can still be empty at this
    // point.
    ASSERT_TRUE(waitFor([&] { return !m.posts->empty(); }));
    EXPECT_EQ(m.posts->at(0).body, pluginHitBody("0123456789abcdef0123456789abcdef", {{"fresh", "install"}}));
    EXPECT_EQ(m.posts->at(0).url, servers().base + "/plugins/hit");
    EXPECT_EQ(m.list()["fresh"]["status"], "installed");

    // The same version installed under the index's own id is refused before any download.
    writePlugin(m.root, "good", manifest("good", "2.0"));
    const int gets = *m.gets;
    auto again = m.market->install("good", m.root);
    ASSERT_FALSE(again);
    // The name in the message comes from the installed manifest; the index calls this plug-in 好插件.
    EXPECT_EQ(again.error().message(), "good 插件 已安装同版本或更高（2.0）");
    EXPECT_EQ(*m.gets, gets + 1) << "only the index was fetched";
}

TEST(PluginMarket, HostilePackagesAndRefusalsLeaveNothingBehind) {
    REQUIRE_SERVERS();
    struct Case {
        // The expected text is only the beginning of the message, since some messages go on with
        // details from the system or the unpacker. "con", "Lpt1.zip" and "dot." are not in the
        // index at all, so the name is judged before the market is searched.
        std::string id, error;
    } cases[] = {
        {"short", "插件包与索引不一致"},
        {"digest", "插件包校验失败（sha256 不一致）"},
        {"wrongid", "插件包与请求不符（包 id=someone-else，请求=wrongid）"},
        {"bomb", "解出 big.bin 失败："},
        {"escape", "插件包含越界路径：../../outside.txt"},
        {"future", "该版本需要 Tarvok 9.0 或更高（当前 1.3.0）"},
        {"nojson", "插件包无效："},
        {"..\\evil", "插件 ID 不能用作目录名：..\\evil"},
        {"con", "插件 ID 不能用作目录名：con"},  // names a device, not a folder
        {"Lpt1.zip", "插件 ID 不能用作目录名：Lpt1.zip"},
        {"dot.", "插件 ID 不能用作目录名：dot."},
        {"missing", "市场里没有这个插件：missing"},
        {"", "插件 ID 为空"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // A new market with new folders for each case, so whatever is found afterwards was left by
        // that case.
        Market m;
        auto r = m.market->install(c.id, m.root);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
        EXPECT_EQ(m.workFiles(), 0u);
        // The plug-in folder a failed install made goes again: the root holds what it held.
        EXPECT_EQ(namesIn(m.root), std::vector<std::string>{});
        // From the plug-in folder, "../../outside.txt" leads to the scratch folder, as the id
        // "..\evil" would from the root; hence these two places are looked at.
        EXPECT_FALSE(pathExists(m.scratch.file("outside.txt")));
        EXPECT_FALSE(pathExists(m.scratch.file("evil")));
        EXPECT_TRUE(m.posts->empty());
    }
}

// The check lists the installed plug-ins of every kind the index knows by their exact ids (a codec
// or file-system plug-in whatever the letter case of its type) and reports one "install" event for
// each listed item, available or not.
TEST(PluginUpdates, CheckListsExactIdsOfEveryKindAndReportsThem) {
    REQUIRE_SERVERS();
    Market m;
    writePlugin(m.root, "good", manifest("good", "1.0"));
    writePlugin(m.root, "fresh-old", manifest("FRESH", "0.1"));  // other case: not in the check
    writePlugin(m.root, "future", manifest("future", "1"));
    writePlugin(m.root, "local", manifest("local-only", "1"));
    // The next four rows try the kinds. "Codec" and " FileSystem " count despite case and blanks,
    // a viewer with codecExts is listed as a codec, and a file-system plug-in without cmd is left
    // out.
    writePlugin(m.root, "short", R"({"id":"short","name":"S","version":"0.5","type":"Codec","cmd":"d.exe","exts":["x"]})");
    writePlugin(m.root, "escape", R"({"id":"escape","version":"0.5","type":"viewer","codecExts":["y"]})");
    writePlugin(m.root, "digest", R"({"id":"digest","version":"0.5","type":" FileSystem ","cmd":"p.exe","filesystem":{}})");
    writePlugin(m.root, "bomb", R"({"id":"bomb","version":"0.5","type":"filesystem","filesystem":{}})");  // no program
    auto r = m.updater->check(m.root);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ((*r)["checkedAt"], "2026-12-01 12:00");
    EXPECT_EQ((*r)["current"], "1.3.0");
    std::vector<std::string> order;
    std::map<std::string, Json> items;
    for (const auto& i : (*r)["items"]) {
        // Notes id and kind together in list order, while the map serves the lookups by id.
        order.push_back(i["id"].get<std::string>() + ":" + i["type"].get<std::string>());
        items[i["id"].get<std::string>()] = Json::parse(i.dump());
    }
    // Codecs come first and file systems after them, each group sorted by id, so "digest" stands
    // last although it would sort before the others. "local-only" is missing because the index
    // does not know it.
    EXPECT_EQ(order, (std::vector<std::string>{"escape:codec", "future:codec", "good:codec", "short:codec", "digest:filesystem"}));
    EXPECT_EQ(items["good"]["available"], true);
    EXPECT_EQ(items["good"]["latest"], "2.0");
    EXPECT_EQ(items["short"]["available"], true);
    EXPECT_EQ(items["future"]["available"], false);
    EXPECT_EQ(items["future"]["blockedReason"], "需要 Tarvok 9.0 或更高（当前 1.3.0）");
    ASSERT_TRUE(waitFor([&] { return !m.posts->empty(); }));
    // Gives a second report time to arrive, so that the count of one below means something.
    Sleep(50);
    ASSERT_EQ(m.posts->size(), 1u) << "one report for the check";
    EXPECT_EQ(m.posts->at(0).url, servers().base + "/plugins/hit");
    // The blocked "future" is reported like the others, and the events follow the order of the
    // items.
    EXPECT_EQ(m.posts->at(0).body, pluginHitBody("0123456789abcdef0123456789abcdef",
                                                 {{"escape", "install"}, {"future", "install"}, {"good", "install"},
                                                  {"short", "install"}, {"digest", "install"}}));
}

TEST(PluginUpdates, UpdateInPlace) {
    REQUIRE_SERVERS();
    Market m;
    // The folder name differs from the id, so the update has to find the plug-in by its manifest
    // and stay in that folder.
    const std::string dir = writePlugin(m.root, "good-folder", manifest("good", "1.0"));
    writeBytes(joinPath(dir, "bin\\good.txt"), "good v1");
    writeBytes(joinPath(dir, "mine.txt"), "user file");
    auto r = m.updater->update("good", m.root);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->version, "2.0");
    EXPECT_EQ(r->message, "good 插件 已更新到 2.0");
    EXPECT_EQ(get(joinPath(dir, "bin\\good.txt")), "good v2");
    // The package does not hold this file, and an update leaves such files alone.
    EXPECT_EQ(get(joinPath(dir, "mine.txt")), "user file");
    EXPECT_EQ(m.workFiles(), 0u);
    ASSERT_TRUE(waitFor([&] { return !m.posts->empty(); }));
    EXPECT_EQ(m.posts->at(0).body, pluginHitBody("0123456789abcdef0123456789abcdef", {{"good", "update"}}));

    // The first update wrote version 2.0, which the index also offers, so nothing newer is left.
    // The line after it shows that an update does not install: "fresh" is in the index but not in
    // the root.
    auto again = m.updater->update("good", m.root);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "good 插件 已是最新版本（2.0）");
    EXPECT_EQ(m.updater->update("fresh", m.root).error().message(), "插件未安装或不在生效目录里：fresh");
}

// The elevated road: the folder is made unwritable, the start is recorded, and the real program
// then runs the child with those parameters once the folder can be written again.
TEST(PluginUpdates, ThroughTheElevatedChildWithATamperedPackageRefused) {
    REQUIRE_SERVERS();
    Market m;
    const std::string dir = writePlugin(m.root, "good", manifest("good", "1.0"));
    writeBytes(joinPath(dir, "bin\\good.txt"), "good v1");
    // The two files an update would replace; comparing them before and after shows whether a
    // refused child changed either.
    auto snapshotOf = [&] { return std::pair{get(joinPath(dir, "plugin.json")), get(joinPath(dir, "bin\\good.txt"))}; };
    const auto before = snapshotOf();
    // Splits the parameters at single blanks. That is enough because the paths travel as
    // hexadecimal text and so hold no blanks.
    auto childArgs = [](const std::string& params) {
        std::vector<std::string> out;
        for (size_t s = 0;;) {
            const size_t b = params.find(' ', s);
            out.push_back(params.substr(s, b == std::string::npos ? b : b - s));
            if (b == std::string::npos) break;
            s = b + 1;
        }
        return out;
    };

    // The tampered round has to come first: it leaves version 1.0 in place, so the second round
    // still has an update to make. The other way round, update would answer that 2.0 is already
    // there.
    for (bool tamper : {true, false}) {
        SCOPED_TRACE(tamper ? "tampered" : "as downloaded");
        m.elevated->clear();
        {
            // The lock ends with this block. The child below runs with the rights of the test, so
            // it needs the folder writable again.
            LockedFolder lock(dir);
            ASSERT_TRUE(lock.locked());
            auto r = m.updater->update("good", m.root);
            ASSERT_TRUE(r) << r.error().message();
            // Deferred means that the elevated child was started, not that it finished; the files
            // are still the old ones here.
            EXPECT_TRUE(r->deferred);
            EXPECT_EQ(r->version, "2.0");
            EXPECT_EQ(r->message, "已发起 good 插件 的提权安装，请在 UAC 提示中确认");
        }
        ASSERT_EQ(m.elevated->size(), 1u);
        auto args = childArgs(m.elevated->at(0));
        // The switch, the package path, the plug-in folder and the digest, in the order the child
        // expects.
        ASSERT_EQ(args.size(), 4u);
        EXPECT_EQ(args[0], "--apply-plugin-update");
        auto package = updUnhexArg(args[1]);
        ASSERT_TRUE(package);
        ASSERT_TRUE(pathExists(*package)) << "the package stays for the child";
        if (tamper) {
            // Same size, other bytes: only the digest the program passed can tell.
            std::string bytes = get(*package);
            // Flips one bit in the middle byte, so the length stays right.
            bytes[bytes.size() / 2] ^= 1;
            ASSERT_TRUE(writeFileAtomic(*package, bytes));
        }
        auto child = runTarvok(args);
        if (tamper) {
            EXPECT_EQ(child.exitCode, unsigned(kPlugApplyDigestMismatch)) << child.err;
            EXPECT_EQ(snapshotOf(), before);
            EXPECT_TRUE(pathExists(*package)) << "a failed child leaves the package";
            // The refused child left the package, so the test removes it; otherwise the count of
            // work files at the end would not be zero.
            DeleteFileW(toWide(*package).c_str());
        } else {
            EXPECT_EQ(child.exitCode, 0u) << child.err;
            EXPECT_EQ(get(joinPath(dir, "bin\\good.txt")), "good v2");
            // A child that succeeds deletes the package itself.
            EXPECT_FALSE(pathExists(*package));
        }
    }
    // Nothing of the child's own work folder stays in the plug-in root.
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(toWide(joinPath(m.root, ".tarvok-upd-*")).c_str(), &fd);
    // An invalid handle is the wanted answer here: no name matches. Should one match, the handle
    // is closed after the check has failed.
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE) FindClose(h);

    // A declined prompt fails and leaves no package.
    writeBytes(joinPath(dir, "plugin.json"), manifest("good", "1.0"));
    *m.elevateAnswer = fail(Error("cancelled", &errElevationCancelledTag));
    // Declared after the market, so the folder is unlocked before the scratch folder is removed.
    LockedFolder lock(dir);
    ASSERT_TRUE(lock.locked());
    auto r = m.updater->update("good", m.root);
    ASSERT_FALSE(r);
    // The user reads why administrator rights were needed, not the bare text of the error that
    // came back.
    EXPECT_EQ(r.error().message(), "已取消：插件更新需要管理员权限（插件目录不可写）");
    EXPECT_EQ(m.workFiles(), 0u);
}

// An install never elevates: under a root the user may not write it fails with the system's
// reason and leaves nothing.
TEST(PluginUpdates, InstallUnderAProtectedRootFails) {
    REQUIRE_SERVERS();
    Market m;
    // The root itself is locked, so the install already fails at creating the plug-in's folder.
    LockedFolder lock(m.root);
    ASSERT_TRUE(lock.locked());
    auto r = m.market->install("fresh", m.root);
    ASSERT_FALSE(r);
    // Only the beginning is compared, because the system's own reason follows it.
    EXPECT_TRUE(r.error().message().starts_with("创建插件目录失败：")) << r.error().message();
    EXPECT_TRUE(m.elevated->empty()) << "no elevated child";
    EXPECT_EQ(m.workFiles(), 0u);
    lock.unlock();
    EXPECT_EQ(namesIn(m.root), std::vector<std::string>{});
}

// A failed install takes back what it made (the plug-in folder, the shared "public" folder) and
// nothing that stood there before.
TEST(PluginMarket, AFailedInstallTakesBackOnlyWhatItMade) {
    REQUIRE_SERVERS();
    for (bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "the plug-in folder was there" : "a fresh install");
        Market m;
        // A folder with the plug-in's name but no manifest does not count as installed, so the
        // install goes ahead into it.
        if (existed) writeBytes(joinPath(m.root, "fresh\\notes.txt"), "the user's");
        // The merge fails at the package's second file, after "public\shared.js" was written.
        auto ops = m.deps.mergeOps;
        // Wraps the real placing step and fails for one file name alone, so the files before it
        // are truly written and have to be taken back.
        ops.place = [inner = defaultPluginMergeOps().place](const std::string& from, const std::string& to, bool rights,
                                                            bool overOld) -> Result<bool> {
            if (baseName(to) == "x.txt") return fail(Error("磁盘已满"));
            return inner(from, to, rights, overOld);
        };
        // A market of its own, because the one inside "m" was built with the unchanged steps.
        PluginMarketDeps deps = m.deps;
        deps.mergeOps = ops;
        auto r = PluginMarket(deps).install("fresh", m.root);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message().starts_with("写入插件文件失败：")) << r.error().message();
        // "public" is absent in both rounds, since this install made it. "fresh" stays just where
        // it stood before.
        EXPECT_EQ(namesIn(m.root), existed ? std::vector<std::string>{"fresh"} : std::vector<std::string>{});
        if (existed) {
            // The user's note is all that remains, so the package's files were removed one by one
            // and not with the folder.
            EXPECT_EQ(namesIn(joinPath(m.root, "fresh")), std::vector<std::string>{"notes.txt"});
        }
        EXPECT_EQ(m.workFiles(), 0u);
    }
}

// The index vouches for its packages by size and digest, so they may lie on any host: another
// https port, a plain http server. A package that does not match its entry is refused wherever it
// comes from.
TEST(PluginMarket, PackagesFromOtherHostsInstallOnceTheirDigestMatches) {
    REQUIRE_SERVERS();
    Market m(servers().base + "/plugins/elsewhere.json");
    auto mirrored = m.market->install("mirrored", m.root);
    ASSERT_TRUE(mirrored) << mirrored.error().message();
    EXPECT_EQ(get(joinPath(m.root, "mirrored\\m.txt")), "from the mirror");
    auto plain = m.market->install("plain", m.root);
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_EQ(get(joinPath(m.root, "plain\\p.txt")), "over http");
    // The same file on the same mirror was accepted a moment ago under its right digest.
    auto forged = m.market->install("forged", m.root);
    ASSERT_FALSE(forged);
    EXPECT_EQ(forged.error().message(), "插件包校验失败（sha256 不一致），服务器上的包与索引不是同一份");
    EXPECT_EQ(namesIn(m.root), (std::vector<std::string>{"mirrored", "plain"}));
    EXPECT_EQ(m.workFiles(), 0u);
}

TEST(PluginUpdates, TheChildsArgumentsAndFailures) {
    ScratchDir s("child");
    const std::string dir = writePlugin(s.path(), "p", manifest("p", "1"));
    const std::string other = s.file("other.zip");
    // A sound package with its true digest but another plug-in's id, so the last case below gets
    // past the digest check and fails on the id.
    writeBytes(other, buildZip({{"plugin.json", manifest("not-p", "2")}, {"x.txt", "x"}}));
    const std::string sha = *sha256Hex(get(other));
    auto hex = [](const std::string& t) { return updHexArg(t); };
    struct Case {
        std::vector<std::string> args;
        // The exit codes tell the failures apart: 2 for too few arguments or text that is not
        // hexadecimal, 10 for a missing package, 11 for a missing plug-in folder, 14 for a package
        // with another id.
        unsigned code;
    } cases[] = {
        {{"--apply-plugin-update", "00"}, 2},
        {{"--apply-plugin-update", "zz", hex(dir), sha}, 2},
        {{"--apply-plugin-update", hex(other), hex(s.file("nope")), sha}, 11},
        {{"--apply-plugin-update", hex(s.file("missing.zip")), hex(dir), sha}, 10},
        {{"--apply-plugin-update", hex(other), hex(dir), sha}, 14},
    };
    for (const auto& c : cases) {
        auto r = runTarvok(c.args);
        EXPECT_EQ(r.exitCode, c.code) << c.args.size() << " " << r.err;
    }
    // After all the failures the plug-in is as it was, and the package is still there, as with the
    // tampered one above.
    EXPECT_EQ(get(joinPath(dir, "plugin.json")), manifest("p", "1"));
    EXPECT_FALSE(pathExists(joinPath(dir, "x.txt")));
    EXPECT_TRUE(pathExists(other));
}

}  // namespace
