// The loopback media server over real sockets: tokens under a clock the test moves, byte ranges,
// the session routes with a stand-in page session, and a live stream from the real ffmpeg.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "pluginhost/media_server.h"
#include "pluginhost/pluginui_http.h"
#include "plugins/manifest.h"
#include "tests/plugins/plugin_test_support.h"
#include "tests/support/test_support.h"

namespace tarvok {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// The count is atomic so that the server's threads can read the time while the test moves it. It
// starts at the real time, and a negative step moves it back, which the expiry tests use.
class FakeClock final : public CodecClock {
public:
    Clock::time_point now() override { return Clock::time_point(Clock::duration(at.load())); }
    void advance(Clock::duration d) { at += d.count(); }
    std::atomic<Clock::duration::rep> at{Clock::now().time_since_epoch().count()};
};

// One parsed answer. A status of 0 means that no complete header block arrived.
struct Reply {
    int status = 0;
    std::string head, body;
    // Finds the first field of that name, matched with its case, and returns its value, or "" when
    // it is absent. The 4 skips the CR LF in front of the name and the colon and space after it;
    // the value's own end is found because parseReply keeps the last field's CR LF in head.
    std::string header(const std::string& name) const {
        auto at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return {};
        at += name.size() + 4;
        return head.substr(at, head.find("\r\n", at) - at);
    }
};

// A blocking TCP client that owns its handle from construction to destruction. Tests use it
// directly where they need the client's own address or want to leave in the middle of an answer.
struct Socket {
    SOCKET s = INVALID_SOCKET;
    // Connects to the server on 127.0.0.1, from the loopback address `from`.
    explicit Socket(int port, const char* from = nullptr) {
        WSADATA w;
        // Winsock must be started before the first socket call. Further calls in the same process
        // just raise its count, so each Socket may do it.
        WSAStartup(MAKEWORD(2, 2), &w);
        s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (from) {
            // The port stays 0, which lets the system pick a free one. The bind has to come before
            // connect, which would otherwise choose the source address itself.
            sockaddr_in me{};
            me.sin_family = AF_INET;
            inet_pton(AF_INET, from, &me.sin_addr);
            EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me), 0) << WSAGetLastError();
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<u_short>(port));
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~Socket() { closesocket(s); }
    // "address:port" of this end.
    std::string local() const {
        // Asked of the system, because the port was not chosen by the test; it is known once the
        // socket is bound or connected.
        sockaddr_in me{};
        int len = sizeof me;
        getsockname(s, reinterpret_cast<sockaddr*>(&me), &len);
        char ip[32] = {};
        inet_ntop(AF_INET, &me.sin_addr, ip, sizeof ip);
        return std::string(ip) + ":" + std::to_string(ntohs(me.sin_port));
    }
    // The leading :: reaches the Winsock function; without it the name would mean this member.
    void send(const std::string& text) { ::send(s, text.data(), int(text.size()), 0); }
    // Reads until at least atMost bytes are there, the peer closes or an error comes. The limit is
    // tested before each recv, so the result can exceed it by nearly one buffer. SIZE_MAX
    // therefore means up to the end of the connection.
    std::string read(size_t atMost) {
        std::string out;
        char buf[65536];
        while (out.size() < atMost) {
            int n = recv(s, buf, sizeof buf, 0);
            if (n <= 0) break;
            out.append(buf, n);
        }
        return out;
    }
};

int portOf(const std::string& base) { return std::stoi(base.substr(base.rfind(':') + 1)); }

// Joins the data of a chunked body. In "3\r\nabc\r\n0\r\n\r\n" the size line ends at 1, the data
// starts at 3, and the next size is read at 1 + 2 + 3 + 2 = 8, where 0 ends it. A body that was
// cut short yields what did arrive.
std::string dechunk(const std::string& body) {
    std::string out;
    size_t at = 0;
    while (at < body.size()) {
        size_t eol = body.find("\r\n", at);
        if (eol == std::string::npos) break;
        size_t n = std::stoul(body.substr(at, eol - at), nullptr, 16);
        if (n == 0) break;
        out += body.substr(eol + 2, n);
        at = eol + 2 + n + 2;
    }
    return out;
}

Reply parseReply(const std::string& all) {
    Reply r;
    auto end = all.find("\r\n\r\n");
    if (end == std::string::npos) return r;
    // The 2 keeps the CR LF of the last field, which Reply::header needs to find that value's end.
    r.head = all.substr(0, end + 2);
    r.body = all.substr(end + 4);
    // "HTTP/1.1 " is nine characters long, so the three digits of the status start at index 9.
    r.status = std::stoi(all.substr(9, 3));
    if (r.header("Transfer-Encoding") == "chunked") r.body = dechunk(r.body);
    return r;
}

// A request with the fields of `head` (each ended by CRLF) and none other; the reply is read to
// the connection's end.
Reply requestRaw(const std::string& method, const std::string& base, const std::string& target, const std::string& head) {
    Socket c(portOf(base));
    // "Connection: close" makes the server end the connection after its answer; the read up to the
    // end in the next line would otherwise wait on a connection kept open.
    c.send(method + " " + target + " HTTP/1.1\r\n" + head + "Connection: close\r\n\r\n");
    return parseReply(c.read(SIZE_MAX));
}
Reply getRaw(const std::string& base, const std::string& target, const std::string& head) {
    return requestRaw("GET", base, target, head);
}

// Adds the Host field without which the server answers 421. Lines in extra must each end with CR
// LF, as they go straight into the header block.
Reply get(const std::string& base, const std::string& target, const std::string& extra = "") {
    return getRaw(base, target, "Host: 127.0.0.1:" + std::to_string(portOf(base)) + "\r\n" + extra);
}

// Moves on by the whole length of part, so overlapping matches count once; part must not be empty.
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Parses without exceptions. A body that is not a JSON object comes back whole in angle brackets,
// so that a failed comparison shows it; an object with no "error" gives "".
std::string errorOf(const Reply& r) {
    auto j = nlohmann::json::parse(r.body, nullptr, false);
    return j.is_object() ? j.value("error", "") : "<" + r.body + ">";
}

// A server with its clock, one plug-in and one page session. The callbacks capture this and read
// session and plugin when they are called, so a test may change either while the server runs.
// server is declared last and is therefore destroyed first, before the members its callbacks use
// and the folder it logs to.
struct ServerBench {
    test::ScratchDir scratch{"media"};
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    MediaPageSession session;
    ActionManifest plugin;
    std::unique_ptr<MediaServer> server;
    explicit ServerBench(bool probe = false) {
        plugin.id = "viewer";
        // The plug-in brings ffmpeg and ffprobe in its "vendor" folder (links to the real ones).
        plugin.dir = scratch.file("plug");
        const std::string vendor = joinPath(plugin.dir, "vendor");
        EXPECT_TRUE(createDirs(vendor));
        for (const auto& [from, name] : {std::pair{std::string(FFMPEG_EXE), "ffmpeg.exe"}, std::pair{std::string(FFPROBE_EXE), "ffprobe.exe"}}) {
            const std::wstring to = toWide(joinPath(vendor, name)), src = toWide(from);
            // A hard link costs nothing but works only within one volume, so a copy is the
            // fallback.
            EXPECT_TRUE(CreateHardLinkW(to.c_str(), src.c_str(), nullptr) || CopyFileW(src.c_str(), to.c_str(), TRUE));
        }
        session.pluginId = "viewer";
        server = std::make_unique<MediaServer>(MediaServerConfig{
            clock, scratch.file("media"), probe,
            [this](const std::string& token) -> std::optional<MediaPageSession> {
                // "pagetok" is the one page token the bench knows; another one stands for a
                // session that is gone.
                if (token != "pagetok") return std::nullopt;
                return session;
            },
            [this](const std::string& id, const std::string&) -> Result<ActionManifest> {
                if (id != plugin.id) return fail("动作插件不存在：" + id);
                return plugin;
            },
            [] { return std::string(kPageOrigin); }});
    }
    static constexpr const char* kPageOrigin = "http://127.0.0.1:4321";
    std::string file(const std::string& name, const std::string& bytes) {
        test::writeBytes(scratch.file(name), bytes);
        return scratch.file(name);
    }
    // Takes the rest of the address after the first "k=", which holds as long as the token is its
    // last parameter.
    std::string tokenOf(const std::string& url) { return url.substr(url.find("k=") + 2); }
};

TEST(MediaServer, TokensSlideAndExpire) {
    ServerBench b;
    const std::string f = b.file("a.mkv", "0123456789");
    // The same file is asked for twice: the two addresses must differ, so that one can be kept in
    // use below while the other lapses.
    const std::string u1 = b.server->streamUrl(f), u2 = b.server->streamUrl(f);
    ASSERT_EQ(u1.rfind(b.server->base() + "/file?k=", 0), 0u);
    EXPECT_EQ(b.tokenOf(u1).size(), 32u);
    EXPECT_NE(u1, u2);
    EXPECT_EQ(b.server->streamUrl(b.scratch.path()), "") << "a folder gets no token";
    EXPECT_EQ(b.server->streamUrl(b.scratch.file("none")), "");
    const std::string base = b.server->base();
    ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_EQ(b.server->jumpTarget("k1"), base + "/file?k=k1");
    const std::string t1 = "/file?k=" + b.tokenOf(u1), t2 = "/file?k=" + b.tokenOf(u2);
    EXPECT_EQ(get(base, t2).status, 200);
    for (int i = 0; i < 6; ++i) {  // used every 20 minutes: valid for two hours
        b.clock->advance(20min);
        ASSERT_EQ(get(base, t1).status, 200) << i;
    }
    // Now 131 minutes after the start: t1 was last used 11 minutes ago, t2 has been idle for the
    // whole 131.
    b.clock->advance(11min);
    Reply gone = get(base, t2);  // left alone since the start
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(errorOf(gone), "直通链接无效或已过期");
    // t1's last good use is now 11 + 31 = 42 minutes back, past its 30.
    b.clock->advance(31min);
    EXPECT_EQ(get(base, t1).status, 404);
    // Back to 11 minutes after t1's last good use, a time at which an entry that was still there
    // would be accepted. The 404 shows that the late request removed it.
    b.clock->advance(-31min);
    EXPECT_EQ(get(base, t1).status, 404) << "an expired token is gone for good";
    EXPECT_EQ(get(base, "/other").status, 404);
    // The bench was built with probe set to false.
    EXPECT_EQ(get(base, "/probe?k=" + b.tokenOf(b.server->streamUrl(f))).status, 404) << "no probe route";
    b.server.reset();  // the log's lines are written behind the requests, all of them by the server's end
    const std::string log = test::readText(b.scratch.file("media\\media-file.log"));
    // The log names a token by its first eight characters, enough to match the lines of one token
    // with each other.
    EXPECT_NE(log.find(" issue OK file=\"a.mkv\" tok=" + b.tokenOf(u1).substr(0, 8) + "…\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" req FAIL token-miss remote=127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find(" k=" + b.tokenOf(u2).substr(0, 8) + "\n"), std::string::npos);
    EXPECT_EQ(log.find(b.tokenOf(u1)), std::string::npos) << "whole tokens are never logged";
}

// Each log line of a request names the client that made it, by its address and port.
TEST(MediaServer, LogLinesNameTheClient) {
    ServerBench b;
    const std::string f = b.file("a.mp4", "0123456789");
    const std::string t = "/file?k=" + b.tokenOf(b.server->streamUrl(f)), base = b.server->base();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(portOf(base)) + "\r\n";
    std::vector<std::string> clients;
    // One target for each kind of line checked below: a file served, an unknown file token and an
    // unknown picture key.
    for (const std::string& target : {t, std::string("/file?k=0123456789abcdef"), std::string("/picture?s=nokey&p=x.png")}) {
        Socket c(portOf(base), "127.0.0.2");
        // Read while the socket is open, since the port cannot be asked for after it closes.
        clients.push_back(c.local());
        c.send("GET " + target + " HTTP/1.1\r\n" + host + "Range: bytes=2-3\r\nConnection: close\r\n\r\n");
        EXPECT_NE(c.read(SIZE_MAX).find("HTTP/1.1 "), std::string::npos);
    }
    ASSERT_TRUE(clients[0].starts_with("127.0.0.2:")) << clients[0];
    b.server.reset();
    const std::string log = test::readText(b.scratch.file("media\\media-file.log"));
    EXPECT_NE(log.find(" req OK file=\"a.mp4\" size=10 range=\"bytes=2-3\" remote=" + clients[0] + "\n"), std::string::npos) << log;
    // "01234567" is the first eight characters of the token sent; "nokey" in the line below is
    // shorter than that and stands whole.
    EXPECT_NE(log.find(" req FAIL token-miss remote=" + clients[1] + " k=01234567\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" req FAIL picture-key-miss remote=" + clients[2] + " key=nokey\n"), std::string::npos) << log;
}

// The server answers only requests that name it as 127.0.0.1 with its port, as the page and
// plug-in servers do: a page of another name that resolves to this machine gets nothing.
TEST(MediaServer, OtherHostNamesAreMisdirected) {
    ServerBench b;
    const std::string f = b.file("a.mp4", "0123456789");
    const std::string t = "/file?k=" + b.tokenOf(b.server->streamUrl(f)), base = b.server->base();
    const std::string port = std::to_string(portOf(base));
    // In order: another name for this machine, the right address without its port, the right field
    // sent twice, a foreign name, an empty value and no Host field at all. getRaw is used because
    // get() would add a correct one.
    for (const std::string& head : {"Host: localhost:" + port + "\r\n", std::string("Host: 127.0.0.1\r\n"),
                                    "Host: 127.0.0.1:" + port + "\r\nHost: 127.0.0.1:" + port + "\r\n",
                                    "Host: rebound.example:" + port + "\r\n", std::string("Host: \r\n"), std::string()}) {
        Reply r = getRaw(base, t, head);
        EXPECT_EQ(r.status, 421) << head;
        EXPECT_EQ(r.body.find("0123456789"), std::string::npos);
    }
    EXPECT_EQ(getRaw(base, t, "Host: 127.0.0.1:" + port + "\r\n").body, "0123456789") << "the token is still good";
}

TEST(MediaServer, AReleasedAddressStopsServingItsFileAtOnce) {
    ServerBench b;
    const std::string f = b.file("a.mp4", "0123456789");
    const std::string kept = b.server->streamUrl(f), released = b.server->streamUrl(f);
    const std::string base = b.server->base();
    ASSERT_EQ(get(base, "/file?k=" + b.tokenOf(released)).status, 200);
    // Either form of an address: the server's own, or the plug-in pages' jump to it.
    b.server->releaseStreamUrl(released);
    // The token ends at the "&", so the parameter after it must not become part of what is looked
    // up. Despite its name, kept is released here too.
    b.server->releaseStreamUrl("/extplugin/api/media-jump?k=" + b.tokenOf(kept) + "&x=1");
    EXPECT_EQ(get(base, "/file?k=" + b.tokenOf(released)).status, 404);
    EXPECT_EQ(get(base, "/file?k=" + b.tokenOf(kept)).status, 404);
    const std::string other = b.server->streamUrl(f);
    // Addresses with no token, an empty one or an unknown one are ignored: they neither throw nor
    // remove a token that is in use.
    for (const std::string& junk : {std::string(), std::string("/x?k="), std::string("/x?k=unknown"), std::string("no query")})
        b.server->releaseStreamUrl(junk);
    EXPECT_EQ(get(base, "/file?k=" + b.tokenOf(other)).status, 200) << "other tokens stay";
}

// The parts of a multipart/byteranges body as (Content-Range, bytes); empty when the body does
// not keep to the format.
std::vector<std::pair<std::string, std::string>> byteRangeParts(const Reply& r) {
    std::vector<std::pair<std::string, std::string>> parts;
    const std::string type = r.header("Content-Type"), key = "multipart/byteranges; boundary=";
    if (type.rfind(key, 0) != 0) return {};
    // The CR LF before the dashes belongs to the delimiter, so the body must start with one, and a
    // part's data ends exactly where the next delimiter begins.
    const std::string delim = "\r\n--" + type.substr(key.size());
    size_t at = 0;
    while (r.body.compare(at, delim.size(), delim) == 0) {
        at += delim.size();
        // After the closing delimiter nothing may follow but its own CR LF; more bytes there would
        // make the walk fail.
        if (r.body.compare(at, 4, "--\r\n") == 0 && at + 4 == r.body.size()) return parts;
        const size_t headEnd = r.body.find("\r\n\r\n", at);
        if (headEnd == std::string::npos) return {};
        // Keeps the CR LF of the last field, so that the searches below also find a line end when
        // the field they look for is the last.
        const std::string head = r.body.substr(at, headEnd + 2 - at);
        const size_t cr = head.find("Content-Range: bytes ");
        if (cr == std::string::npos || head.find("Content-Type: video/x-matroska\r\n") == std::string::npos) return {};
        // 21 is the length of "Content-Range: bytes ".
        const std::string range = head.substr(cr + 21, head.find("\r\n", cr) - cr - 21);
        // For "20-29/3145728" stoull stops at the dash and gives 20, then at the slash and gives
        // 29. Both ends are included, so the part holds 29 - 20 + 1 = 10 bytes.
        const uint64_t first = std::stoull(range), last = std::stoull(range.substr(range.find('-') + 1));
        at = headEnd + 4;
        parts.push_back({range, r.body.substr(at, size_t(last - first + 1))});
        at += size_t(last - first + 1);
    }
    // Reached when a part is not followed by a delimiter, for instance because its data is longer
    // or shorter than its range says.
    return {};
}

// The image viewer draws a "/file" picture onto a canvas: only the main page's origin may read it.
TEST(MediaServer, OnlyThePageOriginMayReadAFile) {
    ServerBench b;
    const std::string url = b.server->streamUrl(b.file("a.jpg", "\xff\xd8\xff\xd9"));
    const std::string target = "/file?k=" + b.tokenOf(url), base = b.server->base();
    struct Case {
        std::string origin, allowed;
    };
    // Another port on the same address is another origin; "null" is what a browser sends for an
    // opaque one; the empty string stands for a request without an Origin field.
    for (const Case& c : {Case{ServerBench::kPageOrigin, ServerBench::kPageOrigin}, Case{"http://127.0.0.1:4322", ""},
                          Case{"null", ""}, Case{"", ""}}) {
        Reply r = get(base, target, c.origin.empty() ? "" : "Origin: " + c.origin + "\r\n");
        // The file is served whatever the origin. What changes is the permission field, and it is
        // the browser that keeps a page without it from reading the answer.
        EXPECT_EQ(r.status, 200) << c.origin;
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), c.allowed) << c.origin;
        EXPECT_EQ(r.body, "\xff\xd8\xff\xd9");
    }
    EXPECT_EQ(get(base, "/file?k=0123", std::string("Origin: ") + ServerBench::kPageOrigin + "\r\n").header("Access-Control-Allow-Origin"), "")
        << "nothing is allowed without a live token";
}

// The image viewer's key: the page forms a picture's address from the key's base and the path.
TEST(MediaServer, APictureKeyOpensPictureFilesByTheirPath) {
    ServerBench b;
    const std::string base = b.server->base(), keyBase = b.server->pictureAddressBase();
    ASSERT_EQ(keyBase.rfind(base + "/picture?s=", 0), 0u) << keyBase;
    ASSERT_EQ(keyBase.substr(keyBase.size() - 3), "&p=");
    // The key lies between "/picture?s=", 11 characters, and "&p=", 3 characters, so 11 + 3 = 14
    // characters beside the base are not part of it.
    const std::string key = keyBase.substr(base.size() + 11, keyBase.size() - base.size() - 14);
    EXPECT_EQ(key.size(), 32u);
    EXPECT_NE(b.server->pictureAddressBase(), keyBase) << "each call gives a new key";
    // Forms the target as the page does. The path must be percent-encoded, or a "#" or "&" in a
    // file name would cut it short.
    const auto at = [&](const std::string& path) { return keyBase.substr(base.size()) + percentEncoded(path); };

    // The name has a space, "#", "&", characters beyond ASCII and an upper-case extension, so both
    // the decoding of the address and the choice of the type are put to use.
    test::writeBytes(b.scratch.file("文件 #1&2.JPG"), "\xff\xd8\xff\xd9");
    // The additional parameter n does not disturb the lookup of the key or the path.
    Reply ok = get(base, at(b.scratch.file("文件 #1&2.JPG")) + "&n=7", std::string("Origin: ") + ServerBench::kPageOrigin + "\r\n");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "\xff\xd8\xff\xd9");
    EXPECT_EQ(ok.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(ok.header("Access-Control-Allow-Origin"), ServerBench::kPageOrigin);
    b.file("b.bmp", "BM");
    EXPECT_EQ(get(base, at(b.scratch.file("b.bmp"))).header("Content-Type"), "image/bmp");

    // What a key does not open: other files, device, object and extended paths, shares, alternate
    // streams, folders, missing files, the "/file" route, and anything once the key has gone
    // unused for 30 minutes.
    b.file("notes.txt", "secret");
    // A folder with a picture's extension gets past the check of the name and has to be caught
    // when it is opened.
    EXPECT_TRUE(createDirs(b.scratch.file("folder.png")));
    struct Refused {
        std::string target;
        int status;
    };
    // The two codes mark two stages. 404 is for a path refused by its form or extension, or for a
    // key that does not count there; 500 is for an acceptable picture path that cannot be opened
    // as a file, here the folder and the missing picture.
    for (const Refused& r : {Refused{at(b.scratch.file("notes.txt")), 404}, Refused{at("\\\\.\\pipe\\x.jpg"), 404},
                             Refused{at("\\\\?\\GLOBALROOT\\x.jpg"), 404}, Refused{at("mtp://dev/x.jpg"), 404},
                             Refused{at("\\\\?\\" + b.scratch.file("b.bmp")), 404}, Refused{at("\\\\127.0.0.1\\pics\\x.jpg"), 404},
                             Refused{at("//127.0.0.1/pics/x.jpg"), 404}, Refused{at(b.scratch.file("notes.txt") + ":x.png"), 404},
                             Refused{at("x.jpg"), 404}, Refused{at(b.scratch.file("folder.png")), 500},
                             Refused{at(b.scratch.file("none.png")), 500}, Refused{"/file?k=" + key, 404},
                             Refused{"/picture?s=0123&p=" + percentEncoded(b.scratch.file("b.bmp")), 404}}) {
        Reply refused = get(base, r.target);
        EXPECT_EQ(refused.status, r.status) << r.target;
        EXPECT_EQ(refused.body.find("secret"), std::string::npos);
    }
    for (int i = 0; i < 3; ++i) {  // used every 20 minutes: still valid
        // The third use comes 60 minutes on, twice the allowed idle time, which works because each
        // use starts the 30 minutes again.
        b.clock->advance(20min);
        ASSERT_EQ(get(base, at(b.scratch.file("b.bmp"))).status, 200) << i;
    }
    b.clock->advance(31min);
    EXPECT_EQ(errorOf(get(base, at(b.scratch.file("b.bmp")))), "直通链接无效或已过期");
    // Puts the clock back to the key's last good use, to show that the key was removed and not
    // merely judged by the time.
    b.clock->advance(-31min);
    EXPECT_EQ(get(base, at(b.scratch.file("b.bmp"))).status, 404) << "an expired key is gone for good";
    b.server.reset();
    const std::string log = test::readText(b.scratch.file("media\\media-file.log"));
    EXPECT_NE(log.find(" picture-key OK key=" + key.substr(0, 8) + "…\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(key), std::string::npos) << "whole keys are never logged";
}

TEST(MediaServer, FileRanges) {
    ServerBench b;
    std::string bytes;
    for (uint32_t i = 0; i < 3 * 1024 * 1024; ++i) bytes += char((i * 2654435761u) >> 24);  // no short period
    const size_t n = bytes.size();
    // The extension is in upper case, yet the type expected below is the one for ".mkv".
    const std::string f = b.file("clip.MKV", bytes);
    const std::string base = b.server->base();
    const std::string t = "/file?k=" + b.tokenOf(b.server->streamUrl(f));
    std::string many = "bytes=0-0";
    // Adds 16 ranges to the first, 10-10 up to 160-160, which makes 17. They are tiny and do not
    // overlap, so their number alone is the reason for the whole file.
    for (int i = 1; i <= 16; ++i) many += "," + std::to_string(i * 10) + "-" + std::to_string(i * 10);
    // How the answer is checked follows from parts: none goes with a 416, one with a plain body,
    // and several with a multipart body. With n = 3145728, "bytes=-5" is {3145723, 5}. A request
    // for two ranges of which one is dropped gets a plain 206 and no multipart.
    struct Case {
        std::string range;
        int status;
        std::vector<std::pair<size_t, size_t>> parts;  // (first, count) of each range answered
    } cases[] = {
        {"", 200, {{0, n}}},
        {"bytes=0-1", 206, {{0, 2}}},
        {"bytes=100-", 206, {{100, n - 100}}},
        {"bytes=-5", 206, {{n - 5, 5}}},
        {"bytes=5-4000000000", 206, {{5, n - 5}}},
        {"bytes=99999999-", 416, {}},
        {"bytes=-0", 416, {}},
        // Several ranges: one part each, in the order asked; ranges past the end are dropped.
        {"bytes=0-9,20-29", 206, {{0, 10}, {20, 10}}},
        {"bytes=-1, 0-0", 206, {{n - 1, 1}, {0, 1}}},
        {"bytes=0-1,99999999-", 206, {{0, 2}}},
        {"bytes=99999999-,99999998-", 416, {}},
        {"bytes=0-1048575,2097152-2621439", 206, {{0, 1048576}, {2097152, 524288}}},  // streamed, not inline
        // What the server answers with the whole file: more ranges than it serves, overlaps adding
        // up to more than the file, and headers it does not understand.
        {many, 200, {{0, n}}},
        {"bytes=0-,0-", 200, {{0, n}}},
        {"bytes=x-5", 200, {{0, n}}},
        {"bytes=5-1", 200, {{0, n}}},
        {"items=0-1", 200, {{0, n}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        Reply r = get(base, t, !c.range.empty() ? "Range: " + c.range + "\r\n" : "");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
        // A 416 has no range to name, so Content-Range carries "*" and the size, from which the
        // client can ask again.
        if (c.status == 416) {
            EXPECT_EQ(r.header("Content-Range"), "bytes */" + std::to_string(n));
            continue;
        }
        // Turns (first, count) into the header's form, where the last byte is included: (0, 10)
        // becomes "0-9/3145728".
        auto rangeOf = [&](size_t first, size_t count) {
            return std::to_string(first) + "-" + std::to_string(first + count - 1) + "/" + std::to_string(n);
        };
        if (c.parts.size() > 1) {
            auto parts = byteRangeParts(r);
            ASSERT_EQ(parts.size(), c.parts.size()) << r.header("Content-Type") << "\n" << r.body.substr(0, 300);
            for (size_t i = 0; i < parts.size(); ++i) {
                EXPECT_EQ(parts[i].first, rangeOf(c.parts[i].first, c.parts[i].second));
                // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print up to
                // megabytes of bytes on a mismatch.
                EXPECT_TRUE(parts[i].second == bytes.substr(c.parts[i].first, c.parts[i].second)) << i;
            }
            // In a multipart answer the ranges stand in the parts' own headers, so the outer one
            // has none.
            EXPECT_EQ(r.header("Content-Range"), "");
            continue;
        }
        EXPECT_EQ(r.header("Content-Type"), "video/x-matroska");
        // Checked first and by size, so that a wrong length is reported as two numbers.
        ASSERT_EQ(r.body.size(), c.parts[0].second);
        EXPECT_TRUE(r.body == bytes.substr(c.parts[0].first, c.parts[0].second));
        EXPECT_EQ(r.header("Content-Range"), c.status == 206 ? "bytes " + rangeOf(c.parts[0].first, c.parts[0].second) : "");
    }
    Reply first = get(base, t, "Range: bytes=0-1\r\n");
    // Sending the server's own date back means "not changed since", which is answered with 304.
    EXPECT_EQ(get(base, t, "If-Modified-Since: " + first.header("Last-Modified") + "\r\n").status, 304);
    // HEAD: the GET's status and fields with the length its body has, and no body.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(portOf(base)) + "\r\n";
    for (const auto& [range, status, length] : {std::tuple{std::string(), 200, n}, std::tuple{std::string("bytes=100-"), 206, n - 100}}) {
        SCOPED_TRACE(range);
        // get() always sends GET, so the request is put together here with its own Host field.
        Reply head = requestRaw("HEAD", base, t, host + (range.empty() ? "" : "Range: " + range + "\r\n"));
        EXPECT_EQ(head.status, status);
        EXPECT_EQ(head.header("Content-Length"), std::to_string(length));
        // The length is known in advance, so the answer states it and is not chunked.
        EXPECT_EQ(head.header("Transfer-Encoding"), "");
        EXPECT_EQ(head.header("Content-Type"), "video/x-matroska");
        EXPECT_EQ(head.body.size(), 0u);
    }
}

TEST(MediaServer, SessionRoutes) {
    ServerBench b;
    // One file makes 0 the sole valid index; 1, -1 and a missing index are refused below.
    b.session.files = {b.file("a.avi", "x")};
    const std::string base = b.server->base();
    EXPECT_EQ(errorOf(get(base, "/media?token=nope&i=0")), "会话不存在或已失效");
    Reply r = get(base, "/media?token=pagetok&i=1");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(errorOf(r), "文件索引越界");
    EXPECT_EQ(get(base, "/media?token=pagetok&i=-1").status, 400);
    EXPECT_EQ(get(base, "/media?token=pagetok").status, 400);

    webshell::HttpRequest req;
    req.params = {{"token", "pagetok"}, {"i", "0"}, {"t", "12.3456"}};
    webshell::HttpResponse res;
    // The route is called directly, without a socket. It answers with a redirect to the media
    // server's own address, carrying over the token, the index and the start time.
    b.server->mediaRoute(req, res);
    EXPECT_EQ(res.status, 302);
    ASSERT_EQ(res.headers.size(), 1u);
    // The time is rounded to three decimals: 12.3456 becomes 12.346.
    EXPECT_EQ(res.headers[0].second, base + "/media?token=pagetok&i=0&t=12.346");
    // Without ffmpeg: an ".avi" can't play, an ".mp4" is served as it is.
    b.plugin.ffmpeg = "none.exe";
    b.plugin.dir = b.scratch.file("empty");
    // Even with nothing in the plug-in's folder an ffmpeg may be found on the PATH of the machine
    // that runs the tests, so the checks below run only where none is found.
    auto [ff, probe] = resolveFFmpegPair(b.plugin);
    if (ff.empty()) {
        webshell::HttpResponse none;
        b.server->mediaRoute(req, none);
        EXPECT_EQ(none.status, 500);
        // The four backslashes in the source are two in the text: the body is JSON, which writes
        // one backslash as two.
        EXPECT_NE(none.body.find("未找到 ffmpeg（插件目录 vendor\\\\ 或 PATH），无法播放该格式"), std::string::npos) << none.body;
        b.session.files = {b.file("b.mp4", "y")};
        webshell::HttpResponse mp4;
        b.server->mediaRoute(req, mp4);
        EXPECT_EQ(mp4.status, 302);
        // Cutting off the base leaves the path and query, which is the form get() takes.
        EXPECT_EQ(get(base, mp4.headers.at(0).second.substr(base.size())).body, "y");
    }
    // The session now names a plug-in the bench does not have, and the text of the lookup's error
    // has to reach the response.
    b.session.pluginId = "other";
    webshell::HttpResponse missing;
    b.server->mediaInfoRoute(req, missing);
    EXPECT_EQ(missing.status, 500);
    EXPECT_NE(missing.body.find("动作插件不存在：other"), std::string::npos);
}

TEST(MediaServer, LiveStreamEndsWithItsClient) {
    ServerBench b;
    // A clip of its own: ffmpeg makes it from its test sources.
    const std::string clip = b.scratch.file("long.mkv");
    // The codecs matter: H.264 and AAC can be copied into MP4 as they are, which the log's
    // "remux(copy)" below depends on. Thirty seconds make the stream long enough to be left early.
    test::ProcessResult made = test::runProcess(FFMPEG_EXE, {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                                             "testsrc=size=320x240:rate=25:duration=30", "-f", "lavfi", "-i",
                                                             "sine=duration=30", "-c:v", "libx264", "-preset", "ultrafast",
                                                             "-c:a", "aac", "-shortest", clip}, 180000);
    ASSERT_EQ(made.exitCode, 0u) << made.err;
    b.session.files = {clip};
    const std::string base = b.server->base();
    {
        Socket c(portOf(base));
        // Sent by hand, because get() reads up to the end and this client has to leave before it.
        c.send("GET /media?token=pagetok&i=0 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(portOf(base)) + "\r\n\r\n");
        const std::string first = c.read(200000);
        ASSERT_NE(first.find("Content-Type: video/mp4"), std::string::npos) << first.substr(0, 300);
        // An "ftyp" box starts an MP4 file and a "moof" box starts a fragment, so the two together
        // show a fragmented MP4, which can be played while it is still being made.
        EXPECT_NE(first.find("ftyp"), std::string::npos);
        EXPECT_NE(first.find("moof"), std::string::npos);
        // Checked while the socket is open; the closing brace destroys it and so ends the
        // connection.
        EXPECT_EQ(b.server->liveStreams(), 1u);
    }  // the client goes away in the middle of the stream
    // The server learns of the lost client some time after the close, so the count is polled, for
    // about 30 seconds at most. The log is read after that, when its closing lines are expected.
    for (int i = 0; i < 3000 && b.server->liveStreams() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(b.server->liveStreams(), 0u);
    const std::string log = test::readText(b.scratch.file("media\\ffmpeg-live.log"));
    EXPECT_NE(log.find("mode=remux(copy)"), std::string::npos) << log;
    EXPECT_NE(log.find("-c copy -bsf:a aac_adtstoasc"), std::string::npos);
    EXPECT_NE(log.find("first_byte=+"), std::string::npos);
    EXPECT_NE(log.find("exit="), std::string::npos);
    EXPECT_NE(log.find("pushed="), std::string::npos);

    // mediainfo: an H.264/AAC ".mkv" is streamed.
    webshell::HttpRequest req;
    req.params = {{"token", "pagetok"}, {"i", "0"}};
    webshell::HttpResponse res;
    b.server->mediaInfoRoute(req, res);
    auto info = nlohmann::json::parse(res.body);
    // The mode is "transcode" although the same clip was copied above: it tells the page to play
    // from the stream and says nothing about re-encoding.
    EXPECT_EQ(info["mode"], "transcode");
    EXPECT_EQ(info["streamBase"], base);
    EXPECT_EQ(info["vcodec"], "h264");
    // The width given to testsrc above.
    EXPECT_EQ(info["width"], 320);
}

// A re-encoding keeps a constant frame rate, spelt as the plug-in's ffmpeg spells it: "-vsync cfr"
// in the tests' ffmpeg (older than 5.1), "-fps_mode cfr" in a newer build (a stand-in).
TEST(MediaServer, AReencodingSpellsTheFrameRateAsItsFFmpegDoes) {
    const std::string newer = joinPath(joinPath(exeDir(), "fixtures"), "ffmpeg_newer.exe");
    // Each entry holds the program, the spelling that must be in the log and the one that must
    // not. The spaces around the first make it match as a whole argument pair.
    for (const auto& [program, spelling, other] : {std::tuple{std::string(FFMPEG_EXE), " -vsync cfr ", "-fps_mode"},
                                                   std::tuple{newer, " -fps_mode cfr ", "-vsync"}}) {
        SCOPED_TRACE(program);
        ServerBench b;
        // The plug-in brings this ffmpeg alone.
        b.plugin.dir = b.scratch.file("plug-ffmpeg-only");
        const std::string vendor = joinPath(b.plugin.dir, "vendor");
        ASSERT_TRUE(createDirs(vendor));
        const std::wstring to = toWide(joinPath(vendor, "ffmpeg.exe")), from = toWide(program);
        ASSERT_TRUE(CreateHardLinkW(to.c_str(), from.c_str(), nullptr) || CopyFileW(from.c_str(), to.c_str(), TRUE));
        b.session.files = {b.file("a.avi", std::string(4096, 'z'))};  // no probe says it can be copied
        // Two streams from one server, so that the spelling is also checked for a stream that is
        // not the server's first.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(get(b.server->base(), "/media?token=pagetok&i=0").status, 200);
            // Waits for the stream to end before the next one starts or the log is read.
            for (int w = 0; w < 3000 && b.server->liveStreams() != 0; ++w) std::this_thread::sleep_for(10ms);
        }
        const std::string log = test::readText(b.scratch.file("media\\ffmpeg-live.log"));
        EXPECT_EQ(count(log, "mode=reencode"), 2u) << log;
        EXPECT_EQ(count(log, spelling), 2u) << log;
        EXPECT_EQ(log.find(other), std::string::npos) << log;
    }
}

// ffmpeg's standard error lands in the live-stream log, a bounded amount of it per stream.
TEST(MediaServer, FFmpegErrorsGoToTheLiveLog) {
    // The first cap has room for ffmpeg's whole message; 12 bytes cut it off in its first words.
    for (size_t cap : {size_t(64 * 1024), size_t(12)}) {
        SCOPED_TRACE(cap);
        ServerBench b;
        // The bench's own server runs with the default cap, so a second one is configured like it,
        // with simpler callbacks that accept whatever token and plug-in they are given. They hold
        // b by reference and see the session's file that is set afterwards.
        MediaServerConfig config{
            b.clock, b.scratch.file("media"), false, [&b](const std::string&) { return std::optional(b.session); },
            [&b](const std::string&, const std::string&) -> Result<ActionManifest> { return b.plugin; }};
        config.liveErrorCap = cap;
        b.server = std::make_unique<MediaServer>(std::move(config));
        b.session.files = {b.file("broken.mkv", std::string(4096, 'z'))};
        Reply r = get(b.server->base(), "/media?token=pagetok&i=0");
        // The status is 200 even though ffmpeg fails, so the log is where the failure can be seen.
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "") << "ffmpeg reads no media from it";
        for (int i = 0; i < 3000 && b.server->liveStreams() != 0; ++i) std::this_thread::sleep_for(10ms);
        const std::string log = test::readText(b.scratch.file("media\\ffmpeg-live.log"));
        const size_t said = log.find("Invalid data found when processing input");
        // Ends the test when it is missing, since its position is compared with those of the other
        // lines below.
        const size_t exit = log.find("    exit=exit status ");
        ASSERT_NE(exit, std::string::npos) << log;
        if (cap > 1000) {
            EXPECT_NE(said, std::string::npos) << log;
            EXPECT_LT(said, exit) << "what ffmpeg said comes before its exit";
            EXPECT_EQ(log.find("left out"), std::string::npos) << log;
        } else {
            EXPECT_EQ(said, std::string::npos) << log;
            // The note on what was left out stands after the kept bytes and before the exit line;
            // its position gives the length of what was kept.
            const size_t cut = log.find("    (ffmpeg standard error: ");
            ASSERT_NE(cut, std::string::npos) << log;
            EXPECT_LT(cut, exit);
            // Kept: the cap's worth of what ffmpeg said, right after the arguments, ended by a line end.
            const size_t keptAt = log.find("\n", log.find("    args=")) + 1;
            // With the cap of 12 the distance is 13: twelve kept bytes and one line end.
            EXPECT_EQ(cut - keptAt, cap + 1) << log;  // the kept bytes and the line end added after them
        }
    }
}

}  // namespace
}  // namespace tarvok
