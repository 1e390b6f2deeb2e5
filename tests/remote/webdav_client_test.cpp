// The WebDAV client: its URL, challenge and multistatus pieces; its request rules (busy retries,
// when credentials are sent, Digest counters, redirects) against a scripted loopback server; and
// real round trips against Debian's apache2 with mod_dav, checked on the server's disk folder;
// and the server records with their protected passwords and "webdav://" paths.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include "base/base64.h"
#include "base/protect_windows.h"
#include "base/files.h"
#include "base/text.h"
#include "remote/webdav.h"
#include "remote/webdavstore.h"
#include "tests/remote/apache_env.h"
#include "tests/remote/script_server.h"
#include "tests/support/host_script.h"
#include "tests/support/test_support.h"
#include "webshell/page_surface.h"

using namespace tarvok;
using namespace tarvok::test;

namespace {

// Records the waits between attempts and returns at once.
class RecordingPause final : public WebDavPause {
public:
    // Waits are kept in whole seconds, so 4000ms is recorded as 4. The success returned here lets
    // the client go on with its next attempt.
    Status wait(std::chrono::milliseconds delay, const WebDavContext&) override {
        waits.push_back(int(delay.count() / 1000));
        return {};
    }
    std::vector<int> waits;
};

// An address the client refuses marks the test as failed and gives null, so a caller that may meet
// this has to check the pointer before using it.
std::shared_ptr<WebDavClient> client(const std::string& url, const std::string& user = "", const std::string& pw = "",
                                     WebDavOptions options = {}) {
    auto c = WebDavClient::create(url, user, pw, std::move(options));
    EXPECT_TRUE(c) << (c ? "" : c.error().message());
    return c ? *c : nullptr;
}

std::string multistatus(const std::string& responses) { return davMultistatus(responses); }
std::string response(const std::string& href, bool dir, const std::string& size = "",
                     const std::string& mtime = "Wed, 16 Dec 2026 17:55:28 GMT") {
    return davResponse(href, dir, size, mtime);
}

}  // namespace

// ---- pieces ------------------------------------------------------------------------------------

TEST(WebDavPieces, ClientAddressesAndRequestURLs) {
    // An address of blanks alone counts as missing.
    EXPECT_EQ(WebDavClient::create("  ", "", "").error().message(), "缺少 WebDAV 地址");
    // An address without a scheme gets https, and slashes at the end of the relative path are
    // dropped. "?" and "#" become %3F and %23, since they would otherwise end the path, and a
    // plain "%" becomes %25. "my%20dav" is first read as "my dav" and then encoded again, so it
    // does not turn into "my%2520dav". The signs in the last case stay as they are.
    struct Case {
        const char* base;
        const char* rel;
        const char* url;
    } cases[] = {
        {"dav.example.test", "", "https://dav.example.test/"},
        {"https://h.test/dav/", "", "https://h.test/dav"},
        {"https://h.test", "/", "https://h.test/"},
        {"http://h.test:8080/dav", "/docs/a b?c#d.txt/", "http://h.test:8080/dav/docs/a%20b%3Fc%23d.txt"},
        {"http://h.test/dav/", "100%.txt", "http://h.test/dav/100%25.txt"},
        {"http://h.test/my%20dav/", "x", "http://h.test/my%20dav/x"},               // the base is decoded once
        {"http://h.test/我的同步", "文件.txt", "http://h.test/%E6%88%91%E7%9A%84%E5%90%8C%E6%AD%A5/%E6%96%87%E4%BB%B6.txt"},
        {"http://h.test/d/", "$&+,:;=@-_.~", "http://h.test/d/$&+,:;=@-_.~"},
    };
    for (const auto& c : cases) {
        auto cl = client(c.base);
        ASSERT_TRUE(cl);
        EXPECT_EQ(cl->url(c.rel), c.url) << c.base << " + " << c.rel;
    }
    // base() ends with a slash even when the address was given without one, so relative paths can
    // be appended to it.
    EXPECT_EQ(client("h.test")->base(), "https://h.test/");
    EXPECT_EQ(client(" HTTP://h.test/x ")->base(), "https://HTTP://h.test/x/");  // the scheme's case counts
}

TEST(WebDavPieces, DigestChallengesAndAnswers) {
    // The scheme and the parameter names match in either case. A comma inside quotes belongs to
    // the value, so "a, b" is one realm, and \" gives a plain quote. A bare word such as stale is
    // passed over without losing the parameters after it. Without a qop of auth, qopAuth stays
    // false.
    struct Case {
        const char* header;
        const char* realm;
        const char* nonce;
        const char* opaque;
        bool auth;
    } cases[] = {
        {"Digest realm=\"Tarvok DAV\", nonce=\"AbC123\", qop=\"auth\"", "Tarvok DAV", "AbC123", "", true},
        {"digest realm=\"a, b\", nonce=\"n\", qop=\"auth,auth-int\", opaque=\"O\"", "a, b", "n", "O", true},
        {"DIGEST REALM=\"x\", NONCE=n2, QOP=\"auth-int\"", "x", "n2", "", false},  // auth-int is not auth
        {"Digest realm=\"q\\\"uote\", nonce=\"n\"", "q\"uote", "n", "", false},
        {"Digest stale, realm=\"r\", nonce=\"n\", algorithm=MD5", "r", "n", "", false},
    };
    for (const auto& c : cases) {
        auto ch = parseWebDavChallenge(c.header);
        EXPECT_EQ(ch.realm, c.realm) << c.header;
        EXPECT_EQ(ch.nonce, c.nonce) << c.header;
        EXPECT_EQ(ch.opaque, c.opaque) << c.header;
        EXPECT_EQ(ch.qopAuth, c.auth) << c.header;
    }
    // The worked example of RFC 2617, section 3.5.
    WebDavChallenge rfc = parseWebDavChallenge(
        "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
        "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    // Of the full URL just the path goes into uri, and the counter 1 is written as eight hex
    // digits, 00000001.
    const std::string h = webdavDigestHeader(rfc, "Mufasa", "Circle Of Life", "GET", "http://www.nowhere.org/dir/index.html",
                                             1, "0a4f113b");
    EXPECT_EQ(h,
              "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
              "uri=\"/dir/index.html\", response=\"6629fae49393a05397450978507c4ef1\", "
              "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", qop=auth, nc=00000001, cnonce=\"0a4f113b\"");
    WebDavChallenge plain = parseWebDavChallenge("Digest realm=\"r\", nonce=\"n\"");
    // Without qop the older form is used: the counter 7 and the cnonce "c" are left out, and the
    // response is the MD5 of the user part, the nonce and the request part. The query stays in uri
    // and so is part of the hash.
    const std::string shortForm = webdavDigestHeader(plain, "u", "p", "GET", "http://h/a?b=1", 7, "c");
    EXPECT_EQ(shortForm, "Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/a?b=1\", response=\"" +
                             webdavMD5Hex(webdavMD5Hex("u:r:p") + ":n:" + webdavMD5Hex("GET:/a?b=1")) + "\"");
    // The argument counts hex digits, not bytes.
    EXPECT_EQ(webdavRandHex(16).size(), 16u);
    EXPECT_NE(webdavRandHex(16), webdavRandHex(16));
}

TEST(WebDavPieces, MultistatusAnswers) {
    // Each answer holds one response element. The date that the helper writes by default, 16 Dec
    // 2026 17:55:28 GMT, is 1797443728 in Unix seconds. A property that is absent, or a date that
    // cannot be read, leaves 0. "%2525" decoded once gives "%25", and the size "  7" is read past
    // its blanks. In the case with two propstats the size stays 5, not 99, because the second one
    // has status 404.
    struct Case {
        const char* what;
        std::string xml;
        std::string path;
        bool isDir;
        int64_t size, mtime;
    } cases[] = {
        {"apache's own prefixes", multistatus(response("/dav/a%20b.txt", false, "12")), "/dav/a b.txt", false, 12,
         1797443728},
        {"default namespace, no prefix",
         "<multistatus xmlns=\"DAV:\"><response><href>/x/</href><propstat><prop><resourcetype><collection/>"
         "</resourcetype></prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>",
         "/x/", true, 0, 0},
        {"full URL href, decoded once", multistatus(response("https://h.test/dav/100%2525.txt", false, "  7")),
         "/dav/100%25.txt", false, 7, 1797443728},
        {"a 404 propstat adds nothing, a bad date leaves 0",
         "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/f</d:href><d:propstat><d:prop><d:getcontentlength>5"
         "</d:getcontentlength><d:getlastmodified>yesterday</d:getlastmodified></d:prop><d:status>HTTP/1.1 200 OK"
         "</d:status></d:propstat><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype>"
         "<d:getcontentlength>99</d:getcontentlength></d:prop><d:status>HTTP/1.1 404 Not Found</d:status>"
         "</d:propstat></d:response></d:multistatus>",
         "/f", false, 5, 0},
        {"ISO-8859-1 declared",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/caf\xe9"
         "</D:href></D:response></D:multistatus>",
         "/caf\xc3\xa9", false, 0, 0},
        {"an href that does not decode stays as written", multistatus(response("/bad%zz", false)), "/bad%zz", false,
         0, 1797443728},
    };
    for (const auto& c : cases) {
        auto r = parseMultistatus(c.xml);
        ASSERT_TRUE(r) << c.what << ": " << r.error().message();
        ASSERT_EQ(r->size(), 1u) << c.what;
        EXPECT_EQ((*r)[0].path, c.path) << c.what;
        EXPECT_EQ((*r)[0].props.isDir, c.isDir) << c.what;
        EXPECT_EQ((*r)[0].props.size, c.size) << c.what;
        EXPECT_EQ((*r)[0].props.mtime, c.mtime) << c.what;
    }
    // UTF-16 with a byte-order mark.
    std::wstring w = L"\xfeff<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/\x6587</D:href></D:response></D:multistatus>";
    // The parser takes raw bytes. wchar_t has 2 bytes on Windows, so the byte count is twice the
    // length, and the byte-order mark at the front tells the encoding.
    auto u16 = parseMultistatus(std::string_view(reinterpret_cast<const char*>(w.data()), w.size() * 2));
    ASSERT_TRUE(u16);
    EXPECT_EQ((*u16)[0].path, "/\xe6\x96\x87");
    // Cut-off XML and a well-formed page of another kind are both errors. Taken as an empty
    // listing, a login page would look like a folder without files.
    EXPECT_FALSE(parseMultistatus("<D:multistatus xmlns:D=\"DAV:\"><D:response>"));
    EXPECT_FALSE(parseMultistatus("<html><body>login</body></html>"));
    // The epoch itself gives 0 as a real value, which differs from the empty result for a text
    // that is no HTTP date, as in the last check.
    EXPECT_EQ(parseHttpDate("Thu, 01 Jan 1970 00:00:00 GMT"), 0);
    // 29 Feb 2028 is day 21243 after the epoch: 21243 * 86400 + 86399 = 1835481599.
    EXPECT_EQ(parseHttpDate("Tue, 29 Feb 2028 23:59:59 UTC"), 1835481599);
    EXPECT_EQ(parseHttpDate("Tue, 29 Feb 2028 23:59:59 XYZ"), 1835481599);  // an unknown zone counts as UTC
    EXPECT_FALSE(parseHttpDate("2028-02-29T23:59:59Z"));
}

// ---- request rules, against a scripted server ---------------------------------------------------

TEST(WebDavRequests, BusyServerIsRetriedWithGrowingWaits) {
    const std::string listing = multistatus(response("/dav/", true) + response("/dav/a.txt", false, "3"));
    ScriptServer busyThrice([&](const SeenRequest&, int i) {
        // The index starts at 0, so requests 0 to 2 are refused and the fourth gets the listing.
        return i < 3 ? ScriptServer::reply(503, "Service Unavailable") : ScriptServer::reply(207, "Multi-Status", listing);
    });
    auto pause = std::make_shared<RecordingPause>();
    auto c = client(busyThrice.base() + "/dav/", "", "", {.pause = pause});
    auto entries = c->listDir({}, "");
    ASSERT_TRUE(entries) << entries.error().message();
    // The server also lists the folder itself, "/dav/"; the client leaves it out and returns just
    // its content.
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].rel, "a.txt");
    // Three waits lie between four requests, and each is twice as long as the one before.
    EXPECT_EQ(pause->waits, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(busyThrice.requests().size(), 4u);

    ScriptServer alwaysBusy([](const SeenRequest&, int) { return ScriptServer::reply(503, "Service Unavailable"); });
    auto pause2 = std::make_shared<RecordingPause>();
    auto c2 = client(alwaysBusy.base() + "/", "", "", {.pause = pause2});
    auto failed = c2->listDir({}, "x");
    ASSERT_FALSE(failed);
    // The number appears twice because the message gives the code and then the status text, which
    // itself starts with the code.
    EXPECT_EQ(failed.error().message(), "WebDAV 服务器返回 503 503 Service Unavailable");
    EXPECT_EQ(pause2->waits, (std::vector<int>{1, 2, 4}));

    auto pause3 = std::make_shared<RecordingPause>();
    auto c3 = client(alwaysBusy.base() + "/", "", "", {.pause = pause3});
    // write gets a bare pointer, so body must live until the call returns.
    auto body = webdavTextBody("hello");
    auto put = c3->write({}, "a.txt", body.get(), 5);
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().message(), "WebDAV 上传失败: 503");
    // An upload is more patient than a listing: five waits make six attempts, and the last wait is
    // 15 seconds, not 16.
    EXPECT_EQ(pause3->waits, (std::vector<int>{1, 2, 4, 8, 15}));
    // Every attempt sent the whole body again.
    for (const auto& r : alwaysBusy.requests()) {
        // The same server has also recorded the listing requests of c2, so the uploads are picked
        // out by method.
        if (r.method == "PUT") {
            EXPECT_EQ(r.body, "hello");
        }
    }
}

TEST(WebDavRequests, BasicCredentialsGoOnlyWhereAskedFor) {
    const std::string expected = "Basic " + encodeBase64("alice:pw");
    // This server answers 401 with a Basic challenge until it gets exactly the expected header.
    ScriptServer basic([&](const SeenRequest& r, int) {
        if (r.header("authorization") != expected)
            return ScriptServer::reply(401, "Unauthorized", "", {"WWW-Authenticate: Basic realm=\"x\""});
        return ScriptServer::reply(207, "Multi-Status", multistatus(response("/", true)));
    });
    // Plain http without the record's consent: the password never leaves.
    auto refused = client(basic.base() + "/", "alice", "pw")->ping({});
    ASSERT_FALSE(refused);
    // The error has to name the unencrypted connection as the reason, not just the 401.
    EXPECT_NE(refused.error().message().find("未加密"), std::string::npos);
    for (const auto& r : basic.requests()) EXPECT_EQ(r.header("authorization"), "");

    auto c = client(basic.base() + "/", "alice", "pw", {.basicOverHttp = true});
    // The server has already recorded requests of the client above, so the new ones are counted
    // from here.
    const size_t before = basic.requests().size();
    ASSERT_TRUE(c->ping({}));
    ASSERT_TRUE(c->ping({}));
    auto seen = basic.requests();
    // Two pings make three requests: the first is challenged and sent again, the second carries
    // the credentials at once.
    ASSERT_EQ(seen.size(), before + 3);
    EXPECT_EQ(seen[before].header("authorization"), "");  // nothing before the challenge
    EXPECT_EQ(seen[before + 1].header("authorization"), expected);
    EXPECT_EQ(seen[before + 2].header("authorization"), expected);  // learned: no second challenge

    auto wrong = client(basic.base() + "/", "alice", "nope", {.basicOverHttp = true})->ping({});
    ASSERT_FALSE(wrong);
    // The refused credentials end in an error instead of another round of attempts.
    EXPECT_EQ(wrong.error().message(), "WebDAV 服务器返回 401 401 Unauthorized");

    // A Digest server never sees Basic, and a redirect to another server is not followed.
    ScriptServer elsewhere([](const SeenRequest&, int) { return ScriptServer::reply(207, "Multi-Status", multistatus("")); });
    ScriptServer redirecting([&](const SeenRequest&, int) {
        return ScriptServer::reply(301, "Moved Permanently", "", {"Location: " + elsewhere.base() + "/"});
    });
    auto moved = client(redirecting.base() + "/", "alice", "pw", {.basicOverHttp = true})->ping({});
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message(), "WebDAV 服务器返回 301 301 Moved Permanently");
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(WebDavRequests, DigestCountersAndUploadsAnswerTheChallenge) {
    // The test keeps its own parsed copy of the challenge, to compute the expected answers from it
    // further down.
    WebDavChallenge issued = parseWebDavChallenge("Digest realm=\"Big Realm\", nonce=\"NoNcE42\", qop=\"auth\"");
    std::vector<std::string> bodies;
    // Basic is offered first and Digest second, so the client must choose Digest by its kind and
    // not by its place. The server accepts each header that starts with "Digest "; whether the
    // answer is right is checked afterwards.
    ScriptServer digest([&](const SeenRequest& r, int) {
        const std::string a = r.header("authorization");
        if (!a.starts_with("Digest "))
            return ScriptServer::reply(401, "Unauthorized", "",
                                       {"WWW-Authenticate: Basic realm=\"Big Realm\"",
                                        "WWW-Authenticate: Digest realm=\"Big Realm\", nonce=\"NoNcE42\", qop=\"auth\""});
        if (r.method == "PUT") bodies.push_back(r.body);
        return ScriptServer::reply(r.method == "PROPFIND" ? 207 : 201, "OK", multistatus(response("/", true)));
    });
    // No consent for Basic over http is given here, since Digest does not send the password
    // itself.
    auto c = client(digest.base() + "/", "bob", "secret");
    ASSERT_TRUE(c->ping({}));
    ASSERT_TRUE(c->ping({}));
    auto body = webdavTextBody("payload");
    ASSERT_TRUE(c->write({}, "up.bin", body.get(), 7));
    auto seen = digest.requests();
    // One challenged request, its repeat, the second ping and the upload make four, so the
    // challenge is met once.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].header("authorization"), "");
    std::vector<std::string> cnonces;
    // i is both the place of the request and its expected counter: request 0 had no credentials,
    // so request 1 carries nc=00000001 and request 3 carries nc=00000003.
    for (int i = 1; i <= 3; ++i) {
        const std::string a = seen[i].header("authorization");
        EXPECT_NE(a.find("realm=\"Big Realm\""), std::string::npos) << a;
        EXPECT_NE(a.find("nonce=\"NoNcE42\""), std::string::npos) << a;
        char nc[32];
        snprintf(nc, sizeof nc, "nc=%08x", i);
        EXPECT_NE(a.find(nc), std::string::npos) << a;
        const size_t at = a.find("cnonce=\"");
        ASSERT_NE(at, std::string::npos);
        // The 8 skipped characters are cnonce=" and the 16 after them are the value.
        cnonces.push_back(a.substr(at + 8, 16));
        // The response is the one the server computes for this request.
        const std::string uri = seen[i].target;
        // The expected header is computed with the cnonce the client chose, because the response
        // hash depends on it. The first 7 characters, "Digest ", are dropped so that the rest can
        // be found inside the recorded header.
        EXPECT_NE(a.find(webdavDigestHeader(issued, "bob", "secret", seen[i].method, digest.base() + uri, i, cnonces.back())
                             .substr(7)),
                  std::string::npos);
    }
    // The cnonce is drawn anew for each request, even though the server's nonce stays the same.
    EXPECT_NE(cnonces[0], cnonces[1]);
    // One entry means that the upload was accepted once; bodies of requests without a Digest
    // header are not collected.
    EXPECT_EQ(bodies, std::vector<std::string>{"payload"});

    // A fresh client meets the challenge on the PUT itself and sends the body again.
    auto fresh = client(digest.base() + "/", "bob", "secret");
    auto again = webdavTextBody("second");
    // The first attempt has already used up the body when the 401 arrives, so the client must be
    // able to read it again from its start.
    ASSERT_TRUE(fresh->write({}, "up2.bin", again.get(), 6));
    EXPECT_EQ(bodies.back(), "second");
    ASSERT_TRUE(fresh->challenge());
    EXPECT_EQ(fresh->challenge()->realm, "Big Realm");
}

TEST(WebDavRequests, ListingRelativeToTheBase) {
    ScriptServer s([](const SeenRequest& r, int) {
        return ScriptServer::reply(207, "Multi-Status",
                                   multistatus(response("/dav/docs/", true) + response("/dav/docs/a.txt", false, "5") +
                                               response("/dav/docs/sub/", true)));
    });
    auto entries = client(s.base() + "/dav/")->listDir({}, "docs");
    ASSERT_TRUE(entries) << entries.error().message();
    // Three elements come back, but "/dav/docs/" is the listed folder itself and is left out,
    // although it was asked for without the trailing slash.
    ASSERT_EQ(entries->size(), 2u);
    // rel is counted from the client's base and not from the listed folder: "/dav/docs/a.txt"
    // under "/dav/" gives "docs/a.txt". A folder loses its trailing slash and is known by isDir
    // instead.
    EXPECT_EQ((*entries)[0].rel, "docs/a.txt");
    EXPECT_EQ((*entries)[0].name, "a.txt");
    EXPECT_FALSE((*entries)[0].isDir);
    EXPECT_EQ((*entries)[1].rel, "docs/sub");
    EXPECT_TRUE((*entries)[1].isDir);
    auto seen = s.requests();
    EXPECT_EQ(seen[0].target, "/dav/docs");
    // Depth 1 asks for the folder and its direct children, without going deeper.
    EXPECT_EQ(seen[0].header("depth"), "1");
    EXPECT_EQ(seen[0].header("content-type"), "application/xml; charset=utf-8");
    // The length stands for the whole request body, so a change to the properties asked for shows
    // up here.
    EXPECT_EQ(seen[0].body.size(), 157u);
}

// ---- against apache2 ---------------------------------------------------------------------------

namespace {

const std::string& kPassword = ApacheEnv::kPassword;
// This runs while static objects are set up, before main and so before the first test.
[[maybe_unused]] ApacheEnv* const apache = ApacheEnv::install(false);

class WebDavApache : public ::testing::Test {
protected:
    // A server that did not come up fails the test with the reason as its message instead of
    // skipping it, and the test body is not run.
    void SetUp() override { ASSERT_TRUE(ApacheEnv::get().problem.empty()) << ApacheEnv::get().problem; }
    const ApacheEnv& server() const { return ApacheEnv::get(); }
};

}  // namespace

TEST_F(WebDavApache, RoundTripsLandOnTheServersDisk) {
    // The base folder is missing: init makes it along its path.
    auto c = client(server().base + "/open/新 base/deeper/");
    ASSERT_TRUE(c->init({}));
    ASSERT_TRUE(c->ping({}));
    // The disk is checked under the plain names, which shows that the encoding in the URL was
    // undone correctly by the server.
    EXPECT_TRUE(exists(server().diskPath("open/新 base/deeper")));

    // The blank, "#" and "%" have a meaning of their own in a URL, so this name arrives whole just
    // when it is encoded properly.
    const std::string odd = "sub dir/a b#%;.txt";  // "?" is tested above: Windows names cannot hold it
    auto body = webdavTextBody("first content");
    // The length given must match the body: "first content" has 13 bytes.
    ASSERT_TRUE(c->write({}, odd, body.get(), 13));  // the parent collection is made first
    EXPECT_EQ(readText(server().diskPath("open/新 base/deeper/sub dir/a b#%;.txt")), "first content");

    auto st = c->statRel({}, odd);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(st->name, "a b#%;.txt");
    EXPECT_EQ(st->size, 13);
    EXPECT_FALSE(st->isDir);
    // The exact time is not known, so this just shows that a real date was read and not the 0 of a
    // missing one.
    EXPECT_GT(st->mtime, 1700000000);
    // A slash at the end is accepted in the question but does not appear in the name.
    auto dir = c->statRel({}, "sub dir/");
    ASSERT_TRUE(dir);
    EXPECT_TRUE(dir->isDir);
    EXPECT_EQ(dir->name, "sub dir");
    // The error is compared by its identity, so callers can tell a missing file from other
    // failures without reading the text.
    EXPECT_TRUE(c->statRel({}, "nothing.txt").error().is(errWebDavNotFound));

    ASSERT_TRUE(c->mkcolChain({}, "sub dir/x/y", false));
    auto list = c->listDir({}, "sub dir");
    ASSERT_TRUE(list) << list.error().message();
    std::vector<std::string> rels;
    for (const auto& e : *list) rels.push_back(e.rel + (e.isDir ? "/" : ""));
    // The order of a listing is up to the server, so it is sorted before it is compared. "y" is
    // missing from the list because it lies one level deeper.
    std::sort(rels.begin(), rels.end());
    EXPECT_EQ(rels, (std::vector<std::string>{"sub dir/a b#%;.txt", "sub dir/x/"}));

    auto whole = c->read({}, odd);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, "first content");
    auto stream = c->readStream({}, odd);
    ASSERT_TRUE(stream);
    char buf[64];
    auto got = (*stream)->read(buf, sizeof buf);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(buf, *got), "first content");
    EXPECT_EQ(c->read({}, "missing.txt").error().message(), "WebDAV 读取失败: 404");

    // Move never replaces: a second file at the target stays as it was.
    auto other = webdavTextBody("other");
    ASSERT_TRUE(c->write({}, "other.txt", other.get(), 5));
    auto refused = c->move({}, odd, "other.txt");
    ASSERT_FALSE(refused);
    // 412 is the answer to a failed precondition: the target exists and the request did not allow
    // it to be replaced.
    EXPECT_EQ(refused.error().message(), "WebDAV 重命名失败: 412");
    EXPECT_EQ(readText(server().diskPath("open/新 base/deeper/other.txt")), "other");
    ASSERT_TRUE(c->move({}, odd, "renamed 文件.txt"));
    EXPECT_EQ(readText(server().diskPath("open/新 base/deeper/renamed 文件.txt")), "first content");
    // The source must be gone as well, otherwise this would have been a copy.
    EXPECT_FALSE(exists(server().diskPath("open/新 base/deeper/sub dir/a b#%;.txt")));

    ASSERT_TRUE(c->del({}, "renamed 文件.txt"));
    EXPECT_FALSE(exists(server().diskPath("open/新 base/deeper/renamed 文件.txt")));
    EXPECT_TRUE(c->del({}, "renamed 文件.txt"));  // already gone
    // The folder still holds x/y at this point, so the delete has to take its content along.
    ASSERT_TRUE(c->del({}, "sub dir"));
    EXPECT_FALSE(exists(server().diskPath("open/新 base/deeper/sub dir")));

    // A larger file from disk, in pieces.
    ScratchDir local("davup");
    // The 17 extra bytes make the last piece a short one, whatever power of two the pieces have.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // i / 4096 shifts the pattern by one with each 4 KiB: byte 0 of the first block is 0 and byte
    // 0 of the second is 1. Neighbouring blocks that were swapped or sent twice would therefore
    // not compare equal.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + i / 4096);
    ASSERT_TRUE(writeFileAtomic(local.file("big.bin"), big));
    auto file = webdavFileBody(local.file("big.bin"));
    ASSERT_TRUE(file);
    ASSERT_TRUE(c->write({}, "big.bin", file->get(), int64_t(big.size())));
    // The comparison is made first and just its result is checked, so a mismatch does not print
    // megabytes of data.
    EXPECT_EQ(readText(server().diskPath("open/新 base/deeper/big.bin")) == big, true);
    auto back = c->read({}, "big.bin");
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == big);
}

TEST_F(WebDavApache, BasicAndDigestLogins) {
    for (const char* folder : {"basic", "digest"}) {
        SCOPED_TRACE(folder);
        const std::string base = server().base + "/" + folder + "/";
        // The consent is needed for the Basic folder; in the Digest folder it must not change the
        // outcome.
        auto c = client(base, "alice", kPassword, {.basicOverHttp = true});
        ASSERT_TRUE(c->ping({}));
        auto body = webdavTextBody("logged in");
        ASSERT_TRUE(c->write({}, "in/me.txt", body.get(), 9));
        EXPECT_EQ(readText(server().diskPath(std::string(folder) + "/in/me.txt")), "logged in");
        auto list = c->listDir({}, "in");
        ASSERT_TRUE(list) << list.error().message();
        ASSERT_EQ(list->size(), 1u);
        EXPECT_EQ((*list)[0].name, "me.txt");
        // The client keeps a challenge just for Digest, where later requests need its nonce; after
        // a Basic login there is none.
        EXPECT_EQ(c->challenge().has_value(), std::string(folder) == "digest");

        auto wrong = client(base, "alice", "wrong", {.basicOverHttp = true})->ping({});
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error().message(), "WebDAV 服务器返回 401 401 Unauthorized");
        auto anonymous = client(base)->ping({});
        ASSERT_FALSE(anonymous);
        // A wrong password and no credentials at all end in the same message.
        EXPECT_EQ(anonymous.error().message(), "WebDAV 服务器返回 401 401 Unauthorized");
    }
    // Without the record's consent Basic does not go over http; Digest sends no password anyway.
    auto plain = client(server().base + "/basic/", "alice", kPassword)->ping({});
    ASSERT_FALSE(plain);
    EXPECT_NE(plain.error().message().find("未加密"), std::string::npos);
    EXPECT_TRUE(client(server().base + "/digest/", "alice", kPassword)->ping({}));
}

// ---- server records and webdav:// paths ---------------------------------------------------------

TEST(WebDavStoreRecords, PasswordsStayProtectedAndFollowTheirServer) {
    ScratchDir dir("davstore");
    const std::string file = dir.file("webdav-servers.json");
    WebDavStore store(file);
    auto saved = store.save({.name = " NAS ", .url = " https://nas.test/dav ", .username = "u", .password = "pw1"});
    ASSERT_TRUE(saved) << saved.error().message();
    // No id was given, so the store makes one of four hex digits, and blanks around the name are
    // cut.
    EXPECT_EQ(saved->id.size(), 4u);
    EXPECT_EQ(saved->id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(saved->name, "NAS");
    EXPECT_EQ(saved->password, "");  // the page never gets a password back
    auto second = store.save({.name = "B", .url = "http://b.test"});
    ASSERT_TRUE(second);
    EXPECT_NE(second->id, saved->id);

    auto doc = nlohmann::json::parse(readText(file));
    ASSERT_EQ(doc.size(), 2u);
    // The plain field stays in the file but is empty; the password is kept in passwordProtected,
    // which is missing when a record has none.
    EXPECT_EQ(doc[0]["password"], "");
    EXPECT_EQ(readText(file).find("pw1"), std::string::npos);
    EXPECT_EQ(unprotectForUser(doc[0]["passwordProtected"].get<std::string>()), "pw1");
    EXPECT_FALSE(doc[1].contains("passwordProtected"));
    ASSERT_EQ(store.servers().size(), 2u);
    for (const auto& s : store.servers()) EXPECT_EQ(s.password, "") << s.id;

    // Same id: replaced in place; an empty password keeps the stored one while the origin stays.
    WebDavServer edit = *saved;
    edit.name = "NAS renamed";
    // The same origin as before, written differently: host names ignore case, and 443 is the
    // default port of https.
    edit.url = "https://NAS.test:443/other/";
    ASSERT_TRUE(store.save(edit));
    auto list = store.load();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "NAS renamed");
    EXPECT_EQ(list[0].password, "pw1");
    // Another host, scheme or port: the stored password is not sent there; it must be typed again.
    for (const char* moved : {"https://evil.test/dav", "http://nas.test/dav", "https://nas.test:8443/dav"}) {
        edit.url = moved;
        auto refused = store.save(edit);
        ASSERT_FALSE(refused) << moved;
        EXPECT_NE(refused.error().message().find("请重新输入密码"), std::string::npos);
        // Testing follows the same rule as saving, since it would send the password to the new
        // address too.
        auto tested = store.test(edit);
        ASSERT_FALSE(tested);
        EXPECT_NE(tested.error().message().find("请重新输入密码"), std::string::npos);
    }
    // The refused saves must have left the stored record as it was.
    EXPECT_EQ(store.load()[0].url, "https://NAS.test:443/other/");
    edit.password = "pw2";
    ASSERT_TRUE(store.save(edit));  // a typed password goes anywhere and replaces the stored one
    EXPECT_EQ(store.load()[0].password, "pw2");
    edit.password = "";
    edit.url = "https://nas.test:8443/dav";
    ASSERT_TRUE(store.save(edit));  // its new origin is the origin it was given for
    EXPECT_EQ(store.load()[0].password, "pw2");
    EXPECT_NE(readText(file).find("passwordProtected"), std::string::npos);

    ASSERT_TRUE(store.remove(saved->id));
    ASSERT_EQ(store.load().size(), 1u);
    EXPECT_EQ(store.load()[0].id, second->id);
    ASSERT_TRUE(store.remove("none"));  // nothing matched: still written
}

TEST(WebDavStoreRecords, EarlierClearPasswordsAndUnreadableFiles) {
    ScratchDir dir("davstore");
    const std::string file = dir.file("webdav-servers.json");
    // The first record has its password in the clear and no protected value; the second has a
    // protected value that cannot be opened here.
    ASSERT_TRUE(writeFileAtomic(file, R"([{"id":"0a1b","name":"Old","url":"http://o.test","username":"u","password":"clear","remote":"/r"},
                                         {"id":"ffff","name":"Foreign","url":"http://f.test","username":"u","password":"","remote":"","passwordProtected":"bm12NPZke5UdG0ZrJX=="}])"));
    WebDavStore store(file);
    auto list = store.load();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].password, "clear");
    EXPECT_EQ(list[1].password, "");  // another user's or machine's value
    // Saving one record writes the whole file anew, so the clear password of the other record is
    // turned into its protected form on the way, and it still loads as "clear".
    ASSERT_TRUE(store.save({.id = "ffff", .name = "Foreign", .url = "http://f.test"}));
    EXPECT_EQ(readText(file).find("clear"), std::string::npos);
    EXPECT_EQ(store.load()[0].password, "clear");

    ASSERT_TRUE(writeFileAtomic(file, "{not json"));
    // A file that cannot be parsed gives an empty list instead of an error, just as a missing file
    // does below.
    EXPECT_TRUE(store.load().empty());
    WebDavStore missing(dir.file("none.json"));
    EXPECT_TRUE(missing.servers().empty());
    // The name is checked first, and an address of blanks counts as empty.
    EXPECT_EQ(missing.save({.name = "", .url = "x"}).error().message(), "名称不能为空");
    EXPECT_EQ(missing.save({.name = "x", .url = "  "}).error().message(), "服务器地址不能为空");
}

TEST(WebDavStoreRecords, PathsAndSharedClients) {
    ScratchDir dir("davstore");
    WebDavStore store(dir.file("webdav-servers.json"));
    // An id that is given is kept for the new record, so the paths below can use it.
    ASSERT_TRUE(store.save({.id = "0a1b", .name = "S", .url = "https://s.test/dav", .password = "p", .remote = "/我的同步/"}));
    struct Case {
        const char* path;
        const char* rel;
        const char* error;
    } cases[] = {
        {"webdav://0a1b/", "", nullptr},
        {" webdav://0a1b ", "", nullptr},
        {"webdav://0a1b/docs/a b.txt//", "docs/a b.txt", nullptr},
        {"webdav://0a1b///docs", "docs", nullptr},
        {"webdav://", nullptr, "无效的 WebDAV 路径: webdav://"},
        {"webdav://beef/x", nullptr, "WebDAV 服务器不存在或已被删除（ID: beef）"},
    };
    for (const auto& c : cases) {
        auto p = store.parsePath(c.path);
        if (c.error) {
            ASSERT_FALSE(p) << c.path;
            EXPECT_EQ(p.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(p) << c.path << ": " << p.error().message();
        EXPECT_EQ(p->first.id, "0a1b");
        // Unlike the list for the page, the record found through a path carries its password,
        // because a client is made from it.
        EXPECT_EQ(p->first.password, "p");
        EXPECT_EQ(p->second, c.rel) << c.path;
    }
    auto server = store.parsePath("webdav://0a1b/")->first;
    auto a = store.clientFor(server);
    ASSERT_TRUE(a);
    // The remote folder is joined to the address with a single slash, and base() shows it
    // unencoded.
    EXPECT_EQ((*a)->base(), "https://s.test/dav/我的同步/");
    server.name = "renamed";
    // The name plays no part in the connection, so the same client is given out again.
    EXPECT_EQ(store.clientFor(server)->get(), a->get());
    server.password = "changed";
    // Changed credentials need a new client. The first one is still held by a, so its address
    // cannot be used again and the comparison is sound.
    EXPECT_NE(store.clientFor(server)->get(), a->get());
    EXPECT_TRUE(webdavAuthHint(Error("WebDAV 服务器返回 401 401 Unauthorized")).message().starts_with("认证失败（401）"));
    // The hint is for refused logins; other errors pass through unchanged.
    EXPECT_EQ(webdavAuthHint(Error("other")).message(), "other");
}

TEST_F(WebDavApache, ServerTestMakesTheBaseFolderAndHintsAtLogins) {
    ScratchDir dir("davstore");
    WebDavStore store(dir.file("webdav-servers.json"));
    // This record is not saved and has no id, so the test works on the values it is given and uses
    // the password in them.
    ASSERT_TRUE(store.test({.url = server().base + "/digest", .username = "alice", .password = kPassword,
                            .remote = "/测试 目录/"}));
    EXPECT_TRUE(exists(server().diskPath("digest/测试 目录")));
    auto saved = store.save({.name = "D", .url = server().base + "/digest", .username = "alice", .password = kPassword});
    ASSERT_TRUE(saved);
    EXPECT_TRUE(store.test(*saved));  // an empty password stands for the stored one
    WebDavServer wrong = *saved;
    // A typed password goes before the stored one, so the test fails even though the stored one
    // would work.
    wrong.password = "wrong";
    auto refused = store.test(wrong);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("认证失败（401）")) << refused.error().message();
}
