#include "plugins/plugin_index.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "base/diag_windows.h"
#include "base/digests.h"
#include "base/files.h"
#include "base/handles.h"
#include "base/own_thread.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/tree_walk_windows.h"
#include "webshell/page_server_support.h"

namespace tarvok {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr size_t kIndexMaxBytes = 4u << 20;
constexpr uint64_t kPackageMaxBytes = 256ull << 20;
constexpr auto kIndexClientLimit = 30s, kPackageClientLimit = 600s, kReportClientLimit = 10s;
const ErrorTag cutTag{"plugin-package-cut"};

std::string lowerAscii(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(std::string_view s) { return trim(std::string(s)); }

// The time left before `deadline`, at most `clientLimit`; zero when it has passed.
std::chrono::milliseconds leftOf(PluginDeadline deadline, std::chrono::milliseconds clientLimit) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::clamp(left, 0ms, clientLimit);
}

Error deadlineError() { return Error("操作超时（已超过时限）"); }

// Whether a failed attempt may be tried again: the transport's failures and a body cut short.
bool retryable(const Error& e) { return e.is(webshell::errHttpsTransportTag); }

// Waits 300 ms × attempt before the next attempt; the deadline's error when it passes first.
Status waitBeforeRetry(PluginDeadline deadline, std::chrono::milliseconds step, int attempt) {
    const auto wait = step * attempt;
    if (std::chrono::steady_clock::now() + wait > deadline) {
        std::this_thread::sleep_until(deadline);
        return fail(deadlineError());
    }
    std::this_thread::sleep_for(wait);
    return {};
}

// Scheme and authority ("https://host:port", lower case) and the rest of an absolute address.
struct UrlParts {
    std::string scheme, authority, path, query;
    bool ok = false;
};
UrlParts splitUrl(std::string_view url) {
    UrlParts p;
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return p;
    for (size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (!std::isalpha(c) && !(i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'))) return p;
    }
    p.scheme = lowerAscii(std::string(url.substr(0, colon)));
    std::string_view rest = url.substr(colon + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const size_t end = rest.find_first_of("/?#");
        p.authority = lowerAscii(std::string(rest.substr(0, end)));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    const size_t hash = rest.find('#');
    if (hash != std::string_view::npos) rest = rest.substr(0, hash);
    const size_t q = rest.find('?');
    p.path = std::string(rest.substr(0, q));
    if (q != std::string_view::npos) p.query = std::string(rest.substr(q));
    p.ok = true;
    return p;
}

// RFC 3986 5.2.4: "." and ".." segments removed from a path.
std::string removeDotSegments(const std::string& path) {
    std::vector<std::string> out;
    size_t i = 0;
    const bool rooted = path.starts_with("/");
    std::vector<std::string> parts;
    std::string cur;
    for (i = rooted ? 1 : 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += path[i];
        }
    }
    for (size_t k = 0; k < parts.size(); ++k) {
        const bool last = k + 1 == parts.size();
        if (parts[k] == ".") {
            if (last) out.push_back("");
        } else if (parts[k] == "..") {
            if (!out.empty()) out.pop_back();
            if (last) out.push_back("");
        } else {
            out.push_back(parts[k]);
        }
    }
    std::string r = rooted ? "/" : "";
    for (size_t k = 0; k < out.size(); ++k) r += (k ? "/" : "") + out[k];
    return r;
}

std::string joinUrl(const UrlParts& p) {
    return p.scheme + ":" + (p.authority.empty() && p.scheme != "https" && p.scheme != "http" ? "" : "//") +
           p.authority + p.path + p.query;
}

// A reference resolved against an absolute base; empty when the base doesn't parse.
std::string resolveReference(const std::string& base, const std::string& ref) {
    UrlParts b = splitUrl(base);
    if (!b.ok) return {};
    UrlParts r = splitUrl(ref);
    if (r.ok) {
        r.path = removeDotSegments(r.path);
        return joinUrl(r);
    }
    UrlParts t;
    t.scheme = b.scheme;
    std::string_view rest = ref;
    const size_t hash = rest.find('#');
    if (hash != std::string_view::npos) rest = rest.substr(0, hash);
    if (rest.starts_with("//")) return resolveReference(base, b.scheme + ":" + std::string(rest));
    t.authority = b.authority;
    const size_t q = rest.find('?');
    std::string path(rest.substr(0, q));
    t.query = q == std::string_view::npos ? std::string() : std::string(rest.substr(q));
    if (path.empty()) {
        t.path = b.path;
        if (q == std::string_view::npos) t.query = b.query;
    } else if (path.starts_with("/")) {
        t.path = removeDotSegments(path);
    } else {
        const size_t slash = b.path.rfind('/');
        const std::string dir = slash == std::string::npos ? (b.authority.empty() ? "" : "/") : b.path.substr(0, slash + 1);
        t.path = removeDotSegments(dir + path);
    }
    return joinUrl(t);
}

template <class T>
Status take(const json& doc, const char* key, T& out) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return {};
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) return fail(std::string("字段 ") + key + " 应为文本");
        out = it->template get<std::string>();
    } else {
        if (!it->is_number_integer()) return fail(std::string("字段 ") + key + " 应为整数");
        out = it->template get<int64_t>();
    }
    return {};
}

}  // namespace

void pluginLog(const std::string& text) { cmdDiag("[update] " + text); }

// ---- versions -----------------------------------------------------------------------------

std::vector<int64_t> versionSegments(const std::string& version) {
    std::string v = lowerAscii(trim(version));
    if (v.starts_with("v")) v.erase(0, 1);
    std::vector<int64_t> out;
    if (v.empty()) return out;
    size_t start = 0;
    for (;;) {
        const size_t dot = v.find('.', start);
        const std::string part = v.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        int64_t n = 0;
        bool overflow = false;
        for (char c : part) {
            if (c < '0' || c > '9') break;
            if (n > (INT64_MAX - (c - '0')) / 10) {
                overflow = true;
                break;
            }
            n = n * 10 + (c - '0');
        }
        out.push_back(overflow ? 0 : n);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return out;
}

int comparePluginVersion(const std::string& a, const std::string& b) {
    const auto x = versionSegments(a), y = versionSegments(b);
    for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        const int64_t p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
        if (p != q) return p < q ? -1 : 1;
    }
    return 0;
}

// ---- the index document -------------------------------------------------------------------

Result<PluginIndex> parsePluginIndex(std::string_view text) {
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) return fail("JSON 无法解析");
    if (!doc.is_object()) return fail("索引应为 JSON 对象");
    PluginIndex idx;
    Status s;
    if (!(s = take(doc, "schema", idx.schema)) || !(s = take(doc, "generatedAt", idx.generatedAt)) ||
        !(s = take(doc, "hitUrl", idx.hitUrl)))
        return fail(s.error());
    auto list = doc.find("plugins");
    if (list != doc.end() && !list->is_null()) {
        if (!list->is_array()) return fail("字段 plugins 应为列表");
        for (const auto& item : *list) {
            if (!item.is_object()) return fail("plugins 的元素应为对象");
            PluginIndexEntry e;
            for (auto [key, field] : std::initializer_list<std::pair<const char*, std::string*>>{{"id", &e.id}, {"name", &e.name}, {"version", &e.version}, {"type", &e.type},
                                      {"minAppVersion", &e.minAppVersion}, {"sha256", &e.sha256}, {"url", &e.url},
                                      {"notes", &e.notes}, {"category", &e.category}, {"author", &e.author},
                                      {"summary", &e.summary}, {"icon", &e.icon}, {"publishedAt", &e.publishedAt}})
                if (!(s = take(item, key, *field))) return fail(s.error());
            if (!(s = take(item, "size", e.size)) || !(s = take(item, "downloads", e.downloads))) return fail(s.error());
            idx.plugins.push_back(std::move(e));
        }
    }
    return idx;
}

std::string pluginHitBody(const std::string& deviceId, const std::vector<PluginHitEvent>& events) {
    nlohmann::ordered_json body;
    body["device_fp"] = deviceId;
    body["events"] = nlohmann::ordered_json::array();
    for (const auto& e : events) body["events"].push_back({{"plugin_id", e.pluginId}, {"kind", e.kind}});
    return body.dump();
}

// ---- the work folder ----------------------------------------------------------------------

std::string pluginWorkDir() {
    auto cache = userCacheDir();
    if (!cache) return {};
    const std::string dir = joinPath(joinPath(*cache, kProductFolderName), "plugin-work");
    if (!createDirs(dir)) return {};
    return dir;
}

void removeStalePluginWork(const std::string& workDir) {
    if (workDir.empty()) return;
    auto ticks = [](const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // File times count 100 ns steps.
    const uint64_t age = uint64_t(std::chrono::duration_cast<std::chrono::seconds>(kStalePluginWorkAge).count()) * 10'000'000;
    std::vector<std::pair<std::string, bool>> stale;  // path, folder
    {
        WIN32_FIND_DATAW fd;
        UniqueFind find(FindFirstFileExW(toWide(joinPath(workDir, "*")).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                         nullptr, 0));
        if (!find) return;
        do {
            if (wcscmp(fd.cFileName, L".") == 0 || wcscmp(fd.cFileName, L"..") == 0) continue;
            // Nothing here is made as a link; one found is not ours to follow or remove.
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
            if (ticks(fd.ftLastWriteTime) + age > ticks(now)) continue;
            stale.emplace_back(joinPath(workDir, toUtf8(fd.cFileName)), (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
        } while (FindNextFileW(find.get(), &fd));
    }
    for (const auto& [path, folder] : stale) {
        // What is in use stays for a later sweep.
        if (folder) (void)removeTree(path);
        else DeleteFileW(toWide(path).c_str());
    }
}

std::string pluginWorkName(const std::string& workDir, const std::string& prefix, const std::string& suffix) {
    const std::string parent = workDir.empty() ? tempDir() : workDir;
    auto token = webshell::randomHex128();
    return joinPath(parent, prefix + (token ? token->substr(0, 20) : std::to_string(GetTickCount64())) + suffix);
}

Result<std::string> makePluginWorkFolder(const std::string& parent, const std::string& prefix) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string dir = pluginWorkName(parent, prefix, "");
        if (CreateDirectoryW(toWide(dir).c_str(), nullptr)) return dir;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return fail(lastError(dir));
    }
    return fail("无法生成唯一的目录名");
}

std::string pluginInstallationId(const std::string& file) {
    if (file.empty()) return {};
    if (auto r = readFileLimited(file, 256)) {
        const std::string id = trim(*r);
        if (id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            return id;
    }
    auto token = webshell::randomHex128();
    if (!token || !createDirs(parentDir(file)) || !writeFileAtomic(file, *token)) return {};
    return *token;
}

// ---- the client ---------------------------------------------------------------------------

PluginIndexClient::PluginIndexClient(PluginIndexSettings settings) : s_(std::move(settings)) {}

std::string PluginIndexClient::resolve(const std::string& address) const {
    const std::string a = trimmed(address);
    if (a.empty()) return a;
    if (a.starts_with("http://") || a.starts_with("https://")) return a;
    const std::string r = resolveReference(s_.indexUrl, a);
    return r.empty() ? a : r;
}

Result<PluginIndex> PluginIndexClient::fetchIndex(PluginDeadline deadline) const {
    if (s_.indexUrl.empty()) return fail(kPluginIndexNotConfigured);
    Result<PluginIndex> r;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        r = fetchOnce(deadline);
        if (r || attempt == 3 || !retryable(r.error())) break;
        pluginLog(fmt::format("[pluginupdate] 拉索引失败（第 {} 次，重试）err={}", attempt, r.error().message()));
        if (auto w = waitBeforeRetry(deadline, s_.retryStep, attempt); !w) {
            r = fail(w.error());
            break;
        }
    }
    if (!r) pluginLog("[pluginupdate] 拉索引失败 err=" + r.error().message());
    return r;
}

Result<PluginIndex> PluginIndexClient::fetchOnce(PluginDeadline deadline) const {
    if (!webshell::isHttpsUrl(s_.indexUrl))
        return fail(Error::wrap("更新源地址无效：只接受 https 地址", Error("只接受 https 地址")));
    webshell::HttpsRequest req;
    req.url = s_.indexUrl;
    req.userAgent = userAgent();
    req.headers = {"Cache-Control: no-cache", "Pragma: no-cache"};
    bool answered = false;
    req.headCame = [&](int) { answered = true; };
    std::string body;
    auto status = s_.send(req, leftOf(deadline, kIndexClientLimit), [&](std::string_view piece, uint64_t, uint64_t) -> Status {
        // A body past 4 MiB is cut there and then fails to parse.
        const size_t room = kIndexMaxBytes - body.size();
        body.append(piece.substr(0, std::min(room, piece.size())));
        if (body.size() >= kIndexMaxBytes) return fail(Error("cut", &cutTag));
        return {};
    });
    if (!status && !status.error().is(cutTag)) {
        // The body's own failures (cut off, a reset, a stall) come after the head did.
        const std::string what = answered ? "读取插件索引失败：" : "拉取插件索引失败：";
        return fail(Error::wrap(what + status.error().message(), status.error()));
    }
    if (status && *status != 200) return fail("插件索引返回 HTTP " + std::to_string(*status));
    auto idx = parsePluginIndex(body);
    if (!idx) return fail(Error::wrap("插件索引格式错误：" + idx.error().message(), idx.error()));
    if (idx->schema > 1)
        pluginLog(fmt::format("[pluginupdate] 索引 schema={} 与客户端支持的 {} 不一致（按兼容处理）", idx->schema, 1));
    return idx;
}

Result<std::string> PluginIndexClient::download(PluginDeadline deadline, const std::string& url, int64_t size,
                                                const std::string& sha256) const {
    if (url.empty()) return fail("插件包的下载地址为空");
    if (trim(sha256).empty()) return fail("插件索引里没有该包的 sha256，拒绝安装");
    // What earlier, killed downloads left there goes before this one adds its own.
    removeStalePluginWork(workDir());
    Result<std::string> r;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        r = downloadOnce(deadline, url, size, sha256);
        if (r || attempt == 3 || !retryable(r.error())) break;
        pluginLog(fmt::format("[pluginupdate] 下载失败（第 {} 次，重试）err={}", attempt, r.error().message()));
        if (auto w = waitBeforeRetry(deadline, s_.retryStep, attempt); !w) {
            r = fail(w.error());
            break;
        }
    }
    if (!r) pluginLog(fmt::format("[pluginupdate] 下载失败 url={} err={}", url, r.error().message()));
    return r;
}

Result<std::string> PluginIndexClient::downloadOnce(PluginDeadline deadline, const std::string& url, int64_t size,
                                                    const std::string& sha256) const {
    // From any host: what is taken is checked against the entry's size and digest below.
    if (!webshell::isHttpsUrl(url) && !webshell::isHttpUrl(url))
        return fail(Error::wrap("插件包地址无效：只接受 http 或 https 地址", Error("只接受 http 或 https 地址")));

    const std::string path = pluginWorkName(workDir(), "plugin-", ".zip");
    UniqueFile out(CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) return fail(Error::wrap("创建临时文件失败：" + lastError(path).message(), lastError(path)));
    auto removeFile = [&] {
        out.reset();
        DeleteFileW(toWide(path).c_str());
    };
    // Hashed in this process (the processor's SHA instructions where it has them): the system's
    // provider costs a call per piece and is several times slower under Wine.
    const auto digest = makeStreamDigest(DigestKind::sha256);
    uint64_t received = 0;
    webshell::HttpsRequest req;
    req.url = url;
    req.userAgent = userAgent();
    auto status = s_.send(req, leftOf(deadline, kPackageClientLimit), [&](std::string_view piece, uint64_t, uint64_t) -> Status {
        const bool cut = received + piece.size() > kPackageMaxBytes;
        if (cut) piece = piece.substr(0, size_t(kPackageMaxBytes - received));
        DWORD wrote = 0;
        if (!piece.empty() && (!WriteFile(out.get(), piece.data(), DWORD(piece.size()), &wrote, nullptr) || wrote != piece.size()))
            return fail(lastError(path));
        digest->add(piece);
        received += piece.size();
        if (cut) return fail(Error("cut", &cutTag));
        return {};
    });
    if (status && *status != 200) {
        removeFile();
        return fail("下载插件包失败：HTTP " + std::to_string(*status));
    }
    if (!status && !status.error().is(cutTag)) {
        removeFile();
        // A failure before the answer came is the transport's; one during the body is an interruption.
        const std::string what = received ? "下载插件包中断：" : "下载插件包失败：";
        return fail(Error::wrap(what + status.error().message(), status.error()));
    }
    if (!out.close()) {
        const Error e = lastError(path);
        DeleteFileW(toWide(path).c_str());
        return fail(Error::wrap("写入插件包失败：" + e.message(), e));
    }
    auto remove = [&] { DeleteFileW(toWide(path).c_str()); };
    if (size >= 1 && uint64_t(size) != received) {
        remove();
        return fail(fmt::format("插件包与索引不一致（期望 {} 字节，实得 {}），发布侧的包没传全", size, received));
    }
    const std::string hex = digest->finishHex();
    if (lowerAscii(trim(sha256)) != hex) {
        remove();
        return fail("插件包校验失败（sha256 不一致），服务器上的包与索引不是同一份");
    }
    pluginLog(fmt::format("[pluginupdate] 下载完成 {} size={} sha256={}", url, received, hex.substr(0, 12)));
    return path;
}

void PluginIndexClient::reportHits(const std::string& hitUrl, const std::vector<PluginHitEvent>& events) const {
    if (trim(hitUrl).empty() || events.empty()) return;
    const std::string device = s_.deviceId ? s_.deviceId() : std::string();
    if (device.empty()) return;
    webshell::HttpsRequest req;
    req.method = "POST";
    req.url = resolve(hitUrl);
    // Reports go over https only, as everything else here.
    if (!webshell::isHttpsUrl(req.url)) return;
    req.userAgent = userAgent();
    req.headers = {"Content-Type: application/json"};
    req.body = pluginHitBody(device, events);
    auto status = s_.send(req, kReportClientLimit, [](std::string_view, uint64_t, uint64_t) -> Status { return {}; });
    if (!status) pluginLog("[pluginupdate] 市场打点失败（无碍）：" + status.error().message());
}

void PluginIndexClient::reportHitsInBackground(const std::string& hitUrl, std::vector<PluginHitEvent> events) const {
    if (trim(hitUrl).empty() || events.empty()) return;
    runOnOwnThread([self = *this, hitUrl, events = std::move(events)] { self.reportHits(hitUrl, events); });
}

}  // namespace tarvok
