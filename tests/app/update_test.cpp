// Self-update against a real local update server: certificates made by openssl on the host, the
// test authority put into the prefix's trusted roots, and loopback HTTPS servers (one with a
// certificate from that authority, one from an authority nobody trusts) serving manifests and a
// package. The update helper runs as the real program and swaps files on disk.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>

#include <memory>

#include "app/build_info.h"
#include "app/file_service.h"
#include "app/update_helper.h"
#include "app/update_service.h"
#include "app/update_support.h"
#include "base/digest_windows.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "tests/fixtures/argdump/argdump_capture.h"
#include "tests/support/local_https_server.h"
#include "tests/support/raw_http.h"
#include "tests/support/trusted_roots.h"
#include "tests/support/test_support.h"
#include "webshell/page_surface.h"

using namespace tarvok;
using namespace tarvok::test;
using Json = nlohmann::json;

namespace {

// A failed write ends this helper, not the test that called it: the ASSERT returns from put, marks
// the test as failed and lets the caller run on.
void put(const std::string& path, std::string_view bytes) { ASSERT_TRUE(writeFileAtomic(path, bytes)) << path; }
// Gives a marker text for an unreadable file, so a comparison fails with something to read, and a
// failure message can include the helper's log even when there is none.
std::string get(const std::string& path) {
    auto r = readFile(path);
    return r ? *r : std::string("<missing>");
}

// The servers and their files, shared by every test of this program.
struct UpdateServers {
    LocalHttpsServers https;
    std::string www;
    std::string trustedBase, strangerBase;
    std::string package;  // the package's bytes
    std::string packageSha;
    std::string problem;  // why the servers are not there

    // The web folder and both addresses come from the started servers, so https.start has to be
    // first. On a problem it returns before writing files, which leaves the package empty and the
    // reason in `problem` for REQUIRE_SERVERS.
    void start() {
        https.start("updsrv");
        www = https.www();
        trustedBase = https.serve("server");
        strangerBase = https.serve("stranger");
        problem = https.problem();
        if (!problem.empty()) return;
        // A package of 300 KB, so that the download reports progress more than once.
        for (int i = 0; package.size() < 300 * 1024; ++i) package += "tarvok-package-" + std::to_string(i * 7919) + "\n";
        // Taken from the finished bytes. Size and digest in the manifests come from the same
        // string, so a change to the package text needs no other edit.
        packageSha = *sha256Hex(package);
        serveFile(joinPath(www, "Tarvok-1.4.0.exe"), package);
        // The address is a bare file name, so the service has to resolve it against the manifest's
        // own address to reach the package.
        const Json artefact = {{"platform", "windows-x64"}, {"url", "Tarvok-1.4.0.exe"}, {"size", package.size()},
                               {"sha256", packageSha}};
        // The Linux entry comes first and is useless on purpose: a check that took the first
        // artifact instead of matching the platform would get the address "nope" and a size of 1.
        // The security mark has capitals and a trailing blank to test the lenient reading.
        auto manifest = [&](const std::string& version, Json art) {
            return Json{{"version", version},
                        {"notes", "修复若干问题"},
                        {"publishedAt", "2026-11-28T16:52:00Z"},
                        {"metadata", {{"security", "TRUE "}}},
                        {"artifacts", Json::array({{{"platform", "linux-x64"}, {"url", "nope"}, {"size", 1}, {"sha256", std::string(64, '0')}}, art})}}
                .dump();
        };
        serveFile(joinPath(www, "newer.json"), manifest("1.4.0", artefact));
        serveFile(joinPath(www, "same.json"), manifest("1.3.0", artefact));
        serveFile(joinPath(www, "older.json"), manifest("1.2.9", artefact));
        // The wrong digest still has 64 hex digits, so the manifest passes the check and the
        // refusal has to come from comparing the downloaded bytes.
        Json bad = artefact;
        bad["sha256"] = std::string(64, 'a');
        serveFile(joinPath(www, "baddigest.json"), manifest("1.4.0", bad));
        Json plain = artefact;
        plain["url"] = "http://127.0.0.1:1/Tarvok-1.4.0.exe";
        serveFile(joinPath(www, "plainhttp.json"), manifest("1.4.0", plain));
    }

    void stop() { https.stop(); }
};

// Built on the first call, so the environment and the tests reach the same object without
// depending on the order of static initialisation.
UpdateServers& servers() {
    static UpdateServers s;
    return s;
}

// googletest runs SetUp once before the first test and TearDown after the last, so the
// certificates and servers are made once for the whole program.
class ServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override { servers().start(); }
    void TearDown() override { servers().stop(); }
};
// The variable exists to make the call happen during static initialisation, before the tests run.
// googletest takes ownership of the environment, so nothing here deletes it.
const auto* const registered = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

struct Recorded {
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    int verifying = 0;
};

// A service like the program's, pointed at one manifest of the test servers.
struct Service {
    // Declared first and so destroyed last: the service is gone before the scratch folder that its
    // two paths lie in.
    std::unique_ptr<ScratchDir> scratch = std::make_unique<ScratchDir>("upd");
    std::shared_ptr<Recorded> seen = std::make_shared<Recorded>();
    std::unique_ptr<UpdateService> service;
    std::string staging, updateFolder;

    explicit Service(const std::string& manifestUrl) {
        staging = scratch->file("staging");
        updateFolder = scratch->file("cache-update");
        // The staging folder is made here; nothing here makes the update folder, which
        // relocateUpdatePayload later moves the package into.
        CreateDirectoryW(toWide(staging).c_str(), nullptr);
        // The callbacks hold their own share of the record instead of `this`, so it lives as long
        // as they do.
        auto rec = seen;
        // The running version is fixed at 1.3.0, the value that the newer, same and older
        // manifests are built around.
        service = std::make_unique<UpdateService>(UpdateSettings{
            "1.3.0", manifestUrl, [] { return true; },
            webshell::UpdaterEvents{[rec](uint64_t w, uint64_t t) { rec->progress.emplace_back(w, t); },
                                    [rec] { ++rec->verifying; }},
            staging, updateFolder});
    }
};

// This has to be a macro: GTEST_FAIL returns from the function it stands in, which must be the
// test itself. Without servers a test fails with the reason instead of being skipped. The do/while
// makes it one statement that takes a semicolon.
#define REQUIRE_SERVERS()                                               \
    do {                                                                \
        if (!servers().problem.empty()) {                               \
            GTEST_FAIL() << "update servers: " << servers().problem;    \
        }                                                               \
    } while (0)


}  // namespace

TEST(UpdateCheck, ComparesTheManifestVersionWithTheRunningOne) {
    REQUIRE_SERVERS();
    struct Case {
        const char* manifest;
        bool available;
    } cases[] = {{"newer.json", true}, {"same.json", false}, {"older.json", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        // A new service for each manifest, so no result of an earlier check can carry over.
        Service s(servers().trustedBase + "/" + c.manifest);
        auto info = s.service->check();
        ASSERT_TRUE(info) << info.error().message();
        EXPECT_EQ((*info)["available"], c.available);
        EXPECT_EQ((*info)["current"], "1.3.0");
        if (c.available) {
            EXPECT_EQ((*info)["version"], "1.4.0");
            EXPECT_EQ((*info)["notes"], "修复若干问题");
            EXPECT_EQ((*info)["size"], servers().package.size());
            EXPECT_EQ((*info)["security"], true);
            // The manifest gives UTC and the page gets local time. The expected text goes through
            // localMinuteText too, so the test doesn't depend on the time zone of the machine.
            EXPECT_EQ((*info)["publishedAt"], localMinuteText(1795884720));  // 2026-11-28 16:52 UTC
            // Ten characters of date, one separator and five of hours and minutes make 16; seconds
            // would make it longer.
            EXPECT_EQ(std::string((*info)["publishedAt"]).size(), 16u);
        } else {
            // With no newer version the details stay blank, even though these manifests carry the
            // same security mark as the newer one.
            EXPECT_EQ((*info)["version"], "");
            EXPECT_EQ((*info)["security"], false);
        }
    }
}

// The test server answers a file it lacks in full (a length the client can stop at), and serves each
// connection on its own: a client that connected and sent nothing holds up no other request. Before,
// a missing manifest cost the check its whole time limit, and every request behind it waited.
TEST(UpdateCheck, AMissingManifestIsA404AndAnIdleConnectionHoldsUpNoOtherCheck) {
    REQUIRE_SERVERS();
    // start() writes no file of this name.
    Service missing(servers().trustedBase + "/latest.json");
    auto m = missing.service->check();
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), "检查更新失败：读取更新清单失败：服务器返回 HTTP 404");

    // The last colon is the one before the port, as the scheme has a colon of its own. The base
    // address has no path after the port, so the rest is the number.
    const int port = std::stoi(servers().trustedBase.substr(servers().trustedBase.rfind(':') + 1));
    SOCKET idle = connectLoopback(port);
    ASSERT_NE(idle, INVALID_SOCKET);
    Service s(servers().trustedBase + "/newer.json");
    auto info = s.service->check();
    // Closed after the check, so the connection is idle throughout it, and before the assertions,
    // so a failing one doesn't leak the socket.
    closesocket(idle);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ((*info)["version"], "1.4.0");
}

// Text counts as a mark when it says "true" in either case with blanks around it ignored, and so
// do the number 1 and a real true. "yes", 0 and a missing key don't.
TEST(UpdateCheck, SecurityMarkAndVersionOrder) {
    struct Case {
        Json metadata;
        bool security;
    } cases[] = {{{{"security", "TRUE "}}, true}, {{{"security", 1}}, true},   {{{"security", true}}, true},
                 {{{"security", "yes"}}, false},  {{{"security", 0}}, false},  {Json::object(), false},
                 {{{"security", false}}, false}};
    for (const auto& c : cases) EXPECT_EQ(isSecurityRelease(c.metadata), c.security) << c.metadata.dump();
    // Parts compare as numbers: 10 is more than 9, although "1.10.0" sorts before "1.9.9" as text.
    // In the next line a leading "v" is ignored and a missing third part counts as 0.
    EXPECT_GT(webshell::compareVersions("1.10.0", "1.9.9"), 0);
    EXPECT_EQ(webshell::compareVersions("v1.3", "1.3.0"), 0);
    EXPECT_LT(webshell::compareVersions("1.3.0", "1.3.1"), 0);
}

TEST(UpdateCheck, RefusesAServerWhoseCertificateIsNotFromATrustedAuthority) {
    REQUIRE_SERVERS();
    // The manifest is the same newer.json that the trusted server offers, so the certificate is
    // what makes the difference.
    Service s(servers().strangerBase + "/newer.json");
    auto info = s.service->check();
    ASSERT_FALSE(info) << "the stranger's certificate was accepted";
    const std::string& m = info.error().message();
    EXPECT_TRUE(m.starts_with("检查更新失败：")) << m;
    EXPECT_TRUE(m.find("证书") != std::string::npos || m.find("安全连接失败") != std::string::npos) << m;
    // Nothing was found, so nothing can be downloaded from it.
    auto d = s.service->download();
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message(), "还没有可下载的版本，请先点「检查更新」");
}

// Needs no servers: both sources are turned down for their address, before a connection matters.
TEST(UpdateCheck, ASourceThatIsNotHttpsOrMissingTurnsTheFeatureOff) {
    Service plain("http://127.0.0.1:1/latest.json");
    auto p = plain.service->check();
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().message().starts_with("更新源地址无效：")) << p.error().message();

    Service none("");
    auto c = none.service->check();
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message(), "未配置更新源（构建时未注入 updateBaseURL）");
    // Both calls run before the loop body, as the list is built first. They must give the same
    // text as check().
    for (const Status& s : {none.service->download(), none.service->apply()}) {
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message(), "未配置更新源（构建时未注入 updateBaseURL）");
    }
}

TEST(UpdateDownload, DownloadsWithProgressVerifiesAndMovesThePackageIntoTheUpdateFolder) {
    REQUIRE_SERVERS();
    Service s(servers().trustedBase + "/newer.json");
    // download() works on what the last successful check found, so it refuses before there was
    // one.
    auto before = s.service->download();
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().message(), "还没有可下载的版本，请先点「检查更新」");

    ASSERT_TRUE(s.service->check());
    auto d = s.service->download();
    ASSERT_TRUE(d) << d.error().message();
    const uint64_t size = servers().package.size();
    ASSERT_GE(s.seen->progress.size(), 2u);
    // Strictly rising: a report that repeats the previous byte count would fail here.
    for (size_t i = 1; i < s.seen->progress.size(); ++i) EXPECT_GT(s.seen->progress[i].first, s.seen->progress[i - 1].first);
    EXPECT_EQ(s.seen->progress.back(), std::make_pair(size, size));
    EXPECT_EQ(s.seen->verifying, 1);

    const std::string staged = s.service->updater()->stagedPath();
    // The package lies one level down, in a folder of its own with the staging prefix: staging,
    // then the prefixed folder, then the file. Hence the two parentDir steps below.
    EXPECT_TRUE(baseName(parentDir(staged)).starts_with(webshell::kUpdateStagingPrefix)) << staged;
    EXPECT_EQ(parentDir(parentDir(staged)), s.staging);
    EXPECT_EQ(get(staged), servers().package);

    // Moves the package and also clears away its prefixed folder, which is why the staging folder
    // has to be empty afterwards.
    const std::string moved = s.service->relocateUpdatePayload(staged);
    EXPECT_EQ(moved, joinPath(s.updateFolder, "Tarvok-1.4.0.exe"));
    EXPECT_EQ(get(moved), servers().package);
    EXPECT_FALSE(exists(staged));
    EXPECT_TRUE(namesIn(s.staging).empty()) << "the staging folder was left behind";
}

TEST(UpdateDownload, APackageThatDoesNotMatchItsDigestOrIsNotHttpsIsNotStaged) {
    REQUIRE_SERVERS();
    {
        Service s(servers().trustedBase + "/baddigest.json");
        // The check succeeds because a digest can't be judged until the bytes are there.
        // Verification then starts once, fails and has to remove the file.
        ASSERT_TRUE(s.service->check());
        auto d = s.service->download();
        ASSERT_FALSE(d);
        EXPECT_TRUE(d.error().message().starts_with("下载更新失败：")) << d.error().message();
        EXPECT_NE(d.error().message().find("SHA-256"), std::string::npos) << d.error().message();
        EXPECT_EQ(s.seen->verifying, 1);
        EXPECT_TRUE(s.service->updater()->stagedPath().empty());
        EXPECT_TRUE(namesIn(s.staging).empty()) << "a refused package was left in the staging folder";
    }
    {
        // Here the package address itself is refused, so it fails in the check and no download is
        // tried.
        Service s(servers().trustedBase + "/plainhttp.json");
        auto c = s.service->check();
        ASSERT_FALSE(c);
        EXPECT_NE(c.error().message().find("https"), std::string::npos) << c.error().message();
    }
}

TEST(VersionInfo, ReportsEveryKeyAndTheBuildWithoutServerCannotUpdate) {
    webshell::MethodTable t = makeFileServiceTable();
    bindUpdateMethods(t, makeProgramUpdates(AppShell(), emitterOf([](const std::string&, const nlohmann::json&) {}),
                                            builtUpdateServer()));
    auto r = (*t.byId(t.idOf("GetVersionInfo")))(Json::array());
    ASSERT_TRUE(r);
    for (const char* key : {"version", "buildStamp", "updateSource", "canUpdate", "exePath", "dirWritable",
                            "pluginUpdateSource", "canUpdatePlugins"})
        EXPECT_TRUE(r->contains(key)) << key;
    EXPECT_EQ((*r)["version"], "1.3.0");
    // Written as a relation, so it holds for a build with an update server and for one without.
    EXPECT_EQ((*r)["canUpdate"], !std::string((*r)["updateSource"]).empty());
    EXPECT_EQ((*r)["exePath"], cleanPath(exePath()));
    EXPECT_EQ((*r)["dirWritable"], true);

    ScratchDir d("wtest");
    EXPECT_TRUE(exeDirWritable(d.path()));
    EXPECT_TRUE(namesIn(d.path()).empty()) << "the probe file was left behind";
    LockedFolder locked(d.path());
    // The lock may not take effect in the environment of the test; then there is nothing to
    // expect.
    if (locked.locked()) {
        EXPECT_FALSE(exeDirWritable(d.path()));
    }
    EXPECT_FALSE(exeDirWritable(d.file("missing")));
}

TEST(UpdUnhexArg, DecodesAndRefuses) {
    // A path with a drive, backslashes and Chinese characters has to survive the round trip.
    // Below, "abc" fails for its odd length and "zz" for its digits.
    EXPECT_EQ(*updUnhexArg(updHexArg("C:\\程序\\Tarvok.exe")), "C:\\程序\\Tarvok.exe");
    EXPECT_EQ(updUnhexArg("").error().message(), "空参数");
    EXPECT_FALSE(updUnhexArg("abc"));
    EXPECT_FALSE(updUnhexArg("zz"));
}

// ---- the helper, run as the real program ---------------------------------------------------

namespace {

// The paths are built from `dir`, so it has to stay the first member. Neither file exists yet;
// each test writes those it needs.
struct HelperCase {
    ScratchDir dir{"helper"};
    std::string target = dir.file("App.exe");
    std::string package = dir.file("Tarvok-1.4.0.exe");
    std::string oldBytes = "the old program";

    // The limit of 120000 ms has to stay above the minute that the helper waits for a running
    // parent, or that test would end in a timeout instead of exit code 12.
    ProcessResult run(const std::string& sha, unsigned long parent = 0, const std::vector<std::string>& env = {}) {
        return runTarvok({"--apply-update", updHexArg(package), updHexArg(target), std::to_string(parent), sha}, 120000,
                         env);
    }
};

}  // namespace

TEST(UpdateHelper, RefusesMissingAndInvalidArguments) {
    HelperCase h;
    auto few = runTarvok({"--apply-update", updHexArg(h.package), updHexArg(h.target), "0"});
    EXPECT_EQ(few.exitCode, 2u);
    EXPECT_NE(few.err.find("--apply-update 需要 4 个参数"), std::string::npos) << few.err;
    // Each case spoils one argument and keeps the other three valid: digits that aren't hex, an
    // empty target, a negative parent, a digest that is too short.
    struct Case {
        std::vector<std::string> args;
    } cases[] = {{{"zz", updHexArg(h.target), "0", std::string(64, 'a')}},
                 {{updHexArg(h.package), "", "0", std::string(64, 'a')}},
                 {{updHexArg(h.package), updHexArg(h.target), "-1", std::string(64, 'a')}},
                 {{updHexArg(h.package), updHexArg(h.target), "0", "abc"}}};
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--apply-update"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = runTarvok(args);
        EXPECT_EQ(r.exitCode, 2u) << r.err;
        EXPECT_NE(r.err.find("--apply-update 参数非法: "), std::string::npos) << r.err;
    }
}

TEST(UpdateHelper, MissingFilesAndABadDigestChangeNothing) {
    HelperCase h;
    const std::string newBytes = "the new program";
    const std::string sha = *sha256Hex(newBytes);
    // The steps follow the helper's order of checks. With both files missing it reports the target
    // (11), with the target there the package (10), and with both there the digest (16).
    EXPECT_EQ(h.run(sha).exitCode, 11u) << "no target";
    put(h.target, h.oldBytes);
    EXPECT_EQ(h.run(sha).exitCode, 10u) << "no package";
    put(h.package, newBytes);
    EXPECT_EQ(h.run(*sha256Hex("something else")).exitCode, 16u) << "digest differs";
    EXPECT_EQ(get(h.target), h.oldBytes);
    EXPECT_FALSE(exists(h.target + ".bak"));
    EXPECT_FALSE(exists(h.target + ".update-new"));
    EXPECT_EQ(get(h.package), newBytes);
}

TEST(UpdateHelper, SwapsInTheVerifiedPackageKeepsTheOldOneAndStartsTheNewVersion) {
    HelperCase h;
    // The package has to be a program that really runs, because the helper starts it after the
    // swap.
    auto dummy = readFile(argdumpGuiExe());
    ASSERT_TRUE(dummy);
    put(h.target, h.oldBytes);
    put(h.package, *dummy);
    // Set up before the helper runs, so that the start of the new version is caught.
    ArgdumpCapture capture(h.dir.path());
    auto r = h.run(*sha256Hex(*dummy));
    EXPECT_EQ(r.exitCode, 0u) << r.err << get(updateLogPath());
    EXPECT_EQ(get(h.target), *dummy);
    EXPECT_EQ(get(h.target + ".bak"), h.oldBytes);
    EXPECT_FALSE(exists(h.package)) << "the package is still in the update folder";
    EXPECT_FALSE(exists(h.target + ".update-new"));
    ASSERT_TRUE(capture.wait()) << "the new version did not start";
    // The name shows that the program was started from the target path and not from the package.
    EXPECT_EQ(baseName(capture.record().exe), "App.exe");
}

TEST(UpdateHelper, ATargetLockedThroughEveryAttemptExitsWith13AndStaysInPlace) {
    HelperCase h;
    put(h.target, h.oldBytes);
    put(h.package, "the new program");
    // Sharing is for reading alone: the helper can still open the target to read, but can't
    // rename, delete or overwrite it. The handle stays open for the whole run, so a retry meets
    // the same lock.
    HANDLE held = CreateFileW(toWide(h.target).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto r = h.run(*sha256Hex("the new program"));
    CloseHandle(held);
    EXPECT_EQ(r.exitCode, 13u) << get(updateLogPath());
    EXPECT_EQ(get(h.target), h.oldBytes);
    EXPECT_FALSE(exists(h.target + ".bak"));
    EXPECT_FALSE(exists(h.target + ".update-new"));
}

TEST(UpdateHelper, AParentThatKeepsRunningForAMinuteExitsWith12) {
    HelperCase h;
    put(h.target, h.oldBytes);
    put(h.package, "the new program");
    // This test program is the parent that doesn't end.
    auto r = h.run(*sha256Hex("the new program"), GetCurrentProcessId());
    EXPECT_EQ(r.exitCode, 12u) << get(updateLogPath());
    EXPECT_EQ(get(h.target), h.oldBytes);
    EXPECT_FALSE(exists(h.target + ".bak"));
}
