/*
 * Finds a newer release through a JSON manifest fetched over https and stages its package in a new
 * folder, accepting it only if size and SHA-256 match the manifest. check must come first: it
 * parses the manifest and keeps the release in release_ when compareVersions ranks it above
 * current_. download copies that release and lets fetchInto do the transfer. mu_ guards release_,
 * staged_ and downloading_ but isn't held during network or file work, so the getters stay usable
 * and the event handlers may call them. The staged file is neither run nor installed here.
 */
#include "webshell/updater.h"

#include <winsock2.h>
#include <windows.h>

#include <cctype>

#include "base/digest_windows.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "webshell/https_get_windows.h"
#include "webshell/page_server_support.h"

namespace tarvok::webshell {

// These tags are attached to errors by address, so callers can tell the two refusals of download
// apart without comparing message text.
const ErrorTag errNoReleaseTag{"updater: no release"};
const ErrorTag errDownloadRunningTag{"updater: download running"};

namespace {

constexpr size_t kManifestLimit = 1 << 20;
constexpr char kPlatform[] = "windows-x64";

// Turns a version into numbers with trailing zeros dropped: "v1.10.0" gives {1, 10}, and "1.2"
// equals "1.2.0". Digits are read up to the first other character of a part, so "3-beta" counts as
// 3. Empty text gives an empty list.
std::vector<long long> versionParts(std::string v) {
    v = trim(v);
    if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.erase(0, 1);
    std::vector<long long> parts;
    size_t i = 0;
    while (i <= v.size()) {
        size_t dot = v.find('.', i);
        if (dot == std::string::npos) dot = v.size();
        long long n = 0;
        // The bound on n stops a long run of digits before it can overflow 64 bits.
        for (size_t k = i; k < dot && std::isdigit(static_cast<unsigned char>(v[k])) && n < (1LL << 40); ++k)
            n = n * 10 + (v[k] - '0');
        parts.push_back(n);
        i = dot + 1;
    }
    while (!parts.empty() && parts.back() == 0) parts.pop_back();
    return parts;
}

// Days from 1970-01-01 in the Gregorian calendar. Years are counted from March, which puts the
// leap day at the end of the year. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe
// 135080; 584388 + 135080 - 719468 is 0.
int64_t daysFromCivil(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Yields the days before a month with March as month 0: for April (153 * 1 + 2) / 5 is 31.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return int64_t(era) * 146097 + int64_t(doe) - 719468;
}

bool isHex64(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A relative artefact address against the manifest's: "/x" from the host, "x" from its folder.
std::string resolveAgainst(const std::string& base, const std::string& ref) {
    // With a manifest at /rel/stable.json, "app.zip" becomes /rel/app.zip and "/app.zip" stays at
    // the root of the host. An address with its own scheme is returned unchanged, so the caller
    // has to check the scheme of the result.
    if (ref.find("://") != std::string::npos) return ref;
    const size_t hostStart = base.find("://");
    if (hostStart == std::string::npos) return ref;
    const size_t pathStart = base.find('/', hostStart + 3);
    const std::string origin = pathStart == std::string::npos ? base : base.substr(0, pathStart);
    if (!ref.empty() && ref[0] == '/') return origin + ref;
    std::string folder = pathStart == std::string::npos ? origin + "/" : base.substr(0, base.find_last_of('/') + 1);
    // A slash inside the query misleads the search for the last one: /rel/m.json?p=a/b first gives
    // /rel/m.json?p=a/, and this step cuts it back to /rel/.
    if (size_t q = folder.find_first_of("?#"); q != std::string::npos) folder = folder.substr(0, folder.rfind('/', q) + 1);
    return folder + ref;
}

// The staged file's name: the address's last part, with only plain name characters kept.
std::string fileNameOf(const std::string& url) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    std::string last = path.substr(path.find_last_of('/') + 1);
    std::string out;
    for (char c : last) {
        // Separators and other special characters are dropped, not replaced: "App%20Setup.exe"
        // becomes "App20Setup.exe".
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') out += c;
    }
    while (!out.empty() && out[0] == '.') out.erase(0, 1);
    // Names made of dots alone, such as "..", have been stripped to nothing by now and get the
    // fixed name too.
    return out.empty() ? "update.bin" : out;
}

// The staging folder holds only the downloaded file: its files, then the folder itself.
void removeStagingFolder(const std::string& dir) {
    WIN32_FIND_DATAW fd;
    UniqueFind find(FindFirstFileW(toWide(joinPath(dir, "*")).c_str(), &fd));
    if (find) {
        do {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW(toWide(joinPath(dir, toUtf8(fd.cFileName))).c_str());
        } while (FindNextFileW(find.get(), &fd));
    }
    // An open search handle keeps the folder in use, so it is closed before the removal.
    // RemoveDirectoryW refuses a folder that still holds something.
    find.reset();
    RemoveDirectoryW(toWide(dir).c_str());
}

}  // namespace

// Answers -1, 0 or 1, comparing part by part as numbers, with missing parts as 0: "1.9" is below
// "1.10" because 9 < 10.
int compareVersions(const std::string& a, const std::string& b) {
    const auto pa = versionParts(a), pb = versionParts(b);
    for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const long long x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Answers seconds since 1970 in UTC, or nothing when the text doesn't fit. Fractions of a second
// are skipped, and a zone is required because local time without one would be ambiguous.
std::optional<int64_t> parseRfc3339(const std::string& text) {
    int Y, M, D, h, m, s;
    char sep;
    int consumed = 0;
    const std::string t = trim(text);
    if (sscanf(t.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &Y, &M, &D, &sep, &h, &m, &s, &consumed) != 7) return std::nullopt;
    if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
    // Second 60 is let through for leap seconds and comes out as the first second of the next
    // minute.
    if (M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || s > 60) return std::nullopt;
    size_t i = size_t(consumed);
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    }
    int64_t offset = 0;
    if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
        ++i;
    } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        int oh, om;
        if (sscanf(t.c_str() + i + 1, "%2d:%2d", &oh, &om) != 2) return std::nullopt;
        // Local time is ahead of UTC for "+", so the offset is subtracted at the end:
        // 2024-01-01T08:00:00+08:00 has offset 28800 and gives 1704067200, midnight UTC.
        offset = (t[i] == '+' ? 1 : -1) * int64_t(oh * 3600 + om * 60);
        // A sign and "hh:mm" take six characters. A shorter form such as "+8:00" gets past sscanf
        // but leaves i beyond the end, and the length test below refuses it.
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != t.size()) return std::nullopt;
    return daysFromCivil(Y, unsigned(M), unsigned(D)) * 86400 + h * 3600 + m * 60 + s - offset;
}

// Version, address, size and hash are required, while notes and metadata of a wrong type are
// ignored. publishedAt lies between: absent or blank is accepted, but text that can't be read as a
// time refuses the manifest.
Result<UpdateRelease> parseReleaseManifest(const std::string& text, const std::string& manifestUrl) {
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object()) return fail("更新清单不是有效的 JSON 对象");
    UpdateRelease r;
    if (!doc.contains("version") || !doc["version"].is_string() || trim(doc["version"].get<std::string>()).empty())
        return fail("更新清单缺少版本号");
    r.version = trim(doc["version"].get<std::string>());
    if (doc.contains("notes") && doc["notes"].is_string()) r.notes = doc["notes"].get<std::string>();
    if (doc.contains("publishedAt") && doc["publishedAt"].is_string()) {
        const std::string when = doc["publishedAt"].get<std::string>();
        if (!trim(when).empty()) {
            auto t = parseRfc3339(when);
            if (!t) return fail("更新清单的发布时间无法识别：" + when);
            r.publishedAt = *t;
        }
    }
    if (doc.contains("metadata") && doc["metadata"].is_object()) r.metadata = doc["metadata"];
    const nlohmann::json* chosen = nullptr;
    if (doc.contains("artifacts") && doc["artifacts"].is_array()) {
        for (const auto& a : doc["artifacts"]) {
            if (!a.is_object()) continue;
            // An artefact that names no platform suits every platform. The first match wins, so
            // order matters in the manifest: a later entry isn't tried even if the chosen one
            // fails the checks below.
            const bool forUs = !a.contains("platform") || (a["platform"].is_string() && a["platform"] == kPlatform);
            if (forUs) {
                chosen = &a;
                break;
            }
        }
    }
    if (!chosen) return fail(std::string("更新清单没有适用于 ") + kPlatform + " 的更新包");
    const auto& a = *chosen;
    if (!a.contains("url") || !a["url"].is_string()) return fail("更新包缺少下载地址");
    r.url = resolveAgainst(manifestUrl, a["url"].get<std::string>());
    // Tested after resolving, since the manifest may give a full address with another scheme.
    if (!isHttpsUrl(r.url)) return fail("更新包地址必须是 https：" + r.url);
    // Must be positive because fetchInto casts it to unsigned and uses it as the byte limit.
    if (!a.contains("size") || !a["size"].is_number_integer() || a["size"].get<int64_t>() <= 0)
        return fail("更新包缺少有效的大小");
    r.size = a["size"].get<int64_t>();
    if (!a.contains("sha256") || !a["sha256"].is_string() || !isHex64(a["sha256"].get<std::string>()))
        return fail("更新包缺少有效的 SHA-256");
    // fetchInto compares the digest as plain text, so both sides need the same letter case.
    r.sha256 = lower(a["sha256"].get<std::string>());
    return r;
}

Result<UpdateSource> makeUpdateSource(const std::string& manifestUrl) {
    if (!isHttpsUrl(manifestUrl)) return fail("只接受 https 地址：" + manifestUrl);
    return UpdateSource{manifestUrl};
}

Updater::Updater(std::string current, UpdateSource source, UpdaterEvents events, std::string stagingRoot)
    : current_(std::move(current)), source_(std::move(source)), events_(std::move(events)),
      stagingRoot_(std::move(stagingRoot)) {}

Result<std::unique_ptr<Updater>> Updater::create(std::string currentVersion, UpdateSource source, UpdaterEvents events,
                                                 std::string stagingRoot) {
    if (trim(currentVersion).empty()) return fail("当前版本号为空");
    // Tested again because a caller can pass an UpdateSource that didn't come from
    // makeUpdateSource.
    if (!isHttpsUrl(source.manifestUrl)) return fail("只接受 https 地址：" + source.manifestUrl);
    return std::unique_ptr<Updater>(
        new Updater(std::move(currentVersion), std::move(source), std::move(events), std::move(stagingRoot)));
}

Result<std::optional<UpdateRelease>> Updater::check(std::chrono::milliseconds limit) {
    auto text = httpsGetText(source_.manifestUrl, limit, kManifestLimit);
    // A failed fetch or parse returns before release_ is touched, so an earlier find remains
    // available to download.
    if (!text) return fail(Error::wrap("读取更新清单失败：" + text.error().message(), text.error()));
    auto release = parseReleaseManifest(*text, source_.manifestUrl);
    if (!release) return fail(release.error());
    std::lock_guard lock(mu_);
    if (compareVersions(release->version, current_) <= 0) {
        // Forgets an earlier find when the manifest no longer offers anything newer, so download
        // then answers that there is no release.
        release_.reset();
        return std::optional<UpdateRelease>();
    }
    release_ = *release;
    return std::optional<UpdateRelease>(*release);
}

Result<std::string> Updater::download(std::chrono::milliseconds limit) {
    UpdateRelease r;
    {
        std::lock_guard lock(mu_);
        if (downloading_) return fail(Error("已有下载正在进行", &errDownloadRunningTag));
        if (!release_) return fail(Error("没有可下载的版本", &errNoReleaseTag));
        // Copied because a check on another thread may replace release_ during the transfer.
        r = *release_;
        // Set under the same lock as the test above, so two callers can't both start.
        downloading_ = true;
    }
    auto staged = fetchInto(r, limit);
    std::lock_guard lock(mu_);
    // Cleared after a failure as well, so the download can be tried again. staged_ still names the
    // previous success in that case.
    downloading_ = false;
    if (!staged) return staged;
    staged_ = *staged;
    return staged;
}

Result<std::string> Updater::fetchInto(const UpdateRelease& r, std::chrono::milliseconds limit) {
    const std::string root = stagingRoot_.empty() ? tempDir() : stagingRoot_;
    auto token = randomHex128();
    if (!token) return fail("生成暂存目录名失败");
    const std::string dir = joinPath(root, std::string(kUpdateStagingPrefix) + token->substr(0, 12));
    // Fails if the folder already exists, so a download never shares one with earlier files.
    if (!CreateDirectoryW(toWide(dir).c_str(), nullptr)) return fail(lastError("创建暂存目录失败"));
    const std::string file = joinPath(dir, fileNameOf(r.url));
    // Wrapped in a lambda so that each failure inside returns to the one cleanup below, by which
    // time `out` is closed and the file can be deleted.
    auto result = [&]() -> Result<std::string> {
        UniqueFile out(CreateFileW(toWide(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
        if (!out) return fail(lastError("创建暂存文件失败"));
        Sha256 digest;
        uint64_t written = 0;
        auto lastEmit = std::chrono::steady_clock::time_point();
        auto s = httpsGet(r.url, limit, [&](std::string_view piece, uint64_t, uint64_t announced) -> Status {
            // Tested before the write, so the file never outgrows the manifest's size: with size
            // 1000 and 900 bytes written, a piece of 200 is refused whole.
            if (written + piece.size() > uint64_t(r.size))
                return fail("更新包大于清单所写的 " + std::to_string(r.size) + " 字节");
            DWORD done = 0;
            if (!WriteFile(out.get(), piece.data(), DWORD(piece.size()), &done, nullptr) || done != piece.size())
                return fail(lastError("写入暂存文件失败"));
            // The hash is built from the pieces as they arrive, so the file needn't be read again.
            if (auto h = digest.add(piece); !h) return h;
            written += piece.size();
            const auto now = std::chrono::steady_clock::now();
            // Reports at most about every 100 ms, plus once when the last byte is in, so the
            // display ends at the full size.
            if (events_.progress && (now - lastEmit >= std::chrono::milliseconds(100) || written == uint64_t(r.size))) {
                lastEmit = now;
                // An announced length of 0 is taken as unknown, and the manifest's size stands in.
                events_.progress(written, announced ? announced : uint64_t(r.size));
            }
            return {};
        });
        if (!s) return fail(Error::wrap("下载更新包失败：" + s.error().message(), s.error()));
        if (!FlushFileBuffers(out.get())) return fail(lastError("写入暂存文件失败"));
        // Opened without sharing, the file can't be read by others until this handle is closed.
        out.reset();
        if (events_.verifying) events_.verifying();
        // Too many bytes were refused during the transfer, so only a short download can fail here.
        if (written != uint64_t(r.size))
            return fail("更新包大小不符（" + std::to_string(written) + " / " + std::to_string(r.size) + " 字节）");
        auto hex = digest.finishHex();
        if (!hex) return fail(hex.error());
        if (*hex != r.sha256) return fail("更新包校验失败（SHA-256 不符）");
        return file;
    }();
    // Removes the partial or mismatching file with its folder, so only a verified package stays on
    // disk.
    if (!result) removeStagingFolder(dir);
    return result;
}

std::string Updater::stagedPath() const {
    std::lock_guard lock(mu_);
    return staged_;
}

std::optional<UpdateRelease> Updater::release() const {
    std::lock_guard lock(mu_);
    return release_;
}

}  // namespace tarvok::webshell
