/*
 * Reads the server records from the JSON file afresh on each call, so a change is seen by the next
 * caller without a refresh. save and remove rewrite the whole list and hold changeMu_ from the
 * load to the write; write seals the passwords that load opens again. parsePath finds the record
 * behind a path, with the password that clientFor needs to build or reuse a client. A stored
 * password fills an empty one in save and test by way of keepStoredPassword, which first compares
 * the origins.
 */
#include "remote/webdavstore.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/protect_windows.h"
#include "base/text.h"

namespace tarvok {

namespace {

using OJson = nlohmann::ordered_json;

// The result is a view into the caller's text, so that text must outlive it. A text of slashes
// alone gives an empty view.
std::string_view trimSlashes(std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

// A missing key and a value of another type both read as an empty string, so one bad field does
// not cost the whole record.
std::string textOf(const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "scheme://host:port" in lower case, the port written out, as the client completes an address.
std::string originOf(std::string_view address) {
    // Example: "Host/dav" gets the scheme https, is cut to "Host", lowered to "host" and completed
    // to "host:443". It therefore equals the same host with port 443 written out, while http gives
    // port 80 and differs.
    std::string u = trim(address);
    if (!u.starts_with("http://") && !u.starts_with("https://")) u = "https://" + u;
    const size_t sep = u.find("://");
    const std::string scheme = u.substr(0, sep);
    std::string authority = u.substr(sep + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // User information before the last "@" is no part of the origin; left in, a changed user name
    // would look like another server.
    if (const size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    for (char& c : authority)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    // An IPv6 host has colons inside its brackets. In "[::1]" the last colon stands before "]", so
    // it is no port separator and the default port is added; in "[::1]:8080" it stands after and
    // the port is kept.
    const size_t bracket = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket))
        authority += scheme == "http" ? ":80" : ":443";
    return scheme + "://" + authority;
}

}  // namespace

Error webdavAuthHint(const Error& e) {
    // Only the message text is searched for "401"; any other error goes back unchanged. The
    // original error stays wrapped inside the hint.
    if (e.message().find("401") == std::string::npos) return e;
    return Error::wrap(
        "认证失败（401）：请核对账号与「应用密码」——坚果云需在网页版 安全选项→第三方应用管理 生成应用密码，登录密码无效", e);
}

std::string webdavServerAddress(const WebDavServer& s) {
    const std::string remote = trim(s.remote);
    if (remote.empty()) return s.url;
    // Both sides lose their slashes at the joint, so "host/dav/" with the remote "/team/" gives
    // "host/dav/team". With a blank remote the address is returned as written, trailing slash
    // included.
    std::string_view url = s.url;
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return std::string(url) + "/" + std::string(trimSlashes(remote));
}

bool webdavSameOrigin(std::string_view a, std::string_view b) { return originOf(a) == originOf(b); }

WebDavStore::WebDavStore(std::string file, WebDavOptions clientOptions)
    : file_(std::move(file)), clientOptions_(std::move(clientOptions)) {}

std::vector<WebDavServer> WebDavStore::load() {
    std::vector<WebDavServer> out;
    auto text = doc_.read(file_);
    if (!text) return out;
    // Parsing without exceptions yields a discarded value for broken JSON; that is no array, so
    // the next test covers it too.
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (!j.is_array()) return out;
    for (const auto& o : j) {
        if (!o.is_object()) continue;
        WebDavServer s;
        s.id = textOf(o, "id");
        s.name = textOf(o, "name");
        s.url = textOf(o, "url");
        s.username = textOf(o, "username");
        s.remote = textOf(o, "remote");
        if (auto it = o.find("allowHttpBasic"); it != o.end() && it->is_boolean()) s.allowHttpBasic = it->get<bool>();
        // The protected field decides by its presence: when it is there, a clear "password" beside
        // it is not looked at, even if the protected value cannot be opened.
        if (o.contains("passwordProtected")) {
            // A value of another user or machine reads as no password.
            s.password = unprotectForUser(textOf(o, "passwordProtected")).value_or("");
        } else {
            s.password = textOf(o, "password");  // an earlier file kept it in the clear
        }
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<WebDavServer> WebDavStore::servers() {
    auto list = load();
    for (auto& s : list) s.password.clear();
    return list;
}

Status WebDavStore::keepStoredPassword(WebDavServer& record, const WebDavServer& stored) {
    // A newly typed password wins, and with nothing stored there is nothing to protect; both cases
    // succeed before the addresses are compared.
    if (!record.password.empty() || stored.password.empty()) return {};
    // The path is not compared, so moving to another folder of the same server keeps the password.
    // Without this check, editing the address would send the old password to a different host.
    if (!webdavSameOrigin(stored.url, record.url)) return fail("服务器地址已更改（协议、主机或端口），请重新输入密码");
    record.password = stored.password;
    return {};
}

Status WebDavStore::write(const std::vector<WebDavServer>& list) {
    OJson arr = OJson::array();
    for (const auto& s : list) {
        OJson o;
        o["id"] = s.id;
        o["name"] = s.name;
        o["url"] = s.url;
        o["username"] = s.username;
        // The clear field is written empty; the real value goes only into "passwordProtected". A
        // record without a password gets no protected field, and load then reads this empty one.
        o["password"] = "";
        o["remote"] = s.remote;
        if (!s.password.empty()) {
            auto sealed = protectForUser(s.password);
            // Returning here leaves the file as it was, since nothing is written until the whole
            // list has been built.
            if (!sealed) return fail(sealed.error());
            o["passwordProtected"] = *sealed;
        }
        if (s.allowHttpBasic) o["allowHttpBasic"] = true;
        arr.push_back(std::move(o));
    }
    return doc_.write(file_, arr.dump(2));
}

Result<WebDavServer> WebDavStore::save(WebDavServer record) {
    record.name = trim(record.name);
    record.url = trim(record.url);
    if (record.name.empty()) return fail("名称不能为空");
    if (record.url.empty()) return fail("服务器地址不能为空");
    // Held from the load to the write: two saves at once would otherwise start from the same list
    // and the later one would drop the other's change.
    std::lock_guard lock(changeMu_);
    auto list = load();
    auto taken = [&](const std::string& id) {
        return std::any_of(list.begin(), list.end(), [&](const WebDavServer& s) { return s.id == id; });
    };
    if (record.id.empty()) {
        // Drawn again until the id is non-empty and unused, because paths and stored passwords are
        // found by id alone.
        do {
            record.id = webdavRandHex(4);
        } while (record.id.empty() || taken(record.id));
    }
    auto it = std::find_if(list.begin(), list.end(), [&](const WebDavServer& s) { return s.id == record.id; });
    if (it != list.end()) {
        if (auto kept = keepStoredPassword(record, *it); !kept) return fail(kept.error());
        *it = record;
    } else {
        // A record that comes with an id the file does not have is added under that id.
        list.push_back(record);
    }
    if (auto s = write(list); !s) return fail(s.error());
    // The list holds its own copy, already written with the password; this clears just the one
    // handed back.
    record.password.clear();
    return record;
}

Status WebDavStore::remove(const std::string& id) {
    std::lock_guard lock(changeMu_);
    auto list = load();
    // An unknown id removes nothing; the same list is written again and the call succeeds.
    std::erase_if(list, [&](const WebDavServer& s) { return s.id == id; });
    return write(list);
}

WebDavOptions WebDavStore::optionsFor(const WebDavServer& s) const {
    WebDavOptions o = clientOptions_;
    // The consent is set per server on a copy, so one server's permission does not reach another
    // through the shared options.
    o.basicOverHttp = s.allowHttpBasic;
    return o;
}

Status WebDavStore::test(WebDavServer record) {
    record.url = trim(record.url);
    record.remote = trim(record.remote);
    // For a known id the password may come from the file, under the same origin rule as in save.
    // An id that is not found is tested with the password as given.
    if (!record.id.empty()) {
        for (const auto& s : load()) {
            if (s.id != record.id) continue;
            if (auto kept = keepStoredPassword(record, s); !kept) return kept;
            break;
        }
    }
    auto c = WebDavClient::create(webdavServerAddress(record), record.username, record.password, optionsFor(record));
    if (!c) return fail(c.error());
    WebDavContext ctx;
    // One fixed end time is shared by init and ping, so a slow init leaves less time for ping.
    ctx.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    if (auto s = (*c)->init(ctx); !s) return fail(webdavAuthHint(s.error()));
    return (*c)->ping(ctx);
}

Result<std::pair<WebDavServer, std::string>> WebDavStore::parsePath(std::string_view path) {
    const std::string trimmed = trim(path);
    // A view into the trimmed copy, which must live as long as the view is used.
    std::string_view rest = trimmed;
    if (rest.starts_with("webdav://")) rest.remove_prefix(9);
    const size_t slash = rest.find('/');
    const std::string id(trimSlashes(rest.substr(0, slash)));
    const std::string rel = slash == std::string_view::npos ? std::string() : std::string(trimSlashes(rest.substr(slash + 1)));
    if (id.empty()) return fail("无效的 WebDAV 路径: " + trimmed);
    for (auto& s : load())
        if (s.id == id) return std::pair{std::move(s), rel};
    return fail("WebDAV 服务器不存在或已被删除（ID: " + id + "）");
}

Result<std::shared_ptr<WebDavClient>> WebDavStore::clientFor(const WebDavServer& s) {
    const char nul = '\0';
    // The key holds the fields that shape the client, so an edited record gets a new client
    // instead of one with the old login. The NUL between them keeps "ab" + "c" apart from "a" +
    // "bc".
    std::string key = s.id + nul + s.url + nul + s.username + nul + s.password + nul + s.remote + nul +
                      (s.allowHttpBasic ? "1" : "0");
    {
        std::lock_guard lock(cacheMu_);
        if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    }
    // Built outside the lock, so other servers' lookups do not wait for it. A failure is not
    // cached and the next call tries again.
    auto c = WebDavClient::create(webdavServerAddress(s), s.username, s.password, optionsFor(s));
    if (!c) return fail(c.error());
    std::lock_guard lock(cacheMu_);
    cache_[key] = *c;
    return *c;
}

}  // namespace tarvok
