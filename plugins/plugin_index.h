// The network side of the plug-in market and updater: the plug-in index (one JSON document on the
// update server), addresses inside it made absolute, package downloads checked by size and SHA-256,
// usage reports, and the dotted version comparison every market and update decision uses.
//
// The index and the usage reports go over https only, with the system's full certificate checks:
// the index is what vouches for every package, by its size and SHA-256. A package may therefore
// come from any host (a mirror, a download host), over https or http, and is taken only when it
// matches its entry.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/error.h"
#include "webshell/https_get_windows.h"

namespace tarvok {

// -1, 0 or 1 as `a` is lower than, equal to or higher than `b` ("v1.2" = "1.2.0", "1.10" > "1.9").
int comparePluginVersion(const std::string& a, const std::string& b);
std::vector<int64_t> versionSegments(const std::string& version);

struct PluginIndexEntry {
    std::string id, name, version, type, minAppVersion;
    int64_t size = 0;
    std::string sha256, url, notes, category, author, summary, icon;
    int64_t downloads = 0;
    std::string publishedAt;
};

struct PluginIndex {
    int64_t schema = 0;
    std::string generatedAt, hitUrl;
    std::vector<PluginIndexEntry> plugins;
};

// The index document; keys it doesn't know are ignored, a known key of the wrong type is an error.
Result<PluginIndex> parsePluginIndex(std::string_view text);

struct PluginHitEvent {
    std::string pluginId, kind;  // kind: "install" or "update"
};
// The report's body: {"device_fp": ..., "events": [{"plugin_id": ..., "kind": ...}, ...]}.
std::string pluginHitBody(const std::string& deviceId, const std::vector<PluginHitEvent>& events);

// The error text of an operation whose index address is empty.
inline constexpr const char kPluginIndexNotConfigured[] = "未配置插件更新源（构建时未注入 pluginUpdateIndexURL）";

// "plugin-work" in the product folder of the user's cache folder, created on every call; empty
// when it can't be had (callers then use the temporary folder).
std::string pluginWorkDir();
// Removes what earlier operations left in the work folder (downloads, stages and backups of an
// operation that was killed, a package an elevated child failed to apply): every entry whose
// last write lies more than kStalePluginWorkAge back. A download being written is held open
// without delete sharing, and nothing of a running operation is that old, so neither is touched.
inline constexpr std::chrono::minutes kStalePluginWorkAge{15};
void removeStalePluginWork(const std::string& workDir);
// A new unique name in the work folder (or the temporary folder): prefix + random + suffix.
std::string pluginWorkName(const std::string& workDir, const std::string& prefix, const std::string& suffix);
// A new folder "prefix" + random part in `parent` (the work folder, or the temporary folder when empty).
Result<std::string> makePluginWorkFolder(const std::string& parent, const std::string& prefix);

// A random identifier of this installation for usage reports, kept in `file` (made on first use);
// empty when it can be neither read nor made. Nothing is read from the machine.
std::string pluginInstallationId(const std::string& file);

using PluginDeadline = std::chrono::steady_clock::time_point;

struct PluginIndexSettings {
    std::string indexUrl;    // empty: the market and plug-in updates are off
    std::string appVersion;  // sent as "Tarvok/<version>"
    std::function<std::string()> workDir = pluginWorkDir;
    std::function<std::string()> deviceId;  // empty answer: no reports
    // The transport; the system's HTTP client unless a test gives another. The client itself
    // keeps the index and the reports on https.
    std::function<Result<int>(const webshell::HttpsRequest&, std::chrono::milliseconds, const webshell::BodySink&)> send =
        webshell::httpOrHttpsSend;
    // The waits between attempts (300 ms, then 600 ms), a seam so tests don't wait for real.
    std::chrono::milliseconds retryStep{300};
};

class PluginIndexClient {
public:
    explicit PluginIndexClient(PluginIndexSettings settings);

    const std::string& indexUrl() const { return s_.indexUrl; }
    const std::string& appVersion() const { return s_.appVersion; }
    std::string workDir() const { return s_.workDir ? s_.workDir() : std::string(); }

    Result<PluginIndex> fetchIndex(PluginDeadline deadline) const;
    // The address made absolute against the index address.
    std::string resolve(const std::string& address) const;
    // The path of the verified package in the work folder; the caller deletes it.
    Result<std::string> download(PluginDeadline deadline, const std::string& url, int64_t size,
                                 const std::string& sha256) const;
    // Posts one usage report; failures are only logged.
    void reportHits(const std::string& hitUrl, const std::vector<PluginHitEvent>& events) const;
    // The same on a background task nobody waits for.
    void reportHitsInBackground(const std::string& hitUrl, std::vector<PluginHitEvent> events) const;

private:
    Result<PluginIndex> fetchOnce(PluginDeadline deadline) const;
    Result<std::string> downloadOnce(PluginDeadline deadline, const std::string& url, int64_t size,
                                     const std::string& sha256) const;
    std::string userAgent() const { return "Tarvok/" + s_.appVersion; }

    PluginIndexSettings s_;
};

// One line "[update] " + text in the command log.
void pluginLog(const std::string& text);

}  // namespace tarvok
