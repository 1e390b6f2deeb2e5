/*
 * Speaks WebDAV to one server: it builds request URLs from a base address and relative paths,
 * sends them with retries and a login, and turns multistatus XML into entries. The client's
 * operations fill a Request and hand it to exchange(), which calls sendOnce() for an attempt and
 * once more after a 401 it can answer. The login state learned there, a Digest challenge with its
 * counter or the demand for Basic, is guarded by authMu_ and used for later requests. Paths are
 * plain text inside, encoded on the way out and decoded from the server's hrefs.
 */
#include "remote/webdav.h"

#include <algorithm>
#include <pugixml.hpp>
#include <thread>

#include "base/base64.h"
#include "base/digest_windows.h"
#include "base/text.h"
#include "remote/webdav_names.h"

namespace tarvok {

// The tags mark two outcomes by kind and not by message text: the item is missing, or the name is
// taken. An Error is given the address of its tag, so the tags live at file scope.
const ErrorTag errWebDavNotFoundTag{"webdav-not-found"};
const Error errWebDavNotFound("WebDAV 项目不存在", &errWebDavNotFoundTag);
const ErrorTag errWebDavExistsTag{"webdav-exists"};

namespace {

// The PROPFIND body: the three properties the entries are made of.
constexpr std::string_view kPropfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
    "<D:propfind xmlns:D=\"DAV:\"><D:prop>\n"
    "<D:resourcetype/><D:getlastmodified/><D:getcontentlength/>\n"
    "</D:prop></D:propfind>";
// Seconds to wait before each further attempt, so there is one attempt more than there are
// numbers. A server that keeps answering 503 is given up after 1+2+4 = 7 seconds of waiting, an
// upload after 1+2+4+8+15 = 30.
const std::vector<int> kRequestWaits = {1, 2, 4};        // 4 attempts
const std::vector<int> kUploadWaits = {1, 2, 4, 8, 15};  // 6 attempts

// Cuts slashes at both ends only: "/a//b/" becomes "a//b". The result is a view into the caller's
// text and lives no longer than that text.
std::string_view trimSlashes(std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequalsAscii(s.substr(0, prefix.size()), prefix);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes once, so "%2541" gives "%41" and not "A". One broken escape refuses the whole text.
std::optional<std::string> percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both digits must lie inside the text: in "ab%4" the "%" is at 2, and 2 + 2 = 4 equals
        // the size, so the text is refused.
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += char(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// Letters, digits and "-_.~$&+,/:;=@" stay; every other byte becomes "%" and two upper-case hex digits.
std::string percentEncodePath(std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    // Expects decoded text: "%" is not among the kept characters and becomes "%25", so encoding
    // twice would change the path. "?" and "#" in a file name become "%3F" and "%23" and cannot
    // start a query or fragment. The byte is unsigned so that both table indexes stay within 0 to
    // 15: 0xC3 gives "%C3".
    for (unsigned char c : s) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          std::string_view("-_.~$&+,/:;=@").find(char(c)) != std::string_view::npos;
        if (keep) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A URL taken apart: "scheme://authority" (kept as written), the path decoded once, and what follows.
struct UrlParts {
    std::string origin;  // "scheme://userinfo@host:port", empty for a bare path
    std::string scheme;
    std::string hostPort;  // without user information
    std::string rawPath;
    std::string path;  // decoded
    std::string rest;  // "?query#fragment" as written
    std::string rawQuery;
    bool hasQuery = false;
};

// Accepts a full URL or a bare path, the two forms a server may use in an href. No value means
// that the text is neither, or that its path holds a broken escape.
std::optional<UrlParts> parseUrl(std::string_view u) {
    UrlParts p;
    std::string_view after = u;
    const size_t sep = u.find("://");
    const size_t firstSlash = u.find('/');
    if (sep != std::string_view::npos && sep > 0 && (firstSlash == std::string_view::npos || sep < firstSlash)) {
        p.scheme = std::string(u.substr(0, sep));
        for (char c : p.scheme)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
        std::string_view rest = u.substr(sep + 3);
        const size_t end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        for (unsigned char c : authority)
            if (c <= ' ' || c == 0x7f) return std::nullopt;
        p.origin = std::string(u.substr(0, sep + 3)) + std::string(authority);
        // The last "@" ends the user information, so an "@" inside a password does not cut the
        // host short.
        const size_t at = authority.rfind('@');
        p.hostPort = std::string(at == std::string_view::npos ? authority : authority.substr(at + 1));
        after = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    } else if (!u.empty() && u.front() != '/') {
        const size_t colon = u.find(':');
        if (colon != std::string_view::npos && (firstSlash == std::string_view::npos || colon < firstSlash))
            return std::nullopt;  // an opaque form such as "mailto:x"
    }
    // The query and fragment are split off before decoding. An encoded "%3F" in a name therefore
    // stays in the path and does not start a query.
    const size_t restAt = after.find_first_of("?#");
    p.rawPath = std::string(after.substr(0, restAt));
    if (restAt != std::string_view::npos) {
        p.rest = std::string(after.substr(restAt));
        if (after[restAt] == '?') {
            p.hasQuery = true;
            std::string_view q = after.substr(restAt + 1);
            p.rawQuery = std::string(q.substr(0, q.find('#')));
        }
    }
    auto decoded = percentDecode(p.rawPath);
    if (!decoded) return std::nullopt;
    p.path = std::move(*decoded);
    return p;
}

std::string statusMessage(const HttpReply& r) {
    return "WebDAV 服务器返回 " + std::to_string(r.status) + " " + r.statusText;
}

// Writes a quoted string for the Digest header: quotes and backslashes get a backslash before
// them, so a user name a"b is sent as "a\"b" and cannot end the field early.
std::string dquoted(std::string_view v) {
    std::string out = "\"";
    for (char c : v) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Servers choose their own namespace prefix, and pugixml leaves it in the name. "D:response",
// "d:response" and "response" all give "response".
std::string_view localName(const pugi::xml_node& n) {
    std::string_view name = n.name();
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Returns an empty node when no child matches. pugixml lets an empty node be searched and read as
// empty text, so callers chain these lookups without checking each step.
pugi::xml_node childNamed(const pugi::xml_node& parent, std::string_view local) {
    for (auto c = parent.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && localName(c) == local) return c;
    return {};
}

// Tries three readings in turn. A full URL and a bare path both give the decoded path; a relative
// name such as "a:b.txt", which parseUrl() takes for an opaque form, is decoded as plain text;
// "100%.txt" has a broken escape and stays as written.
std::string decodeHref(std::string_view href) {
    if (auto p = parseUrl(href)) return p->path;
    if (auto d = percentDecode(href)) return *d;
    return std::string(href);
}

class RealPause final : public WebDavPause {
public:
    // Sleeps in slices of at most 50 ms, so a cancellation or a passed deadline ends a long wait
    // soon. Both are checked before the end of the wait, so a wait that outlasts the deadline
    // fails and no further request is started.
    Status wait(std::chrono::milliseconds delay, const WebDavContext& ctx) override {
        const auto until = std::chrono::steady_clock::now() + delay;
        for (;;) {
            if (ctx.cancel.canceled()) return fail(errOpCanceled);
            const auto now = std::chrono::steady_clock::now();
            if (ctx.deadline && now >= *ctx.deadline) return fail(Error("WebDAV 请求超时", &errWebDavTimeoutTag));
            if (now >= until) return {};
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(50)));
        }
    }
};

}  // namespace

std::shared_ptr<WebDavPause> realWebDavPause() { return std::make_shared<RealPause>(); }

// ---- free pieces ---------------------------------------------------------------------------

std::string webdavMD5Hex(std::string_view text) {
    auto h = md5Hex(text);
    return h ? *h : std::string();
}

// `n` counts hex digits, and two digits come from one byte: 16 asks for 8 bytes. An odd `n` loses
// its last digit, and a negative one counts as 0.
std::string webdavRandHex(int n) {
    auto bytes = randomBytes(size_t(std::max(n, 0) / 2));
    return bytes ? toHex(*bytes) : std::string();
}

WebDavChallenge parseWebDavChallenge(std::string_view header) {
    std::string_view s = trimView(header);
    // The scheme word is optional, so the bare parameter list can be parsed as well. The 6 is the
    // length of "digest".
    if (startsWithNoCase(s, "digest")) s = trimView(s.substr(6));
    WebDavChallenge c;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ',' || s[i] == ' ' || s[i] == '\t')) ++i;
        const size_t nameStart = i;
        while (i < s.size() && s[i] != '=' && s[i] != ',') ++i;
        // Names are compared in lower case, so "Realm" and "realm" are the same parameter. An
        // unknown name is still read through to its end, which keeps the position right for the
        // next one.
        std::string name = lowerAscii(trimView(s.substr(nameStart, i - nameStart)));
        if (i >= s.size() || s[i] == ',') continue;  // a piece without "=" is ignored
        ++i;                                         // "="
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        std::string value;
        if (i < s.size() && s[i] == '"') {
            // A quoted string: commas inside belong to the value; a backslash escapes the next byte.
            for (++i; i < s.size() && s[i] != '"'; ++i) {
                if (s[i] == '\\' && i + 1 < s.size()) ++i;
                value += s[i];
            }
            if (i < s.size()) ++i;  // the closing quote
        } else {
            const size_t start = i;
            while (i < s.size() && s[i] != ',') ++i;
            value = std::string(trimView(s.substr(start, i - start)));
        }
        if (name == "realm") c.realm = value;
        else if (name == "nonce") c.nonce = value;
        else if (name == "opaque") c.opaque = value;
        else if (name == "qop") c.qop = value;
        else if (name == "algorithm") c.algo = value;
    }
    // "auth" is answered only when offered as such: "auth-int" alone is not "auth".
    std::string_view q = c.qop;
    // Walks the comma list: for "auth-int, auth" the first piece is no match and the second,
    // trimmed, sets qopAuth. An empty qop leaves it false, which selects the older response
    // formula without counter and cnonce.
    while (!q.empty()) {
        const size_t comma = q.find(',');
        if (iequalsAscii(trimView(q.substr(0, comma)), "auth")) c.qopAuth = true;
        if (comma == std::string_view::npos) break;
        q.remove_prefix(comma + 1);
    }
    return c;
}

std::string webdavRequestURI(std::string_view url) {
    auto p = parseUrl(url);
    if (!p) return std::string(url);
    std::string out = p->rawPath.empty() ? "/" : p->rawPath;
    if (p->hasQuery) out += "?" + p->rawQuery;
    return out;
}

// Proves knowledge of the password without sending it: one hash covers user, realm and password,
// another the method and URI, and the response joins both with the nonce. The method and URL must
// be those of the request really sent, or the server computes another response.
std::string webdavDigestHeader(const WebDavChallenge& c, std::string_view user, std::string_view password,
                               std::string_view method, std::string_view url, uint32_t nc, std::string_view cnonce) {
    const std::string uri = webdavRequestURI(url);
    const std::string ha1 = webdavMD5Hex(std::string(user) + ":" + c.realm + ":" + std::string(password));
    const std::string ha2 = webdavMD5Hex(std::string(method) + ":" + uri);
    // Eight hex digits and the closing zero: a count of 1 is "00000001". The hash and the nc field
    // must hold the very same text.
    char ncText[9];
    snprintf(ncText, sizeof ncText, "%08x", nc);
    const std::string response =
        c.qopAuth ? webdavMD5Hex(ha1 + ":" + c.nonce + ":" + ncText + ":" + std::string(cnonce) + ":auth:" + ha2)
                  : webdavMD5Hex(ha1 + ":" + c.nonce + ":" + ha2);
    std::string h = "Digest username=" + dquoted(user) + ", realm=" + dquoted(c.realm) + ", nonce=" + dquoted(c.nonce) +
                    ", uri=" + dquoted(uri) + ", response=" + dquoted(response);
    if (!c.opaque.empty()) h += ", opaque=" + dquoted(c.opaque);
    if (c.qopAuth) h += std::string(", qop=auth, nc=") + ncText + ", cnonce=" + dquoted(cnonce);
    return h;
}

std::optional<int64_t> parseHttpDate(std::string_view t) {
    // "Mon, 02 Jan 2006 15:04:05 GMT"
    t = trimView(t);
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The fixed form is 29 characters long with a three-letter zone. The size is tested first, so
    // the fixed positions read below lie inside the text.
    if (t.size() < 29 || t[3] != ',' || t[4] != ' ' || t[7] != ' ' || t[11] != ' ' || t[16] != ' ' || t[19] != ':' ||
        t[22] != ':' || t[25] != ' ')
        return std::nullopt;
    if (std::none_of(std::begin(days), std::end(days), [&](const char* d) { return t.substr(0, 3) == d; }))
        return std::nullopt;
    // Reads exactly `n` digits and gives -1 for anything else; the range check below then refuses
    // the date, so no half-read number is used.
    auto num = [&](size_t at, size_t n) -> int {
        int v = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (t[i] < '0' || t[i] > '9') return -1;
            v = v * 10 + (t[i] - '0');
        }
        return v;
    };
    const int day = num(5, 2), year = num(12, 4), hh = num(17, 2), mm = num(20, 2), ss = num(23, 2);
    int month = -1;
    for (int i = 0; i < 12; ++i)
        if (t.substr(8, 3) == months[i]) month = i + 1;
    // A second of 60 is let through, as a leap second may be written so.
    if (day < 1 || day > 31 || year < 0 || month < 0 || hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 60)
        return std::nullopt;
    std::string_view zone = t.substr(26);
    if (zone.empty() || !std::all_of(zone.begin(), zone.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    // Zone names other than GMT and UTC are not known here: they count as UTC too.
    const int y = month <= 2 ? year - 1 : year;
    // The year is counted from March, so that a leap day falls at its end, in eras of 400 years or
    // 146097 days; 719468 is the distance from 0000-03-01 to 1970-01-01. For 02 Jan 2006: y =
    // 2005, era = 5, yoe = 5, doy = 306 + 1 = 307, doe = 1825 + 1 + 307 = 2133, which makes 730485
    // + 2133 - 719468 = 13150 days.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = unsigned((153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1);
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t daysSinceEpoch = int64_t(era) * 146097 + int64_t(doe) - 719468;
    return daysSinceEpoch * 86400 + hh * 3600 + mm * 60 + ss;
}

// Gives one item per "response" element in the server's order. XML that cannot be parsed or
// another root element is an error; a missing or unreadable property only leaves its field at the
// default.
Result<std::vector<WebDavResponse>> parseMultistatus(std::string_view xml) {
    pugi::xml_document doc;
    auto res = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
    if (!res)
        return fail(std::string("WebDAV 响应的 XML 无效：") + res.description() + "（位置 " + std::to_string(res.offset) + "）");
    pugi::xml_node root = doc.document_element();
    if (!root || localName(root) != "multistatus") return fail("WebDAV 响应不是 multistatus");
    std::vector<WebDavResponse> out;
    for (auto r = root.first_child(); r; r = r.next_sibling()) {
        if (r.type() != pugi::node_element || localName(r) != "response") continue;
        WebDavResponse one;
        one.path = decodeHref(trimView(childNamed(r, "href").text().get()));
        for (auto ps = r.first_child(); ps; ps = ps.next_sibling()) {
            if (ps.type() != pugi::node_element || localName(ps) != "propstat") continue;
            // A server groups properties by status, and those it does not have come in a propstat
            // of their own, often with 404. Only the group whose status line contains "200" holds
            // usable values.
            if (std::string_view(childNamed(ps, "status").text().get()).find("200") == std::string_view::npos) continue;
            pugi::xml_node prop = childNamed(ps, "prop");
            if (auto rt = childNamed(prop, "resourcetype"); rt && childNamed(rt, "collection")) one.props.isDir = true;
            if (auto len = childNamed(prop, "getcontentlength")) {
                std::string_view v = len.text().get();
                while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\n' || v.front() == '\r'))
                    v.remove_prefix(1);
                int64_t n = 0;
                size_t digits = 0;
                // The bound on n is tested before the multiplication, so a very long digit string
                // cannot overflow the signed number.
                while (digits < v.size() && v[digits] >= '0' && v[digits] <= '9' && n < (INT64_MAX - 9) / 10)
                    n = n * 10 + (v[digits++] - '0');
                // Without a single digit the size is left untouched, so an empty element is not
                // taken for a length.
                if (digits > 0) one.props.size = n;
            }
            if (auto lm = childNamed(prop, "getlastmodified"))
                if (auto t = parseHttpDate(lm.text().get())) one.props.mtime = *t;
        }
        out.push_back(std::move(one));
    }
    return out;
}

// ---- the client ----------------------------------------------------------------------------

WebDavClient::WebDavClient(std::string base, std::string user, std::string password, WebDavOptions options)
    : base_(std::move(base)),
      user_(std::move(user)),
      password_(std::move(password)),
      options_(std::move(options)),
      http_(options_.progressLimit) {
    // Remembered because exchange() must know, before it sends a Basic password, whether the
    // connection is encrypted.
    https_ = base_.starts_with("https://");
    // A caller may bring its own pause through the options; without one the client really sleeps.
    if (!options_.pause) options_.pause = realWebDavPause();
}

Result<std::shared_ptr<WebDavClient>> WebDavClient::create(std::string_view url, std::string user, std::string password,
                                                           WebDavOptions options) {
    std::string base = trim(url);
    if (base.empty()) return fail("缺少 WebDAV 地址");
    if (!base.starts_with("http://") && !base.starts_with("https://")) base = "https://" + base;
    if (!base.ends_with('/')) base += '/';
    return std::shared_ptr<WebDavClient>(
        new WebDavClient(std::move(base), std::move(user), std::move(password), std::move(options)));
}

std::string WebDavClient::url(std::string_view rel) const {
    // Drops the one slash that create() made sure of; an empty base_ would break this.
    std::string_view base = std::string_view(base_).substr(0, base_.size() - 1);
    rel = trimSlashes(rel);
    auto p = parseUrl(base);
    if (!p) return std::string(base) + (rel.empty() ? "" : "/" + std::string(rel));
    std::string path;
    std::string_view bp = p->path;
    while (!bp.empty()) {
        const size_t slash = bp.find('/');
        std::string_view seg = bp.substr(0, slash);
        // Empty segments are left out, so doubled slashes in the base address do not reach the
        // request.
        if (!seg.empty()) path += "/" + std::string(seg);
        if (slash == std::string_view::npos) break;
        bp.remove_prefix(slash + 1);
    }
    if (!rel.empty()) path += "/" + std::string(rel);
    if (path.empty()) path = "/";
    return p->origin + percentEncodePath(path) + p->rest;
}

// Hands out a copy made under the lock, so the caller can read it while another request replaces
// the challenge.
std::optional<WebDavChallenge> WebDavClient::challenge() const {
    std::lock_guard lock(authMu_);
    return chal_;
}

// The counter belongs to the nonce: a new challenge starts again at 0, and the next request sends
// 1. Parsing is done before the lock is taken.
void WebDavClient::setChallenge(std::string_view header) {
    WebDavChallenge c = parseWebDavChallenge(header);
    std::lock_guard lock(authMu_);
    chal_ = std::move(c);
    nc_ = 0;
}

// Digest wins over Basic once a challenge is known. Counting under the lock gives parallel
// requests different numbers for the same nonce. Before the first 401 there is no value, so a
// password is not offered unasked.
std::optional<std::string> WebDavClient::authorization(const std::string& method, const std::string& url) {
    std::lock_guard lock(authMu_);
    if (chal_) {
        ++nc_;
        return webdavDigestHeader(*chal_, user_, password_, method, url, nc_, webdavRandHex(16));
    }
    if (basicAsked_ && !user_.empty()) return "Basic " + encodeBase64(user_ + ":" + password_);
    return std::nullopt;
}

Result<std::unique_ptr<HttpReply>> WebDavClient::sendOnce(const WebDavContext& ctx, const Request& r) {
    HttpCall call;
    call.method = r.method;
    call.url = r.url;
    call.body = r.body;
    call.length = r.body ? r.length : 0;
    // Computed anew for each sending, because a Digest answer is bound to the method, the URL and
    // a counter that goes up every time.
    if (auto a = authorization(r.method, r.url)) call.headers.push_back({"Authorization", *a});
    if (!r.depth.empty()) call.headers.push_back({"Depth", r.depth});
    if (!r.destination.empty()) {
        call.headers.push_back({"Destination", r.destination});
        call.headers.push_back({"Overwrite", r.overwrite ? "T" : "F"});
    }
    if (!r.contentType.empty()) call.headers.push_back({"Content-Type", r.contentType});
    return http_.send(call, ctx);
}

// The path of every request of this client. A 503 is retried after the given waits, and the last
// one is returned as it is; a 401 is answered at most once per call; other statuses go back to the
// caller to judge. A transport error ends the call at once without a retry.
Result<std::unique_ptr<HttpReply>> WebDavClient::exchange(const WebDavContext& ctx, const Request& r,
                                                          const std::vector<int>& waitsSeconds) {
    // An attempt may have used up part of the body, so one that can be rewound starts from the
    // beginning before each sending.
    auto rewind = [&]() -> Status {
        if (r.body && r.body->canRewind()) return r.body->rewind();
        return {};
    };
    const size_t attempts = waitsSeconds.size() + 1;
    for (size_t attempt = 0;; ++attempt) {
        if (attempt > 0) {
            if (auto s = options_.pause->wait(std::chrono::seconds(waitsSeconds[attempt - 1]), ctx); !s)
                return fail(s.error());
        }
        if (auto s = rewind(); !s) return fail(s.error());
        auto reply = sendOnce(ctx, r);
        if (!reply) return reply;
        if ((*reply)->status == 401) {
            const auto& offers = (*reply)->authenticate;
            // Digest is looked for among all offers first, whatever their order, so Basic is used
            // only when the server offers nothing better.
            auto digest = std::find_if(offers.begin(), offers.end(), [](const std::string& h) {
                return startsWithNoCase(trimView(h), "digest");
            });
            const bool basic = std::any_of(offers.begin(), offers.end(), [](const std::string& h) {
                return startsWithNoCase(trimView(h), "basic");
            });
            bool answer = false;
            if (digest != offers.end()) {
                // A new challenge is taken even if one was known, since the 401 may just mean that
                // the old nonce has expired.
                setChallenge(*digest);
                answer = true;
            } else if (basic && !user_.empty()) {
                // The lock ends with this block, before sendOnce() takes the same mutex in
                // authorization(). If Basic was sent before and the server still says 401, the
                // login is wrong, so the reply goes back instead of being answered again.
                std::lock_guard lock(authMu_);
                if (!basicAsked_ && !chal_) {
                    if (!https_ && !options_.basicOverHttp)
                        return fail("WebDAV 服务器要求 Basic 认证，但连接未加密（http），密码未发送；如确需明文发送，请在服务器设置中允许");
                    basicAsked_ = true;
                    answer = true;
                }
            }
            if (!answer) return reply;
            // The refused reply is released before the same request goes out again.
            reply->reset();
            if (auto s = rewind(); !s) return fail(s.error());
            // The answer to the repeated request is neither retried nor answered again.
            return sendOnce(ctx, r);
        }
        if ((*reply)->status == 503 && attempt + 1 < attempts) continue;
        return reply;
    }
}

Result<std::unique_ptr<HttpReply>> WebDavClient::propfind(const WebDavContext& ctx, const std::string& url,
                                                          const char* depth) {
    // The Request holds only a plain pointer to the body, so this local owner must live until
    // exchange() has returned.
    auto body = webdavTextBody(std::string(kPropfindBody));
    Request r;
    r.method = "PROPFIND";
    r.url = url;
    r.body = body.get();
    r.length = int64_t(kPropfindBody.size());
    r.contentType = "application/xml; charset=utf-8";
    r.depth = depth;
    return exchange(ctx, r, kRequestWaits);
}

// Tests address and login with a PROPFIND of depth 0 on the base. Unlike init() it creates
// nothing: a missing base folder is reported as an error.
Status WebDavClient::ping(const WebDavContext& ctx) {
    auto reply = propfind(ctx, url(""), "0");
    if (!reply) return fail(reply.error());
    if ((*reply)->status >= 300) return fail(statusMessage(**reply));
    return {};
}

// Makes sure that the base folder exists. Only a 404 leads to creating it; another error status,
// such as a refused login, is returned, since MKCOL would not help there.
Status WebDavClient::init(const WebDavContext& ctx) {
    auto reply = propfind(ctx, url(""), "0");
    if (!reply) return fail(reply.error());
    const int status = (*reply)->status;
    if (status < 300) return {};
    if (status != 404) return fail(statusMessage(**reply));
    reply->reset();
    auto p = parseUrl(base_);
    if (!p) return {};
    std::string prefix;
    std::string_view bp = p->path;
    while (!bp.empty()) {
        const size_t slash = bp.find('/');
        std::string_view seg = bp.substr(0, slash);
        if (!seg.empty()) {
            prefix += std::string(seg) + "/";
            Request r;
            r.method = "MKCOL";
            // Built from the parts and not with url(), which would put the whole base path in
            // front. For "/a/b/" the requests are for "/a/" and then "/a/b/", because a server
            // does not create missing parents. The statuses are not looked at, as a parent that
            // exists already refuses its MKCOL.
            r.url = p->scheme + "://" + p->hostPort + "/" + percentEncodePath(prefix);
            auto made = exchange(ctx, r, kRequestWaits);
            if (!made) return fail(made.error());
        }
        if (slash == std::string_view::npos) break;
        bp.remove_prefix(slash + 1);
    }
    return {};
}

Result<std::vector<WebDavResponse>> WebDavClient::propfindResponses(const WebDavContext& ctx, std::string_view rel,
                                                                    const char* depth, bool missingIsNotFound) {
    auto reply = propfind(ctx, url(rel), depth);
    if (!reply) return fail(reply.error());
    const int status = (*reply)->status;
    // statRel() asks for this special answer, so a missing item can be told from a failure. A
    // listing does not, and reports the 404 with its status text.
    if (status == 404 && missingIsNotFound) return fail(errWebDavNotFound);
    if (status >= 300) return fail(statusMessage(**reply));
    auto body = (*reply)->readAll();
    // The body is in memory by now, so the reply is let go before the parsing.
    reply->reset();
    if (!body) return fail(body.error());
    return parseMultistatus(*body);
}

// Runs init() until it has succeeded once and then costs nothing. A failure is not remembered, so
// the next call tries again.
Status WebDavClient::ensureBase(const WebDavContext& ctx) {
    if (baseReady_) return {};
    auto s = init(ctx);
    if (s) baseReady_ = true;
    return s;
}

Result<WebDavEntry> WebDavClient::statRel(const WebDavContext& ctx, std::string_view rel) {
    auto responses = propfindResponses(ctx, rel, "0", true);
    if (!responses) return fail(responses.error());
    // A well-formed answer that describes nothing counts as a missing item; front() below needs at
    // least one response.
    if (responses->empty()) return fail(errWebDavNotFound);
    WebDavEntry e = responses->front().props;
    std::string_view p = responses->front().path;
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    // The name is the last segment of the server's decoded path, while `rel` stays the path that
    // the caller asked for. For the base itself, `rel` is empty and the name is the base folder's
    // own.
    e.name = std::string(p.substr(p.rfind('/') == std::string_view::npos ? 0 : p.rfind('/') + 1));
    e.rel = std::string(trimSlashes(rel));
    return e;
}

Result<std::vector<WebDavEntry>> WebDavClient::listDir(const WebDavContext& ctx, std::string_view rel) {
    // Depth "1" makes the server describe the folder itself along with its children, so the loop
    // has to drop the folder again.
    auto responses = propfindResponses(ctx, rel, "1", false);
    if (!responses) return fail(responses.error());

    std::string basePath;
    if (auto p = parseUrl(base_)) basePath = p->path;
    while (!basePath.empty() && basePath.back() == '/') basePath.pop_back();
    const std::string_view target = trimSlashes(rel);
    std::vector<WebDavEntry> out;
    for (auto& r : *responses) {
        std::string_view p = r.path;
        while (!p.empty() && p.back() == '/') p.remove_suffix(1);
        if (p.empty() || p == basePath) continue;
        std::string_view entryRel;
        // With the base "/dav" and `rel` "docs", the path "/dav/docs/a.txt" gives the relative
        // path "docs/a.txt" and the name "a.txt". A base at the server's root is empty here, and
        // "/a" gives "a".
        if (p.size() > basePath.size() && p.starts_with(basePath) && p[basePath.size()] == '/')
            entryRel = p.substr(basePath.size() + 1);
        else
            entryRel = p.substr(p.rfind('/') == std::string_view::npos ? 0 : p.rfind('/') + 1);
        // "/dav/docs/" has become "docs", which equals the target: that is the listed folder
        // itself and not one of its children.
        if (entryRel.empty() || entryRel == target) continue;
        WebDavEntry e = r.props;
        e.rel = std::string(entryRel);
        const size_t slash = entryRel.rfind('/');
        e.name = std::string(slash == std::string_view::npos ? entryRel : entryRel.substr(slash + 1));
        out.push_back(std::move(e));
    }
    return out;
}

// Takes the whole file into memory. Larger files are better read through readStream(), which sends
// the same request.
Result<std::string> WebDavClient::read(const WebDavContext& ctx, std::string_view rel) {
    Request r;
    r.method = "GET";
    r.url = url(rel);
    auto reply = exchange(ctx, r, kRequestWaits);
    if (!reply) return fail(reply.error());
    if ((*reply)->status >= 300) return fail("WebDAV 读取失败: " + std::to_string((*reply)->status));
    return (*reply)->readAll();
}

Result<std::unique_ptr<WebDavStream>> WebDavClient::readStream(const WebDavContext& ctx, std::string_view rel) {
    Request r;
    r.method = "GET";
    r.url = url(rel);
    auto reply = exchange(ctx, r, kRequestWaits);
    if (!reply) return fail(reply.error());
    if ((*reply)->status >= 300) return fail("WebDAV 读取失败: " + std::to_string((*reply)->status));
    // The stream takes over the reply, and the content is read by the caller as it goes. Retries
    // and the login are finished by then; an error in the middle of the reading is not repeated
    // here.
    return std::make_unique<WebDavStream>(std::move(*reply));
}

Status WebDavClient::write(const WebDavContext& ctx, std::string_view rel, WebDavBody* body, int64_t size) {
    // The parent folders come first, as a server refuses a PUT into a folder that does not exist.
    // put() alone is enough when the folder is known to be there, and it saves these requests.
    if (auto s = mkcolChain(ctx, rel, true); !s) return s;
    return put(ctx, rel, body, size);
}

Status WebDavClient::put(const WebDavContext& ctx, std::string_view rel, WebDavBody* body, int64_t size) {
    Request r;
    r.method = "PUT";
    r.url = url(rel);
    r.body = body;
    r.length = size;
    r.contentType = "application/octet-stream";
    // Uploads use the longer waits, as starting a large transfer over costs more than waiting for
    // a busy server.
    auto reply = exchange(ctx, r, kUploadWaits);
    if (!reply) return fail(reply.error());
    if ((*reply)->status >= 300) return fail("WebDAV 上传失败: " + std::to_string((*reply)->status));
    return {};
}

Status WebDavClient::del(const WebDavContext& ctx, std::string_view rel) {
    Request r;
    r.method = "DELETE";
    r.url = url(rel);
    auto reply = exchange(ctx, r, kRequestWaits);
    if (!reply) return fail(reply.error());
    const int status = (*reply)->status;
    // A 404 is a success: the item is gone, which is what was asked for. Deleting twice is
    // therefore no error.
    if (status < 300 || status == 404) return {};
    return fail("WebDAV 删除失败: " + std::to_string(status));
}

// Creates the folders from the top down, one request for each. With skipLast the last segment is a
// file name: "a/b/c.txt" creates "a" and "a/b". Only a request that gets no reply stops the chain;
// a status does not, so a real refusal shows up in the operation that follows.
Status WebDavClient::mkcolChain(const WebDavContext& ctx, std::string_view rel, bool skipLast) {
    std::vector<std::string_view> segments;
    std::string_view rest = trimSlashes(rel);
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        segments.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (skipLast && !segments.empty()) segments.pop_back();
    std::string prefix;
    for (auto seg : segments) {
        if (seg.empty()) continue;
        prefix += std::string(seg) + "/";
        Request r;
        r.method = "MKCOL";
        r.url = url(prefix);
        // A collection that exists already makes the server refuse its MKCOL: the chain goes on.
        auto reply = exchange(ctx, r, kRequestWaits);
        if (!reply) return fail(reply.error());
    }
    return {};
}

// Creates just one folder and, unlike mkcolChain(), judges the status. 405 is the usual answer for
// a name that exists, and its tag lets callers recognise that case.
Status WebDavClient::mkcol(const WebDavContext& ctx, std::string_view rel) {
    Request r;
    r.method = "MKCOL";
    r.url = url(rel);
    auto reply = exchange(ctx, r, kRequestWaits);
    if (!reply) return fail(reply.error());
    const int status = (*reply)->status;
    if (status < 300) return {};
    if (status == 405) return fail(Error("已存在同名项目", &errWebDavExistsTag));
    return fail("WebDAV 新建文件夹失败: " + std::to_string(status));
}

// Shared by move() and copy(), which differ in method and message. The destination is sent as a
// full URL built by url(), so both paths lie under the same base. `failure` is a message prefix to
// which the status number is added.
Status WebDavClient::relocate(const WebDavContext& ctx, const char* method, std::string_view from, std::string_view to,
                              bool overwrite, const char* failure) {
    Request r;
    r.method = method;
    r.url = url(from);
    r.destination = url(to);
    r.overwrite = overwrite;
    // A folder is copied with all it contains. MOVE needs no such header, since it always takes
    // the whole tree.
    if (std::string_view(method) == "COPY") r.depth = "infinity";
    auto reply = exchange(ctx, r, kRequestWaits);
    if (!reply) return fail(reply.error());
    if ((*reply)->status >= 300) return fail(std::string(failure) + std::to_string((*reply)->status));
    return {};
}

Status WebDavClient::move(const WebDavContext& ctx, std::string_view from, std::string_view to, bool overwrite) {
    return relocate(ctx, "MOVE", from, to, overwrite, "WebDAV 重命名失败: ");
}

Status WebDavClient::copy(const WebDavContext& ctx, std::string_view from, std::string_view to, bool overwrite) {
    return relocate(ctx, "COPY", from, to, overwrite, "WebDAV 复制失败: ");
}

}  // namespace tarvok
