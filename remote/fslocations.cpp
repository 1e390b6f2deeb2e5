/*
 * Keeps the saved locations in a table in memory that is filled from the JSON file on first use
 * and written back whole after a change. Public methods take `mu_` and call loadLocked first;
 * those that only read then go on under a shared lock, since a shared_mutex cannot be downgraded.
 * Passwords are split off a source on the way in, by load or save, and put back by launchSource
 * alone. The form callback runs while `mu_` is held, so it must not call back into the store.
 */
#include "remote/fslocations.h"

#include <nlohmann/json.hpp>

#include <mutex>

#include "base/page_secret.h"
#include "base/protect_windows.h"

namespace tarvok {

namespace {

using json = nlohmann::json;

// `end` can stand for "none" because a user part that is found starts behind "://", so its end is
// at least 3, even when the part itself is empty.
struct UserPart {
    size_t begin = 0, end = 0;  // [begin, end) of the text before "@"; end == 0: none
};

UserPart userPartOf(std::string_view source) {
    const size_t scheme = source.find("://");
    if (scheme == std::string_view::npos) return {};
    const size_t begin = scheme + 3;
    const size_t slash = source.find('/', begin);
    const size_t at = source.find('@', begin);
    if (at == std::string_view::npos || (slash != std::string_view::npos && at > slash)) return {};
    return {begin, at};
}

// A source without the password of its user part, and that password (percent-decoded).
std::pair<std::string, std::string> splitPassword(const std::string& source) {
    const UserPart u = userPartOf(source);
    if (u.end == 0) return {source, {}};
    const size_t colon = source.find(':', u.begin);
    if (colon == std::string::npos || colon >= u.end) return {source, {}};
    std::string pw;
    for (size_t i = colon + 1; i < u.end; ++i) {
        // Both hex digits have to stand before the "@"; a "%" without two of them is taken as a
        // plain character.
        if (source[i] == '%' && i + 2 < u.end + 1 && i + 2 < source.size() && std::isxdigit((unsigned char)source[i + 1]) &&
            std::isxdigit((unsigned char)source[i + 2])) {
            pw.push_back(char(std::stoi(source.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            pw.push_back(source[i]);
        }
    }
    return {source.substr(0, colon) + source.substr(u.end), pw};
}

// "scheme://user@host:port" of a location source: what a stored secret stays bound to.
std::string_view sourceOrigin(std::string_view source) {
    const size_t scheme = source.find("://");
    if (scheme == std::string_view::npos) return source;
    return source.substr(0, source.find('/', scheme + 3));
}

// Values that are not strings are dropped, and anything but an object gives an empty map, so a
// damaged entry costs only its own fields.
std::map<std::string, std::string> textMap(const json& j) {
    std::map<std::string, std::string> out;
    if (!j.is_object()) return out;
    for (auto& [k, v] : j.items())
        if (v.is_string()) out[k] = v.get<std::string>();
    return out;
}

}  // namespace

std::string fsPercentEncode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // "%" is not in the list, so it becomes "%25" and splitPassword's decoding gives back the
        // same text. The cast to unsigned char in the loop keeps isalnum defined for bytes above
        // 127.
        if (std::isalnum(c) || std::string_view("-_.!~*'()").find(char(c)) != std::string_view::npos) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string fsUrlHostPort(std::string_view source) {
    const size_t scheme = source.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return {};
    std::string_view rest = source.substr(scheme + 3);
    // The host ends at a path, a query or a fragment, whichever comes first. The user part is cut
    // at the last "@" in what remains.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    std::string_view host = rest, port;
    // A colon with a "]" behind it lies inside an IPv6 address and starts no port: "[::1]" is all
    // host, while "[::1]:22" splits into "[::1]" and "22".
    if (const size_t colon = rest.rfind(':'); colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty()) return {};
    return port.empty() ? std::string(host) : std::string(host) + ":" + std::string(port);
}

FsLocationStore::FsLocationStore(std::string file, FsLocationForm form) : file_(std::move(file)), form_(std::move(form)) {}

// "password" is secret even when no form is known, so a plug-in that is not installed still has
// that field protected. Other keys count as secret only while the form declares them so.
bool FsLocationStore::isSecret(const std::string& dirName, const std::string& key) const {
    if (key == "password") return true;
    if (!form_) return false;
    auto cfg = form_(dirName);
    if (!cfg) return false;
    for (const auto& f : cfg->fields)
        if (f.key == key && f.type == "password") return true;
    return false;
}

void FsLocationStore::loadLocked() {
    if (loaded_) return;
    // Set before the read, so the file is read once for the life of the store, whatever the read
    // gives; from then on the table is what counts.
    loaded_ = true;
    auto text = doc_.read(file_);
    if (!text) return;
    json j = json::parse(*text, nullptr, false);
    if (!j.is_object()) return;
    for (auto& [dirName, list] : j.items()) {
        if (!list.is_array()) continue;
        auto& out = table_[dirName];
        for (const auto& e : list) {
            if (!e.is_object()) continue;
            FsLocationEntry entry;
            entry.name = e.value("name", "");
            auto [source, pw] = splitPassword(e.value("source", ""));
            entry.source = source;
            for (auto& [k, v] : textMap(e.value("values", json::object()))) {
                if (isSecret(dirName, k)) entry.secrets[k] = v;  // a clear secret of an earlier build
                else entry.values[k] = v;
            }
            for (auto& [k, v] : textMap(e.value("protectedValues", json::object())))
                entry.secrets[k] = unprotectForUser(v).value_or("");
            // A password found in the source's user part fills in only when neither `values` nor
            // `protectedValues` gave one. It has to come after both loops for that.
            if (!pw.empty() && entry.secrets["password"].empty()) entry.secrets["password"] = pw;
            out.push_back(std::move(entry));
        }
    }
}

Status FsLocationStore::writeLocked() {
    // The outer keys come sorted (the table is ordered by name); entries keep the record's order.
    nlohmann::ordered_json outer = nlohmann::ordered_json::object();
    for (auto& [dirName, list] : table_) {
        nlohmann::ordered_json arr = nlohmann::ordered_json::array();
        for (auto& e : list) {
            nlohmann::ordered_json o;
            o["name"] = e.name;
            if (!e.source.empty()) o["source"] = e.source;
            o["values"] = e.values;
            nlohmann::ordered_json prot = nlohmann::ordered_json::object();
            for (auto& [k, v] : e.secrets) {
                if (v.empty()) continue;
                auto p = protectForUser(v);
                // One secret that cannot be protected ends the whole write before the file is
                // touched, so no list is written with a password missing.
                if (!p) return fail(Error::wrap("无法保护位置的密码：" + p.error().message(), p.error()));
                prot[k] = *p;
            }
            if (!prot.empty()) o["protectedValues"] = std::move(prot);
            arr.push_back(std::move(o));
        }
        outer[dirName] = std::move(arr);
    }
    if (auto w = doc_.write(file_, outer.dump(2)); !w)
        return fail(Error::wrap("保存位置列表失败：" + w.error().message(), w.error()));
    return {};
}

std::string FsLocationStore::locationsJson() {
    {
        std::unique_lock lock(mu_);
        loadLocked();
    }
    std::shared_lock lock(mu_);
    json out = json::object();
    for (auto& [dirName, list] : table_) {
        // Without a form there is nothing to say which fields the page may show, so the entries go
        // out with their name and source but an empty `values`.
        const auto cfg = form_ ? form_(dirName) : std::nullopt;
        json arr = json::array();
        for (auto& e : list) {
            json values = json::object();
            if (cfg) {
                for (const auto& f : cfg->fields) {
                    if (isSecret(dirName, f.key)) {
                        auto it = e.secrets.find(f.key);
                        values[f.key] = secretForPage(it == e.secrets.end() ? std::string_view() : std::string_view(it->second));
                    }
                    else if (auto it = e.values.find(f.key); it != e.values.end()) values[f.key] = it->second;
                }
            }
            json o = {{"name", e.name}, {"values", values}};
            if (!e.source.empty()) o["source"] = e.source;
            arr.push_back(std::move(o));
        }
        out[dirName] = std::move(arr);
    }
    // Invalid UTF-8 in a stored text is replaced here; the default handler would throw.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

Status FsLocationStore::save(const std::string& dirName, const std::string& listText) {
    json list = json::parse(listText, nullptr, false);
    if (list.is_discarded()) return fail("位置列表解析失败");
    if (list.is_null()) list = json::array();
    if (!list.is_array()) return fail("位置列表解析失败：不是数组");
    std::unique_lock lock(mu_);
    loadLocked();
    // A copy of the list as it was. `from` points into it below, and the table itself is replaced
    // only after the last entry has passed.
    const std::vector<FsLocationEntry> old = table_[dirName];
    std::vector<FsLocationEntry> next;
    for (const auto& e : list) {
        if (!e.is_object()) return fail("位置列表解析失败：条目不是对象");
        FsLocationEntry entry;
        entry.name = e.value("name", "");
        auto [source, pw] = splitPassword(e.value("source", ""));
        entry.source = source;
        std::vector<std::string> kept;  // secret keys the page sent back as the marker
        for (auto& [k, v] : textMap(e.value("values", json::object()))) {
            // The value of a secret field decides its fate: the marker means keep the stored one,
            // an empty text means remove it, and anything else is the new secret.
            if (!isSecret(dirName, k)) entry.values[k] = v;
            else if (keepsStoredSecret(v)) kept.push_back(k);
            else if (!v.empty()) entry.secrets[k] = v;  // empty: removed
        }
        if (!pw.empty() && entry.secrets["password"].empty()) entry.secrets["password"] = pw;
        std::erase_if(entry.secrets, [](const auto& kv) { return kv.second.empty(); });
        // The stored secrets of the same source, or of the entry of that name on the same server
        // (a changed path); a secret never follows its location to another server.
        const FsLocationEntry* from = nullptr;
        // An equal source wins over an equal name, so a renamed location keeps its secrets. With
        // duplicate sources the first one is used.
        for (const auto& o : old)
            if (o.source == entry.source) { from = &o; break; }
        if (from) {
            // A secret the page's form does not show at all (a password of an earlier build's
            // source) stays as it is.
            const json sent = e.value("values", json::object());
            for (auto& [k, v] : from->secrets)
                if (!(sent.is_object() && sent.contains(k)) && !entry.secrets.contains(k)) entry.secrets[k] = v;
        }
        if (!kept.empty()) {
            if (!from)
                for (const auto& o : old)
                    if (o.name == entry.name && sourceOrigin(o.source) == sourceOrigin(entry.source)) { from = &o; break; }
            for (const auto& k : kept) {
                auto it = from ? from->secrets.find(k) : std::map<std::string, std::string>::const_iterator();
                if (!from || it == from->secrets.end() || it->second.empty())
                    return fail("位置「" + entry.name + "」的地址已更改（协议、用户、主机或端口），请重新输入密码");
                entry.secrets[k] = it->second;
            }
        }
        next.push_back(std::move(entry));
    }
    // Memory is changed before the file, so a failed write returns its error while the new list is
    // already in use.
    table_[dirName] = std::move(next);
    return writeLocked();
}

Status FsLocationStore::remove(const std::string& dirName) {
    if (dirName.find_first_not_of(" \t\r\n") == std::string::npos) return {};
    std::unique_lock lock(mu_);
    loadLocked();
    if (table_.erase(dirName) == 0) return {};
    return writeLocked();
}

std::string FsLocationStore::nameFor(const std::string& source) {
    {
        std::unique_lock lock(mu_);
        loadLocked();
    }
    std::shared_lock lock(mu_);
    // Plug-ins are searched in the order of their folder names and the first equal source wins. A
    // source that is not stored is shown by host and port, or as it is when it has no host.
    for (auto& [dirName, list] : table_)
        for (auto& e : list)
            if (e.source == source) return e.name;
    if (auto host = fsUrlHostPort(source); !host.empty()) return host;
    return source;
}

std::string FsLocationStore::launchSource(const std::string& dirName, const std::string& source) {
    if (source.find("://") == std::string::npos) return source;
    const UserPart u = userPartOf(source);
    // Only a source with a user name and no password is completed; one that already carries a
    // colon in its user part is passed on as it stands.
    if (u.end == 0 || source.find(':', u.begin) < u.end) return source;
    {
        std::unique_lock lock(mu_);
        loadLocked();
    }
    std::shared_lock lock(mu_);
    auto it = table_.find(dirName);
    if (it == table_.end()) return source;
    for (auto& e : it->second) {
        if (e.source != source) continue;
        auto pw = e.secrets.find("password");
        if (pw == e.secrets.end() || pw->second.empty()) return source;
        return source.substr(0, u.end) + ":" + fsPercentEncode(pw->second) + source.substr(u.end);
    }
    return source;
}

// Returns a copy, clear secrets included, so the caller can use it after the lock is gone.
std::vector<FsLocationEntry> FsLocationStore::entries(const std::string& dirName) {
    std::unique_lock lock(mu_);
    loadLocked();
    auto it = table_.find(dirName);
    return it == table_.end() ? std::vector<FsLocationEntry>{} : it->second;
}

}  // namespace tarvok
