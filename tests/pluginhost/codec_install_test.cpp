// Fallback decoder packages of codec plug-ins against a real local HTTPS server (certificates from
// the test authority): a package brings the fixture decoder and the plug-in decodes at once, from a
// manifest whose download action names only its address as well as from one that also gives the
// package's size and digest; wrong sizes and digests, addresses the manifest does not name,
// untrusted certificates, hostile archives, error answers and network failures each leave the
// plug-in folder as it was.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <nlohmann/json.hpp>

#include <atomic>

#include "base/digest_windows.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "pluginhost/codec_service.h"
#include "plugins/plugin_folders.h"
#include "tests/plugins/plugin_test_support.h"
#include "tests/plugins/zip_builder.h"
#include "tests/support/local_https_server.h"
#include "tests/support/test_files.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace tarvok::test;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

class FakeClock final : public CodecClock {
public:
    std::chrono::system_clock::time_point now() override { return at; }
    std::chrono::system_clock::time_point at = std::chrono::system_clock::now();
};

std::string codecfixBytes() {
    auto r = readFile(joinPath(joinPath(exeDir(), "fixtures"), "codecfix.exe"));
    return r ? *r : std::string();
}

// The package's manifest: the plug-in "tvk" with the decoder it brings.
std::string packageManifest(const std::string& id) {
    return Json{{"id", id}, {"name", "TVK"}, {"type", "codec"}, {"cmd", "bin\\codecfix.exe"}, {"exts", {"tvki"}}}.dump();
}

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Every file below `dir`, by full path.
std::vector<std::string> filesUnder(const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& name : namesIn(dir)) {
        const std::string p = joinPath(dir, name);
        if (isDirectory(p)) {
            for (std::string& f : filesUnder(p)) out.push_back(std::move(f));
        } else {
            out.push_back(p);
        }
    }
    return out;
}

// The SHA-256 of the body that the server answers for a file of its folder "codec".
std::string servedSha(const std::string& www, const std::string& name) {
    const std::string answer = readText(joinPath(joinPath(www, "codec"), name));
    return *sha256Hex(answer.substr(answer.find("\r\n\r\n") + 4));
}

// A port on loopback nobody listens on.
int closedPort() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    closesocket(s);
    return ntohs(a.sin_port);
}

struct Servers {
    LocalHttpsServers https;
    std::string base, stranger, problem;
    std::string good;  // the good package's bytes

    void start() {
        https.start("codecsrv");
        base = https.serve("server");
        stranger = https.serve("stranger");
        problem = https.problem();
        if (!problem.empty()) return;
        const std::string www = joinPath(https.www(), "codec");
        createDirs(www);
        const std::string decoder = codecfixBytes();
        if (decoder.empty()) problem = "no fixture decoder";
        good = buildZip({{"plugin.json", packageManifest("TVK")}, {"bin/codecfix.exe", decoder}, {"bin/readme.txt", "new"}});
        for (const char* name : {"good.zip", "short.zip", "digest.zip"}) serveFile(joinPath(www, name), good);
        // A package with the decoder's files alone, under the name the plug-in's manifest gives.
        serveFile(joinPath(www, "decoder.zip"), buildZip({{"bin/old-decoder.exe", decoder}, {"bin/readme.txt", "new"}}));
        serveFile(joinPath(www, "escape.zip"),
                  buildZip({{"plugin.json", packageManifest("tvk")}, {"bin/readme.txt", "new"}, {"../../outside.txt", "x"}}));
        serveFile(joinPath(www, "other.zip"), buildZip({{"plugin.json", packageManifest("someone-else")}, {"bin/readme.txt", "new"}}));
        serveFile(joinPath(www, "noid.zip"), buildZip({{"plugin.json", R"({"name":"TVK","type":"codec"})"}, {"bin/readme.txt", "new"}}));
        serveFile(joinPath(www, "notzip.zip"), "this is not an archive");
        serveFile(joinPath(www, "empty.zip"), "");
        serveRaw(joinPath(www, "gone.zip"), "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        serveRaw(joinPath(www, "huge.zip"),
                 "HTTP/1.0 200 ok\r\nContent-Length: 209715200\r\nConnection: close\r\n\r\n" + std::string(256 << 10, 'x'));
    }
};
Servers& servers() {
    static Servers s;
    return s;
}
class Environment : public ::testing::Environment {
    void SetUp() override { servers().start(); }
    void TearDown() override { servers().https.stop(); }
};
const auto* const registered = ::testing::AddGlobalTestEnvironment(new Environment);

#define REQUIRE_SERVERS() \
    if (!servers().problem.empty()) GTEST_FAIL() << "package server: " << servers().problem

struct Action {
    std::string url, sha256;
    int64_t size = 0;
};

// A custom plug-in root holding the plug-in "tvk" for ".tvki" whose decoder is missing and whose
// failure rule offers the given downloads; the codec service over it with a clock that stands still.
struct Bench {
    ScratchDir scratch{"codecinst"};
    std::string root = scratch.file("plugins"), work = scratch.file("work"), dir;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<std::atomic<int>> sends = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<CodecService> svc;

    explicit Bench(const std::vector<Action>& downloads) {
        Json actions = Json::array();
        for (const Action& a : downloads) {
            Json x{{"label", "下载兜底解码器"}, {"type", "download"}, {"value", a.url}};
            if (!a.sha256.empty()) x["sha256"] = a.sha256;
            if (a.size) x["size"] = a.size;
            actions.push_back(x);
        }
        const Json manifest{{"id", "tvk"},
                            {"name", "TVK"},
                            {"type", "codec"},
                            {"cmd", "bin\\old-decoder.exe"},
                            {"exts", {"tvki"}},
                            {"onFail", {{{"match", "exe"}, {"kind", "need"}, {"message", "需要"}, {"actions", actions}}}}};
        dir = writePlugin(root, "a-tvk", manifest.dump());
        writeBytes(joinPath(dir, "bin\\readme.txt"), "old");
        CodecConfig c;
        c.folders = std::make_shared<PluginFolders>(foldersOf(scratch.file("builtin"), "custom"));
        c.clock = clock;
        c.cacheDir = scratch.file("thumbcache");
        c.workDir = work;
        c.mergeOps = defaultPluginMergeOps();
        c.mergeOps.workDir = work;
        c.send = [n = sends](const webshell::HttpsRequest& r, std::chrono::milliseconds l, const webshell::BodySink& k) {
            ++*n;
            return webshell::httpsSend(r, l, k);
        };
        svc = std::make_unique<CodecService>(c);
    }
    Json install(const std::string& url) { return Json::parse(svc->installPackage("  " + dir + " ", " " + url + " ")); }
    // Every file under the plug-in root with its content, and what is left in the work folder.
    std::map<std::string, std::string> tree() const {
        std::map<std::string, std::string> out;
        for (const std::string& f : filesUnder(root)) {
            if (f.find("error_logs") == std::string::npos) out[f] = readText(f);
        }
        return out;
    }
    std::vector<std::string> leftovers() const { return namesIn(work); }
    std::string log() const {
        std::string all;
        for (const std::string& f : filesUnder(joinPath(root, "error_logs"))) all += readText(f);
        return all;
    }
};

std::string tvki() { return "TVKI png 40 20 200 40 10\n"; }

TEST(CodecInstall, AGoodPackageInstallsAndTheNextDiagnosisDecodes) {
    REQUIRE_SERVERS();
    const std::string url = servers().base + "/codec/good.zip";
    Bench b({{url, upper(*sha256Hex(servers().good)), int64_t(servers().good.size())}});
    const std::string pic = b.scratch.file("pic.tvki");
    writeBytes(pic, tvki());

    // Before: the decoder is missing; the route table is filled and stays younger than 3 s.
    Json d = Json::parse(b.svc->diagnose(pic, b.root));
    EXPECT_EQ(d["kind"], "no-exe");
    EXPECT_EQ(b.svc->image(pic, b.root), "");

    Json r = b.install(url);
    EXPECT_EQ(r, Json::parse(R"({"ok":true,"msg":"解码器兜底安装完成"})"));
    EXPECT_EQ(readText(joinPath(b.dir, "bin\\readme.txt")), "new") << "files of the same name are replaced";
    EXPECT_EQ(readText(joinPath(b.dir, "plugin.json")), packageManifest("TVK"));
    EXPECT_TRUE(b.leftovers().empty()) << "no package file or stage is left";

    // The package's manifest names another decoder: it counts at once, without waiting for the
    // table to age, and the successful diagnosis lifts the remembered failure.
    d = Json::parse(b.svc->diagnose(pic, b.root));
    EXPECT_EQ(d["ok"], true) << d.dump();
    EXPECT_EQ(d["message"], "解码成功（可能刚装好解码器）");
    const std::string other = b.scratch.file("other.tvki");
    writeBytes(other, tvki());
    EXPECT_TRUE(b.svc->image(other, b.root).starts_with("data:image/png;base64,"));
    EXPECT_TRUE(b.svc->thumb(pic, b.root).starts_with("data:image/jpeg;base64,"));
}

// The download action as plug-ins write it: a label, the type and the address, nothing more.
TEST(CodecInstall, AnActionWithOnlyItsAddressInstallsThePackage) {
    REQUIRE_SERVERS();
    const std::string url = servers().base + "/codec/decoder.zip";
    Bench b({{url}});
    const std::string manifest = readText(joinPath(b.dir, "plugin.json"));
    const std::string pic = b.scratch.file("pic.tvki");
    writeBytes(pic, tvki());
    EXPECT_EQ(Json::parse(b.svc->diagnose(pic, b.root))["kind"], "no-exe");

    Json r = b.install(url);
    EXPECT_EQ(r, Json::parse(R"({"ok":true,"msg":"解码器兜底安装完成"})"));
    EXPECT_EQ(*b.sends, 1);
    EXPECT_TRUE(readText(joinPath(b.dir, "bin\\old-decoder.exe")) == codecfixBytes()) << "the package's decoder";
    EXPECT_EQ(readText(joinPath(b.dir, "bin\\readme.txt")), "new");
    EXPECT_EQ(readText(joinPath(b.dir, "plugin.json")), manifest) << "a package without a manifest keeps the plug-in's";
    EXPECT_TRUE(b.leftovers().empty());
    Json d = Json::parse(b.svc->diagnose(pic, b.root));
    EXPECT_EQ(d["ok"], true) << d.dump();
    EXPECT_TRUE(b.svc->image(pic, b.root).starts_with("data:image/png;base64,"));
}

TEST(CodecInstall, FailuresReportTheirTextAndLeaveThePluginAsItWas) {
    REQUIRE_SERVERS();
    const std::string& base = servers().base;
    const std::string sha = *sha256Hex(servers().good);
    const int64_t size = int64_t(servers().good.size());
    const std::string dead = "https://127.0.0.1:" + std::to_string(closedPort()) + "/codec/good.zip";
    auto any = [](const std::string& u) { return Action{u}; };
    Bench b({{base + "/codec/short.zip", sha, size + 10},
             {base + "/codec/digest.zip", std::string(64, 'c'), size},
             {base + "/codec/escape.zip", servedSha(servers().https.www(), "escape.zip")},
             any(base + "/codec/gone.zip"),
             any(base + "/codec/empty.zip"),
             any(base + "/codec/huge.zip"),
             any(dead),
             any(servers().stranger + "/codec/good.zip"),
             any("http://127.0.0.1/codec/good.zip"),
             any("ftp://127.0.0.1/codec/good.zip")});
    const auto before = b.tree();
    struct Case {
        std::string url, msg;
        bool sent;
    } cases[] = {
        {base + "/codec/short.zip",
         "安装包与插件清单不一致（期望 " + std::to_string(size + 10) + " 字节，实得 " + std::to_string(size) + "），发布侧的包没传全", true},
        {base + "/codec/digest.zip", "安装包校验失败（sha256 不一致），服务器上的包与插件清单不是同一份", true},
        {base + "/codec/escape.zip", "解压安装失败：插件包含越界路径：../../outside.txt", true},
        {base + "/codec/gone.zip", "下载失败：HTTP 404（安装包可能尚未上传到更新源）", true},
        {base + "/codec/empty.zip", "下载内容为空（安装包可能尚未上传到更新源）", true},
        {base + "/codec/huge.zip", "安装包体积过大，已中止", true},
        {dead, "下载失败（检查网络/更新源可达性）：", true},
        {servers().stranger + "/codec/good.zip", "下载失败（检查网络/更新源可达性）：", true},
        {base + "/codec/unlisted.zip", "插件清单里没有这个下载地址：" + base + "/codec/unlisted.zip", false},
        {"http://127.0.0.1/codec/good.zip", "非法下载地址：http://127.0.0.1/codec/good.zip", false},
        {"FTP://127.0.0.1/codec/good.zip", "非法下载地址：FTP://127.0.0.1/codec/good.zip", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const int sends = *b.sends;
        Json r = b.install(c.url);
        EXPECT_EQ(r["ok"], false);
        EXPECT_TRUE(r["msg"].get<std::string>().starts_with(c.msg)) << r["msg"];
        EXPECT_EQ(*b.sends - sends, c.sent ? 1 : 0);
        EXPECT_EQ(b.tree(), before);
        EXPECT_TRUE(b.leftovers().empty());
        EXPECT_NE(b.log().find("] install\npath: " + c.url + "\n"), std::string::npos);
    }
    EXPECT_FALSE(pathExists(joinPath(parentDir(b.root), "outside.txt")));

    // Arguments and the target folder are checked before anything else.
    EXPECT_EQ(Json::parse(b.svc->installPackage(" ", base + "/codec/good.zip"))["msg"], "参数为空");
    EXPECT_EQ(Json::parse(b.svc->installPackage(b.dir, "  "))["msg"], "参数为空");
    const std::string bare = b.scratch.file("bare");
    createDirs(bare);
    EXPECT_EQ(Json::parse(b.svc->installPackage(bare, base + "/codec/good.zip"))["msg"],
              "目标不是插件目录（缺 plugin.json）：" + bare);
}

// Packages whose own manifest is wrong are refused after unpacking, before the merge.
TEST(CodecInstall, APackageMustBeThePluginsOwn) {
    REQUIRE_SERVERS();
    auto shaOf = [](const char* name) { return servedSha(servers().https.www(), name); };
    const std::string& base = servers().base;
    Bench b({{base + "/codec/other.zip", shaOf("other.zip")},
             {base + "/codec/noid.zip"},
             {base + "/codec/notzip.zip", shaOf("notzip.zip")}});
    const auto before = b.tree();
    struct Case {
        const char* file;
        std::string msg;
    } cases[] = {
        {"other.zip", "解压安装失败：安装包不属于该插件（包 id=someone-else，插件 id=tvk）"},
        {"noid.zip", "解压安装失败：插件包无效：plugin.json 缺少 id"},
        {"notzip.zip", "解压安装失败：插件包不是有效的 zip："},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Json r = b.install(base + "/codec/" + c.file);
        EXPECT_EQ(r["ok"], false);
        EXPECT_TRUE(r["msg"].get<std::string>().starts_with(c.msg)) << r["msg"];
        EXPECT_EQ(b.tree(), before);
        EXPECT_TRUE(b.leftovers().empty());
    }
}

}  // namespace
