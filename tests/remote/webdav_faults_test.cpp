// WebDAV transfers through the tests' fault proxy in front of apache2: busy answers are retried,
// a connection dropped in the middle of a transfer leaves no half-written file on either side,
// a slow answer is waited for piece by piece while a stalled one fails, and a cancel stops a
// transfer in its middle. HTTPS against the test authority that the prefix trusts, and against
// one it does not.
#include <gtest/gtest.h>

#include <thread>

#include "base/text.h"
#include "fs/copymove_jobs.h"
#include "fs/pendingask.h"
#include "fs/fileop_state.h"
#include "fs/file_service.h"
#include "fs/textfile.h"
#include "tests/remote/fault_proxy.h"
#include "tests/remote/webdav_files_fixture.h"
#include "tests/support/host_script.h"
#include "webshell/page_surface.h"

using namespace tarvok;
using namespace tarvok::test;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

class WebDavFaults : public WebDavFilesTest {
protected:
    void SetUp() override {
        WebDavFilesTest::SetUp();
        proxy_ = std::make_unique<FaultProxy>(server().port);
        via_ = addServer(proxy_->base() + "/open/" + folder_ + "/");
    }
    std::string viaPath(const std::string& rel) const { return "webdav://" + via_ + "/" + rel; }
    // Waits until the served folder holds exactly `names` (the server tidies up after a broken request).
    bool serverFolderBecomes(const std::vector<std::string>& names) {
        for (int i = 0; i < 400; ++i) {
            if (namesIn(disk("")) == names) return true;
            std::this_thread::sleep_for(25ms);
        }
        return false;
    }
    std::unique_ptr<FaultProxy> proxy_;
    std::string via_;
};

class WebDavSlowAnswers : public WebDavFaults {
protected:
    WebDavSlowAnswers() { options_.progressLimit = 1500ms; }
};

}  // namespace

TEST_F(WebDavFaults, BusyAnswersAreRetriedWithGrowingWaits) {
    serverFile("a.txt", "A");
    proxy_->setRule({.method = "PROPFIND", .busy = 3});
    auto list = ListDir(viaPath(""));
    ASSERT_TRUE(list) << list.error().message();
    EXPECT_EQ(list->size(), 1u);
    EXPECT_EQ(proxy_->busyAnswered(), 3);
    EXPECT_EQ(pause_->waits(), (std::vector<int>{1, 2, 4}));

    makeFile(local_->file("up.txt"), "UP");
    proxy_->setRule({.method = "PUT", .busy = 5});
    auto up = CopyItems({local_->file("up.txt")}, viaPath(""));
    ASSERT_TRUE(up);
    EXPECT_EQ(done(*up)["done"], 1);
    EXPECT_EQ(readText(disk("up.txt")), "UP");
    EXPECT_EQ(pause_->waits(), (std::vector<int>{1, 2, 4, 1, 2, 4, 8, 15}));
}

TEST_F(WebDavFaults, ADroppedConnectionLeavesNoHalfWrittenFileOnEitherSide) {
    const std::string big = patternBytes(2 * 1024 * 1024 + 5);
    serverFile("big.bin", big);
    makeDir(local_->file("dst"));

    // Down: the answer breaks off; nothing of it is left under any name.
    proxy_->setRule({.method = "GET", .dropAnswerAfter = 300000});
    auto down = CopyItems({viaPath("big.bin")}, local_->file("dst"));
    json d = done(*down);
    EXPECT_EQ(d["failed"], 1) << d;
    EXPECT_NE(d["message"].get<std::string>().find("中断"), std::string::npos) << d;
    EXPECT_TRUE(namesIn(local_->file("dst")).empty());
    EXPECT_EQ(proxy_->dropped(), 1);
    // Opening through the cache: the same.
    proxy_->setRule({.method = "GET", .dropAnswerAfter = 100000});
    EXPECT_FALSE(owner_->openItem(viaPath("big.bin")));
    EXPECT_TRUE(opened_.empty());
    EXPECT_TRUE(namesIn(config_->file("cache\\" + via_)).empty());

    // Up: the request body breaks off; the server keeps nothing of it.
    makeFile(local_->file("up.bin"), big);
    proxy_->setRule({.method = "PUT", .dropRequestAfter = 500000});
    auto up = CopyItems({local_->file("up.bin")}, viaPath(""));
    d = done(*up);
    EXPECT_EQ(d["failed"], 1) << d;
    EXPECT_TRUE(serverFolderBecomes({"big.bin"})) << ::testing::PrintToString(namesIn(disk("")));
    EXPECT_TRUE(readText(disk("big.bin")) == big);
    EXPECT_TRUE(exists(local_->file("up.bin")));

    // A replacement that breaks off leaves the file it was to replace as it was, on both sides.
    makeFile(local_->file("dst\\big.bin"), "local");
    proxy_->setRule({.method = "GET", .dropAnswerAfter = 200000});
    size_t mark = events_->mark();
    auto again = CopyItems({viaPath("big.bin")}, local_->file("dst"));
    json q = events_->waitFor("fileOpConflict", mark);
    ASSERT_FALSE(q.is_null());
    ASSERT_TRUE(AnswerFileConflict(*again, "replace", false));
    EXPECT_EQ(done(*again)["failed"], 1);
    EXPECT_EQ(readText(local_->file("dst\\big.bin")), "local");
    EXPECT_EQ(namesIn(local_->file("dst")), std::vector<std::string>{"big.bin"});
    makeFile(local_->file("big.bin"), "short");
    proxy_->setRule({.method = "PUT", .dropRequestAfter = 2});
    mark = events_->mark();
    auto over = CopyItems({local_->file("big.bin")}, viaPath(""));
    q = events_->waitFor("fileOpConflict", mark);
    ASSERT_FALSE(q.is_null());
    ASSERT_TRUE(AnswerFileConflict(*over, "replace", false));
    EXPECT_EQ(done(*over)["failed"], 1);
    EXPECT_TRUE(serverFolderBecomes({"big.bin"}));
    EXPECT_TRUE(readText(disk("big.bin")) == big);
}

TEST_F(WebDavFaults, AnUploadReportsItsBytesAsTheyGo) {
    const std::string body = patternBytes(8 * 1024 * 1024);
    makeFile(local_->file("up.bin"), body);
    // About 3 s: the server's side takes the body 64 KiB every 25 ms.
    proxy_->setRule({.method = "PUT", .pieceSize = 64 * 1024, .requestPieceDelay = 25ms});
    auto id = CopyItems({local_->file("up.bin")}, viaPath(""));
    ASSERT_TRUE(id);
    EXPECT_EQ(done(*id)["done"], 1);
    EXPECT_TRUE(readText(disk("up.bin")) == body);
    auto progress = events_->of("fileOpProgress", *id);
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [&](const json& p) {
        return p.value("totalBytes", int64_t(0)) == int64_t(body.size()) && p.value("curFile", "") == "up.bin" &&
               p.value("curFileDone", int64_t(0)) > 0 && p.value("curFileDone", int64_t(0)) < int64_t(body.size());
    })) << ::testing::PrintToString(progress.size());
}

TEST_F(WebDavFaults, ACancelStopsATransferInItsMiddle) {
    // About 3 s in all; the download reads 1 MiB at a time, and a cancel stops it between two.
    serverFile("slow.bin", patternBytes(4 * 1024 * 1024));
    makeDir(local_->file("dst"));
    proxy_->setRule({.method = "GET", .pieceSize = 64 * 1024, .pieceDelay = 50ms});
    auto id = CopyItems({viaPath("slow.bin")}, local_->file("dst"));
    ASSERT_TRUE(id);
    auto moving = events_->waitFor("fileOpProgress", [&](const json& p) {
        return p["opId"] == *id && p.contains("curFileDone") && p["curFileDone"] > 0;
    });
    ASSERT_TRUE(moving);
    EXPECT_LT((*moving)["curFileDone"], 4 * 1024 * 1024);
    ASSERT_TRUE(CancelFileOp());
    json d = done(*id);
    EXPECT_EQ(d["canceled"], true);
    EXPECT_EQ(d["done"], 0);
    EXPECT_TRUE(namesIn(local_->file("dst")).empty());
}

TEST_F(WebDavSlowAnswers, EachPieceIsWaitedForNotTheWholeAnswer) {
    const std::string body = patternBytes(512 * 1024);
    serverFile("slow.bin", body);
    makeDir(local_->file("dst"));
    // About 3 s in all, and never more than 0.4 s without a piece: well past the 1.5 s limit.
    proxy_->setRule({.method = "GET", .pieceSize = 64 * 1024, .pieceDelay = 400ms});
    auto slow = CopyItems({viaPath("slow.bin")}, local_->file("dst"));
    json d = done(*slow);
    EXPECT_EQ(d["done"], 1) << d;
    EXPECT_TRUE(readText(local_->file("dst\\slow.bin")) == body);

    // A stall longer than the limit is a broken answer.
    proxy_->setRule({.method = "GET", .stallAfter = 100000, .stall = 4000ms});
    makeDir(local_->file("dst\\sub"));
    auto stalled = CopyItems({viaPath("slow.bin")}, local_->file("dst\\sub"));
    d = done(*stalled);
    EXPECT_EQ(d["failed"], 1);
    EXPECT_EQ(d["message"], "WebDAV 请求超时") << d;
    EXPECT_TRUE(namesIn(local_->file("dst\\sub")).empty());
}

TEST_F(WebDavFilesTest, HttpsWithATrustedAuthorityAndWithAStranger) {
    ASSERT_FALSE(server().tlsBase.empty());
    serverFile("tls.txt", "secure");
    const std::string tls = addServer(server().tlsBase + "/open/" + folder_ + "/");
    auto list = ListDir("webdav://" + tls + "/");
    ASSERT_TRUE(list) << list.error().message();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(ReadTextFile("webdav://" + tls + "/tls.txt")->content, "secure");
    // Basic goes over an encrypted connection without the consent plain http needs.
    WebDavServer basic;
    basic.name = "basic";
    basic.url = server().tlsBase + "/basic/";
    basic.username = "alice";
    basic.password = ApacheEnv::kPassword;
    EXPECT_TRUE(store_->test(basic));

    // The same over a certificate from an authority nobody trusts: refused before any request.
    ScratchDir www("davstranger");
    const std::string answer = www.file("serve.answer");
    auto u = [](const std::string& p) { return webshell::browser::unixPath(p); };
    const std::string a = trim(runHostScript("s=$1; shift; exec /bin/sh \"$s\" \"$@\"",
                                             {CERTS_SCRIPT, "serve", u(www.path()), server().strangerCert, server().strangerKey, u(answer)},
                                             answer));
    const size_t blank = a.find(' ');
    ASSERT_NE(blank, std::string::npos) << a;
    WebDavServer stranger;
    stranger.name = "stranger";
    stranger.url = "https://127.0.0.1:" + a.substr(blank + 1) + "/";
    auto refused = store_->test(stranger);
    runHostScript("s=$1; shift; exec /bin/sh \"$s\" \"$@\"", {CERTS_SCRIPT, "stop", a.substr(0, blank), u(www.file("stop.answer"))},
                  www.file("stop.answer"));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("证书校验失败"), std::string::npos) << refused.error().message();
}
