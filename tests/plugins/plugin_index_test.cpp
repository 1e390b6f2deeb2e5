// The plug-in index client against real local HTTPS servers (certificates from the test
// authority): index fetching and its failures, package downloads with their size and digest
// checks and retries from any host the index names, the stale downloads a killed run left, and
// the usage report's body; version comparison, index parsing and address resolution as tables.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>

#include "base/digest_windows.h"
#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "plugins/plugin_index.h"
#include "tests/support/local_https_server.h"
#include "tests/support/test_files.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace tarvok::test;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The one set of servers and files the whole test program shares. start() fills every field once
// before the first test, and the tests afterwards only read them. When problem is not empty,
// start() stopped early and the package and its digest are still empty, so a test must check
// problem first.
struct IndexServers {
    LocalHttpsServers https;
    std::string base, mirror, stranger, problem;
    std::string package, packageSha;

    void start() {
        https.start("idxsrv");
        base = https.serve("server");
        mirror = https.serve("server");  // another port: another host for the client
        stranger = https.serve("stranger");
        problem = https.problem();
        if (!problem.empty()) return;
        // Numbered lines are appended until the text reaches 200 KiB, so the package is the same
        // on each run and ends a little over that size. The changing number keeps the lines from
        // being one repeated block.
        for (int i = 0; package.size() < 200 * 1024; ++i) package += "plugin-bytes-" + std::to_string(i * 31) + "\n";
        packageSha = *sha256Hex(package);
        const std::string www = https.www();
        createDirs(joinPath(www, "plugins\\files"));
        serveFile(joinPath(www, "plugins\\files\\x.zip"), package);
        // The schema number is higher than in the parsing test, and the second plug-in has an
        // unknown key and no version or size. The fetch test thereby shows that newer and sparser
        // entries do not spoil the index.
        const Json index = {{"schema", 2},
                            {"generatedAt", "2026-12-01"},
                            {"hitUrl", "hit"},
                            {"plugins", Json::array({{{"id", "demo"}, {"version", "1.2"}, {"size", package.size()}},
                                                     {{"id", "other"}, {"unknownKey", true}}})}};
        serveFile(joinPath(www, "plugins\\plugins.json"), index.dump());
        // Raw answers carry their own status line, which serveFile gives no way to set. The 500
        // has a complete body of two bytes, so its status is the only thing wrong with it.
        serveRaw(joinPath(www, "plugins\\e500.json"), "HTTP/1.0 500 oops\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno");
        serveRaw(joinPath(www, "plugins\\e304.json"), "HTTP/1.0 304 Not Modified\r\nConnection: close\r\n\r\n");
        // The head comes, the body stops short of its length.
        serveRaw(joinPath(www, "plugins\\cut.json"),
                 "HTTP/1.0 200 ok\r\nContent-Length: 4000\r\nConnection: close\r\n\r\n{\"plugins\":[");
        // Blanks inside an array leave this valid JSON, so only its length, just over 5 MiB, sets
        // it apart. The fetch test expects it to be reported as a format error after a single
        // send.
        serveFile(joinPath(www, "plugins\\huge.json"), "{\"plugins\":[" + std::string(5u << 20, ' ') + "]}");
    }
};
// The instance is built at the first call, so it does not depend on the order in which static
// objects of different source files are initialized.
IndexServers& servers() {
    static IndexServers s;
    return s;
}
class Environment : public ::testing::Environment {
    void SetUp() override { servers().start(); }
    void TearDown() override { servers().https.stop(); }
};
// The variable exists only so that the registration runs during static initialization, before the
// tests start. GoogleTest takes ownership of the environment and deletes it, so nothing here may
// do so.
const auto* const registered = ::testing::AddGlobalTestEnvironment(new Environment);

// GTEST_FAIL returns from the function it stands in, so this belongs at the top of a test body,
// where the return skips the whole test. It cannot be used in a function that returns a value.
#define REQUIRE_SERVERS() \
    if (!servers().problem.empty()) GTEST_FAIL() << "index servers: " << servers().problem

// A client of the test servers whose sends are counted and whose retry waits are short.
struct Client {
    // Members are initialized in the order of their declaration, and the constructor's lambda
    // reads both work and sends while it builds the client. These two must therefore stay above
    // client.
    ScratchDir work{"idxwork"};
    // The counter is shared by pointer because the send function is copied into the settings and
    // on into the client. Copies of the function still raise the number the test reads.
    std::shared_ptr<std::atomic<int>> sends = std::make_shared<std::atomic<int>>(0);
    PluginIndexClient client;
    explicit Client(const std::string& indexUrl)
        : client([&] {
              PluginIndexSettings s;
              s.indexUrl = indexUrl;
              s.appVersion = "1.3.0";
              s.workDir = [dir = work.path()] { return dir; };
              s.retryStep = 1ms;
              // The count goes up before the request is passed on, so a send that fails counts
              // like one that succeeds. The request, the time limit and the sink go through
              // unchanged.
              s.send = [n = sends](const webshell::HttpsRequest& r, std::chrono::milliseconds l, const webshell::BodySink& k) {
                  ++*n;
                  return webshell::httpsSend(r, l, k);
              };
              return s;
          }()) {}
    // Lists folders as well as files, in the order the system gives them. A folder that cannot be
    // searched yields an empty list, the same result as an empty folder.
    std::vector<std::string> workFiles() const {
        std::vector<std::string> out;
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW(toWide(work.file("*")).c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) return out;
        do {
            const std::string n = toUtf8(fd.cFileName);
            if (n != "." && n != "..") out.push_back(n);
        } while (FindNextFileW(h, &fd));
        FindClose(h);
        return out;
    }
};

// The package's digest in capitals, with blanks around it.
std::string upperSha() {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold. The digits of the digest pass through unchanged.
    std::string s = servers().packageSha;
    for (auto& ch : s) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return " " + s + " ";
}

// A deadline is a fixed point in time, not a length, so the attempts and waits inside one call
// share these 30 seconds. It is called anew for each operation, so that no operation eats into the
// time of the next.
PluginDeadline soon() { return std::chrono::steady_clock::now() + 30s; }

TEST(PluginVersion, Comparison) {
    // Parts compare as numbers: in "1.10" against "1.9" the second parts are 10 and 9, so the
    // result is 1, where text order would say the opposite. Missing, empty and unreadable parts
    // count as 0, which makes "1..2" equal to "1.0.2". A suffix after the digits is ignored, and a
    // number too large for 64 bits also ends up equal to 0.
    struct Case {
        const char *a, *b;
        int want;
    } cases[] = {{"v1.2", "1.2.0", 0}, {"1.10", "1.9", 1}, {"", "0", 0},       {"1.2-beta", "1.2", 0}, {"2", "10", -1},
                 {" V3 ", "3.0", 0},   {"1..2", "1.0.2", 0}, {"1.2rc3", "1.2", 0}, {"x", "0", 0},        {"1.0.1", "1", 1},
                 {"99999999999999999999", "0", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(comparePluginVersion(c.a, c.b), c.want) << c.a << " vs " << c.b;
        // The swapped call must give the negated result, so a comparison that treats its two sides
        // differently fails even where the first check passes.
        EXPECT_EQ(comparePluginVersion(c.b, c.a), -c.want) << c.b << " vs " << c.a;
    }
}

TEST(PluginIndexDoc, Parsing) {
    // The unknown key "more" must not hurt, and the counts are read as numbers. The icon's markup
    // comes through as it was written.
    auto idx = parsePluginIndex(R"({"schema":1,"generatedAt":"g","plugins":[{"id":"a","size":5,"downloads":7,"icon":"<svg/>","more":[1]}]})");
    ASSERT_TRUE(idx);
    ASSERT_EQ(idx->plugins.size(), 1u);
    EXPECT_EQ(idx->plugins[0].size, 5);
    EXPECT_EQ(idx->plugins[0].downloads, 7);
    EXPECT_EQ(idx->plugins[0].icon, "<svg/>");
    // A wrong type anywhere refuses the whole document: a list at the top, an object in place of
    // the plug-in list, a number as id, or text as size or schema. One bad entry is not merely
    // dropped.
    for (const char* bad : {R"([1])", R"({"plugins":{}})", R"({"plugins":[{"id":1}]})", R"({"plugins":[{"size":"5"}]})",
                            R"({"schema":"1"})", "{"})
        EXPECT_FALSE(parsePluginIndex(bad)) << bad;
}

TEST(PluginIndexDoc, AddressResolution) {
    PluginIndexSettings s;
    // The address has a port, a folder and a query, so each case shows which of them survive. A
    // relative file keeps port and folder but loses the query, a leading slash drops the folder,
    // and "?v=2" replaces only the query.
    s.indexUrl = "https://up.example:8443/plugins/plugins.json?x=1";
    PluginIndexClient c(s);
    struct Case {
        const char *in, *want;
    } cases[] = {{"files/x.zip", "https://up.example:8443/plugins/files/x.zip"},
                 {"/top.zip", "https://up.example:8443/top.zip"},
                 {"../a/./b.zip", "https://up.example:8443/a/b.zip"},
                 {"  https://other/x.zip ", "https://other/x.zip"},
                 {"HTTPS://Other/X.zip", "https://other/X.zip"},
                 {"//cdn.example/y.zip", "https://cdn.example/y.zip"},
                 {"?v=2", "https://up.example:8443/plugins/plugins.json?v=2"},
                 {"", ""}};
    for (const auto& k : cases) EXPECT_EQ(c.resolve(k.in), k.want) << k.in;
}

TEST(PluginIndexFetch, TheIndexIsFetchedAndItsFailuresNamed) {
    REQUIRE_SERVERS();
    {
        Client c(servers().base + "/plugins/plugins.json");
        auto idx = c.client.fetchIndex(soon());
        ASSERT_TRUE(idx) << idx.error().message();
        EXPECT_EQ(idx->schema, 2) << "a newer schema is used as it is";
        EXPECT_EQ(idx->generatedAt, "2026-12-01");
        ASSERT_EQ(idx->plugins.size(), 2u);
        EXPECT_EQ(idx->plugins[0].id, "demo");
        EXPECT_EQ(*c.sends, 1);
    }
    // The number of sends shows which failures are worth another try. A refused connection and a
    // body cut short are tried three times. An HTTP status, a format error and a certificate that
    // is not trusted are final after one. A plain http address is refused before anything is sent;
    // it is made by cutting the five letters of "https" off the base and putting "http" in front.
    struct Case {
        std::string url, prefix;
        int sends;
    } cases[] = {
        {servers().base + "/plugins/e500.json", "插件索引返回 HTTP 500", 1},
        {servers().base + "/plugins/e304.json", "插件索引返回 HTTP 304", 1},
        {servers().base + "/plugins/huge.json", "插件索引格式错误：", 1},
        {servers().stranger + "/plugins/plugins.json", "拉取插件索引失败：", 1},
        {servers().base + "/plugins/cut.json", "读取插件索引失败：", 3},
        {"http" + servers().base.substr(5) + "/plugins/plugins.json", "更新源地址无效：", 0},
        {"https://127.0.0.1:1/plugins/plugins.json", "拉取插件索引失败：", 3},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.url);
        Client c(k.url);
        auto idx = c.client.fetchIndex(soon());
        ASSERT_FALSE(idx);
        // Only the start of the message is compared, since what follows it depends on the cause of
        // the failure.
        EXPECT_TRUE(idx.error().message().starts_with(k.prefix)) << idx.error().message();
        EXPECT_EQ(*c.sends, k.sends);
    }
    // Without an index address the client is not configured. It answers with its own fixed message
    // and sends nothing.
    Client none("");
    EXPECT_EQ(none.client.fetchIndex(soon()).error().message(), kPluginIndexNotConfigured);
    EXPECT_EQ(*none.sends, 0);
}

TEST(PluginIndexDownload, PackagesAreCheckedBySizeAndDigest) {
    REQUIRE_SERVERS();
    const auto& sv = servers();
    Client c(sv.base + "/plugins/plugins.json");
    const std::string url = c.client.resolve("files/x.zip");
    ASSERT_EQ(url, sv.base + "/plugins/files/x.zip");
    // Three declarations are accepted: the exact size with the plain digest, a size of 0, which
    // means the index gave none and leaves the digest to decide, and a digest in capitals with
    // blanks around it.
    for (auto [size, sha] : {std::pair{int64_t(sv.package.size()), sv.packageSha}, {int64_t(0), sv.packageSha},
                             {int64_t(sv.package.size()), upperSha()}}) {
        auto path = c.client.download(soon(), url, size, sha);
        ASSERT_TRUE(path) << path.error().message();
        EXPECT_EQ(parentDir(*path), c.work.path());
        EXPECT_TRUE(baseName(*path).starts_with("plugin-") && baseName(*path).ends_with(".zip")) << *path;
        EXPECT_EQ(readFile(*path).value_or(""), sv.package);
        // The downloaded file belongs to the caller, and the client leaves it in place. It has to
        // go here because the failure cases below expect the work folder to be empty.
        DeleteFileW(toWide(*path).c_str());
    }
    // The first two cases fail only after the whole package has arrived, so they cost one send. A
    // blank digest, an empty address and an address with another scheme are refused beforehand,
    // with no send at all. The wrong size is one byte more than is served, and it is reported as a
    // size mismatch although the digest is right.
    struct Case {
        std::string url;
        int64_t size;
        std::string sha, error;
        int sends;
    } cases[] = {
        {url, int64_t(sv.package.size()) + 1, sv.packageSha,
         "插件包与索引不一致（期望 " + std::to_string(sv.package.size() + 1) + " 字节，实得 " +
             std::to_string(sv.package.size()) + "），发布侧的包没传全",
         1},
        {url, 0, std::string(64, 'a'), "插件包校验失败（sha256 不一致），服务器上的包与索引不是同一份", 1},
        {url, 0, "  ", "插件索引里没有该包的 sha256，拒绝安装", 0},
        {"", 0, sv.packageSha, "插件包的下载地址为空", 0},
        {"ftp" + url.substr(5), 0, sv.packageSha, "插件包地址无效：只接受 http 或 https 地址", 0},
    };
    // The cases share one client, so the send counter is set back to zero before each download.
    // Otherwise a case would also count the sends of those before it.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.error);
        *c.sends = 0;
        auto r = c.client.download(soon(), k.url, k.size, k.sha);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), k.error);
        EXPECT_EQ(*c.sends, k.sends);
        EXPECT_TRUE(c.workFiles().empty()) << "no package file is left behind";
    }
}

// The index vouches for a package by its size and digest, so a package may lie on any host: it is
// taken from a mirror when it matches, and its own host's certificate is still checked.
TEST(PluginIndexDownload, PackagesComeFromAnyHostTheIndexNames) {
    REQUIRE_SERVERS();
    const auto& sv = servers();
    // If both servers had the same address, the download below would prove nothing about other
    // hosts.
    ASSERT_NE(sv.mirror, sv.base);
    Client c(sv.base + "/plugins/plugins.json");
    auto path = c.client.download(soon(), sv.mirror + "/plugins/files/x.zip", int64_t(sv.package.size()), sv.packageSha);
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(readFile(*path).value_or(""), sv.package);
    DeleteFileW(toWide(*path).c_str());

    // The mirror serves the index file in place of the package. A size of 0 switches off the size
    // check, so the digest alone has to catch the exchange.
    auto forged = c.client.download(soon(), sv.mirror + "/plugins/plugins.json", 0, sv.packageSha);
    ASSERT_FALSE(forged);
    EXPECT_EQ(forged.error().message(), "插件包校验失败（sha256 不一致），服务器上的包与索引不是同一份");
    // The digest given here is the right one, so the refusal comes from the connection itself. The
    // message must mention the certificate, which tells this failure apart from an unreachable
    // host.
    auto untrusted = c.client.download(soon(), sv.stranger + "/plugins/files/x.zip", 0, sv.packageSha);
    ASSERT_FALSE(untrusted);
    EXPECT_TRUE(untrusted.error().message().starts_with("下载插件包失败：") &&
                untrusted.error().message().find("证书") != std::string::npos)
        << untrusted.error().message();
    EXPECT_TRUE(c.workFiles().empty());
}

// What a killed run left in the work folder goes with the next download: downloads and stages
// older than the longest an operation takes. A younger one, and one still being written (held
// open), stay.
TEST(PluginIndexDownload, StaleWorkOfAKilledRunIsRemoved) {
    REQUIRE_SERVERS();
    const auto& sv = servers();
    Client c(sv.base + "/plugins/plugins.json");
    // Sets a file's or folder's last write time back by the given minutes. Opening a folder needs
    // FILE_FLAG_BACKUP_SEMANTICS. An assertion that fails in here leaves only the lambda, and the
    // test goes on with its failure recorded.
    auto age = [](const std::string& path, bool folder, std::chrono::minutes back) {
        UniqueFile h(CreateFileW(toWide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, folder ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr));
        ASSERT_TRUE(h) << path;
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
        // File times count steps of 100 nanoseconds, ten million to the second. Forty minutes are
        // 2400 seconds, so 24,000,000,000 steps are taken off.
        t.QuadPart -= uint64_t(std::chrono::duration_cast<std::chrono::seconds>(back).count()) * 10000000;
        const FILETIME then{t.LowPart, t.HighPart};
        ASSERT_TRUE(SetFileTime(h.get(), nullptr, nullptr, &then));
    };
    writeFileAtomic(c.work.file("plugin-killed.zip"), std::string(8 << 20, 'p'));
    // The stage holds a file in a subfolder, so removing it takes a recursive delete.
    createDirs(c.work.file("stage-killed\\bin"));
    writeFileAtomic(c.work.file("stage-killed\\bin\\tool.exe"), "half");
    writeFileAtomic(c.work.file("plugin-young.zip"), "y");
    writeFileAtomic(c.work.file("plugin-writing.zip"), "w");
    // The ages are set after all the content is written, since creating an entry in a folder
    // renews that folder's write time.
    age(c.work.file("plugin-killed.zip"), false, 40min);
    age(c.work.file("stage-killed"), true, 40min);
    age(c.work.file("plugin-young.zip"), false, 5min);
    age(c.work.file("plugin-writing.zip"), false, 40min);
    // This file is as old as the killed one, so only the open handle can save it. A share mode of
    // 0 keeps others from opening it for reading, writing or deletion, and the handle has to stay
    // open until the names are checked.
    UniqueFile writing(CreateFileW(toWide(c.work.file("plugin-writing.zip")).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writing);

    auto path = c.client.download(soon(), c.client.resolve("files/x.zip"), int64_t(sv.package.size()), sv.packageSha);
    ASSERT_TRUE(path) << path.error().message();
    DeleteFileW(toWide(*path).c_str());
    // The fresh package was deleted above, so exactly the two survivors may remain.
    EXPECT_EQ(namesIn(c.work.path()), (std::vector<std::string>{"plugin-writing.zip", "plugin-young.zip"}));
}

// A connection dropped in the middle of the body (the transport's failure after the first piece)
// is tried again; a third drop ends the download as an interruption, with nothing left behind.
TEST(PluginIndexDownload, DroppedConnectionsAreRetried) {
    REQUIRE_SERVERS();
    const auto& sv = servers();
    for (int drops : {2, 3}) {
        SCOPED_TRACE(drops);
        Client c(sv.base + "/plugins/plugins.json");
        // A second client is needed because the send function is fixed in the settings. The first
        // one only lends its scratch folder, its index address and its listing of leftovers, and
        // its own send counter is not used.
        PluginIndexSettings s;
        s.indexUrl = c.client.indexUrl();
        s.appVersion = "1.3.0";
        s.workDir = [dir = c.work.path()] { return dir; };
        s.retryStep = 1ms;
        auto attempts = std::make_shared<int>(0);
        s.send = [attempts, drops](const webshell::HttpsRequest& r, std::chrono::milliseconds l, const webshell::BodySink& k) {
            // With two drops, attempts 1 and 2 are broken and attempt 3 goes through. With three,
            // attempt 3 is broken as well and no fourth may follow, so both cases end at three
            // attempts.
            if (++*attempts > drops) return webshell::httpsSend(r, l, k);
            // The first piece reaches the client's real sink before the failure, so part of a
            // package has already been taken in. The next attempt must start over, or the size and
            // digest would not match.
            return webshell::httpsSend(r, l, [k](std::string_view piece, uint64_t got, uint64_t all) -> Status {
                if (auto st = k(piece, got, all); !st) return st;
                // The error carries the transport's tag, so the client sees a lost connection and
                // not a refusal by its own sink.
                return fail(Error("连接被重置", &webshell::errHttpsTransportTag));
            });
        };
        PluginIndexClient client(s);
        auto path = client.download(soon(), client.resolve("files/x.zip"), int64_t(sv.package.size()), sv.packageSha);
        EXPECT_EQ(*attempts, 3);
        if (drops == 2) {
            ASSERT_TRUE(path) << path.error().message();
            EXPECT_EQ(readFile(*path).value_or(""), sv.package);
            DeleteFileW(toWide(*path).c_str());
        } else {
            ASSERT_FALSE(path);
            EXPECT_EQ(path.error().message(), "下载插件包中断：连接被重置");
        }
        EXPECT_TRUE(c.workFiles().empty());
    }
}

TEST(PluginHits, TheReportCarriesOnlyTheInstallationIdAndTheEvents) {
    // The bodies are compared as text, so the order of the keys counts too: plugin_id stands
    // before kind, which alphabetical sorting would turn round.
    EXPECT_EQ(pluginHitBody("abc", {{"demo", "install"}, {"x", "update"}}),
              R"({"device_fp":"abc","events":[{"plugin_id":"demo","kind":"install"},{"plugin_id":"x","kind":"update"}]})");
    // One complete report is sent. Leaving out the report address, the installation id or the
    // events stops it, and so does a plain http address.
    struct Case {
        std::string hitUrl, device;
        std::vector<PluginHitEvent> events;
        int sends;
    } cases[] = {{"hit", "id", {{"a", "install"}}, 1},
                 {"", "id", {{"a", "install"}}, 0},
                 {"hit", "", {{"a", "install"}}, 0},
                 {"hit", "id", {}, 0},
                 {"http://127.0.0.1:9/hit", "id", {{"a", "install"}}, 0}};
    for (const auto& k : cases) {
        std::vector<webshell::HttpsRequest> seen;
        PluginIndexSettings s;
        s.indexUrl = "https://127.0.0.1:1/plugins/plugins.json";
        s.appVersion = "1.3.0";
        s.deviceId = [d = k.device] { return d; };
        // The send function notes the request and then fails. The count of 1 therefore also shows
        // that a refused report is not tried again.
        s.send = [&seen](const webshell::HttpsRequest& r, std::chrono::milliseconds, const webshell::BodySink&) -> Result<int> {
            seen.push_back(r);
            return fail("refused");
        };
        // The temporary client is gone at the end of this statement and the count is read right
        // after it, so the sending must be over by then.
        PluginIndexClient(s).reportHits(k.hitUrl, k.events);
        ASSERT_EQ(int(seen.size()), k.sends) << k.hitUrl << "/" << k.device;
        if (seen.empty()) continue;
        EXPECT_EQ(seen[0].method, "POST");
        // The address "hit" is resolved against the index address like a package's, so it lands
        // beside plugins.json.
        EXPECT_EQ(seen[0].url, "https://127.0.0.1:1/plugins/hit");
        EXPECT_EQ(seen[0].userAgent, "Tarvok/1.3.0");
        EXPECT_EQ(seen[0].body, pluginHitBody("id", k.events));
    }
    // The installation id is random, kept, and read back.
    ScratchDir d("devid");
    // The subfolder does not exist yet, so the first call has to create it along with the id file.
    // The second call on the same path must read that id, and another path gets a different one.
    const std::string a = pluginInstallationId(d.file("sub\\device-id"));
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(pluginInstallationId(d.file("sub\\device-id")), a);
    EXPECT_NE(pluginInstallationId(d.file("other")), a);
}

}  // namespace
