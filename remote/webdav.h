// The WebDAV client: one object per configured server, shared by every task that works on it.
// It turns paths relative to the base URL into request URLs, sends PROPFIND, GET, PUT, DELETE,
// MKCOL and MOVE, authenticates with Digest (MD5, qop "auth") after a Digest challenge or with
// Basic after a Basic challenge, retries while the server answers 503, and reads multistatus
// answers into plain entries. It keeps no files and knows nothing of "webdav://" paths.
//
// Credentials: Basic is sent only once the server asked for it (and then with every later
// request of this client, which talks to one server only), never over plain http unless the
// server's record allows it; no request follows a redirect, so nothing reaches another host.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "remote/webdav_http_windows.h"

namespace tarvok {

extern const ErrorTag errWebDavNotFoundTag;  // the item does not exist on the server
extern const Error errWebDavNotFound;        // "WebDAV 项目不存在"
extern const ErrorTag errWebDavExistsTag;    // MKCOL of a name the server already has (405)

// One remote item.
struct WebDavEntry {
    std::string rel;   // relative to the base, without leading or trailing "/"
    std::string name;  // the last segment
    bool isDir = false;
    int64_t size = 0;   // bytes
    int64_t mtime = 0;  // Unix seconds; 0 when the server gives none
};

// One "response" element of a multistatus answer: its href decoded to a path, and its properties.
struct WebDavResponse {
    std::string path;  // decoded once, "/" at the end kept
    WebDavEntry props;  // isDir, size, mtime
};

// A parsed Digest challenge. `qop` is the server's list as sent; `qopAuth` whether it offers
// "auth" itself (not merely "auth-int").
struct WebDavChallenge {
    std::string realm, nonce, opaque, qop, algo;
    bool qopAuth = false;
};

// The pause between attempts; a test puts in one that records the waits and returns at once.
class WebDavPause {
public:
    virtual ~WebDavPause() = default;
    // Waits `delay`, or fails early with the context's cancel or deadline.
    virtual Status wait(std::chrono::milliseconds delay, const WebDavContext& ctx) = 0;
};
std::shared_ptr<WebDavPause> realWebDavPause();

struct WebDavOptions {
    // Whether Basic credentials may travel over plain http (the user agreed in the record).
    bool basicOverHttp = false;
    // The longest wait for any one piece of progress of a request.
    std::chrono::milliseconds progressLimit{30000};
    std::shared_ptr<WebDavPause> pause;  // none: the real one
};

// An open download; destroying it closes the response.
class WebDavStream {
public:
    explicit WebDavStream(std::unique_ptr<HttpReply> reply) : reply_(std::move(reply)) {}
    Result<size_t> read(char* buf, size_t n) { return reply_->read(buf, n); }

private:
    std::unique_ptr<HttpReply> reply_;
};

class WebDavClient {
public:
    // `url` trimmed; "https://" put in front when it names neither "http://" nor "https://";
    // "/" appended. A blank URL fails with "缺少 WebDAV 地址".
    static Result<std::shared_ptr<WebDavClient>> create(std::string_view url, std::string user, std::string password,
                                                        WebDavOptions options = {});

    const std::string& base() const { return base_; }
    // The absolute, percent-encoded URL of `rel` ("/" at its ends ignored).
    std::string url(std::string_view rel) const;

    Status init(const WebDavContext& ctx);  // the base collection answers, or is made along its path
    // init, once per client: later calls answer at once after one succeeded.
    Status ensureBase(const WebDavContext& ctx);
    Status ping(const WebDavContext& ctx);  // the base answers PROPFIND below 300
    Result<WebDavEntry> statRel(const WebDavContext& ctx, std::string_view rel);
    Result<std::vector<WebDavEntry>> listDir(const WebDavContext& ctx, std::string_view rel);  // server's order
    Result<std::string> read(const WebDavContext& ctx, std::string_view rel);
    Result<std::unique_ptr<WebDavStream>> readStream(const WebDavContext& ctx, std::string_view rel);
    // Stores `body` (none: empty) of `size` bytes (negative: not announced, sent chunked) at rel,
    // creating missing parent collections first.
    Status write(const WebDavContext& ctx, std::string_view rel, WebDavBody* body, int64_t size);
    // The PUT alone, for callers that made the parent collections already (a tree upload makes
    // each folder once).
    Status put(const WebDavContext& ctx, std::string_view rel, WebDavBody* body, int64_t size);
    Status del(const WebDavContext& ctx, std::string_view rel);  // already gone counts as deleted
    Status mkcolChain(const WebDavContext& ctx, std::string_view rel, bool skipLast);
    // One new collection, judged by its answer: a taken name is errWebDavExistsTag
    // ("已存在同名项目"), another refusal "WebDAV 新建文件夹失败: %d".
    Status mkcol(const WebDavContext& ctx, std::string_view rel);
    // Moves or renames on the server; an existing target is replaced only with `overwrite`.
    Status move(const WebDavContext& ctx, std::string_view from, std::string_view to, bool overwrite = false);
    // Copies an item with everything under it on the server itself ("WebDAV 复制失败: %d").
    Status copy(const WebDavContext& ctx, std::string_view from, std::string_view to, bool overwrite = false);

    // The Digest state, for tests of the challenge rules.
    std::optional<WebDavChallenge> challenge() const;

private:
    WebDavClient(std::string base, std::string user, std::string password, WebDavOptions options);

    struct Request {
        std::string method, url;
        WebDavBody* body = nullptr;
        int64_t length = 0;
        std::string contentType, depth, destination;
        bool overwrite = false;  // "Overwrite" with a destination: "T" or "F"
    };
    // One request with its retries while busy (waits of `waits`, one attempt more than waits)
    // and one answer to an authentication challenge.
    Result<std::unique_ptr<HttpReply>> exchange(const WebDavContext& ctx, const Request& r,
                                                const std::vector<int>& waitsSeconds);
    Result<std::unique_ptr<HttpReply>> sendOnce(const WebDavContext& ctx, const Request& r);
    // MOVE or COPY to `to`; a status of 300 or more gives `failure` and the status.
    Status relocate(const WebDavContext& ctx, const char* method, std::string_view from, std::string_view to,
                    bool overwrite, const char* failure);
    Result<std::unique_ptr<HttpReply>> propfind(const WebDavContext& ctx, const std::string& url, const char* depth);
    // PROPFIND of rel read into its responses; a 404 is the not-found error when asked, else a status error.
    Result<std::vector<WebDavResponse>> propfindResponses(const WebDavContext& ctx, std::string_view rel,
                                                          const char* depth, bool missingIsNotFound);
    std::optional<std::string> authorization(const std::string& method, const std::string& url);
    void setChallenge(std::string_view header);

    std::string base_;
    std::string user_;
    std::string password_;
    bool https_ = false;
    WebDavOptions options_;
    HttpSession http_;

    mutable std::mutex authMu_;
    std::optional<WebDavChallenge> chal_;
    uint32_t nc_ = 0;
    bool basicAsked_ = false;  // the server asked for Basic: it goes with every request from then on
    std::atomic<bool> baseReady_{false};
};

// ---- the pieces, named so that tests can reach them -----------------------------------------

std::string webdavMD5Hex(std::string_view text);
// `n` lower-case hex characters from n/2 random bytes.
std::string webdavRandHex(int n);
// A "WWW-Authenticate: Digest ..." value; quoted values may hold commas and escaped quotes.
WebDavChallenge parseWebDavChallenge(std::string_view header);
// The request target of a URL: its percent-encoded path, and "?" and the query when there is one.
std::string webdavRequestURI(std::string_view url);
// The Authorization value for one request (nc and cnonce given).
std::string webdavDigestHeader(const WebDavChallenge& c, std::string_view user, std::string_view password,
                               std::string_view method, std::string_view url, uint32_t nc, std::string_view cnonce);

Result<std::vector<WebDavResponse>> parseMultistatus(std::string_view xml);
// An HTTP date of the RFC 1123 form as Unix seconds; none when it does not read.
std::optional<int64_t> parseHttpDate(std::string_view text);

}  // namespace tarvok
