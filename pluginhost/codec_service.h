// Decoding of image formats that the system cannot read, through codec plug-ins: the table that
// routes an extension to its plug-in, the decoder child (hidden, in the program's job, under a
// time limit, at most four at a time together with diagnoses), a disk cache of the decoded
// images, a memo of recent failures and a daily failure log beside the plug-ins.
#pragma once
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "pluginhost/codec_manifest.h"
#include "plugins/plugin_package.h"
#include "webshell/https_get_windows.h"

namespace tarvok {

class PluginFolders;

// The wall clock of the failure memo, the route refresh, the cache clean-up and the log, so that
// tests move time by hand.
class CodecClock {
public:
    virtual ~CodecClock() = default;
    virtual std::chrono::system_clock::time_point now() = 0;
};
std::shared_ptr<CodecClock> systemCodecClock();

// The target of a route; one per manifest and refresh, shared by its extensions.
struct CodecProvider {
    std::string id, name, dir, cmd;
    bool viewer = false;
    std::vector<CodecFailRule> onFail;
};

// The decoder program: `cmd` when absolute, else joined to the plug-in folder.
std::string resolveCodecExe(const CodecProvider& p);

// The image type of decoded bytes by their first two bytes: "image/png" (at least 8 bytes,
// 0x89 'P') or "image/jpeg" (at least 3 bytes, 0xFF 0xD8); empty for anything else.
std::string codecImageType(std::string_view bytes);

// "data:TYPE;base64,..." of the bytes.
std::string codecDataUrl(std::string_view type, std::string_view bytes);

// The extension of a path's last element, lower case, without the dot; empty without one.
std::string codecExtOf(std::string_view path);

// The cache key of a file for a maximum side (0: full size): SHA-1 over the lower-case path,
// its modification time (ns since 1970), its size, the side and the full-size flag. None for an
// unreadable file, a folder, or a file above 2 GiB (full size) or 64 GiB (thumbnail).
std::optional<std::string> codecCacheKey(const std::string& path, int maxSide);

// The first rule whose match text occurs in the failure text, ignoring case; an empty match
// never matches.
const CodecFailRule* matchFailRule(const std::vector<CodecFailRule>& rules, std::string_view raw);

// The codec error log: one file a day in "error_logs" of a plug-ins root.
class CodecLog {
public:
    explicit CodecLog(std::shared_ptr<CodecClock> clock) : clock_(std::move(clock)) {}
    // Appends one entry to "ROOT\error_logs\codec-YYYY-MM-DD.log" (a file above 512 KiB becomes
    // its ".old" first; a new file starts with a byte-order mark). Failures are ignored.
    void write(const std::string& pluginsRoot, std::string_view title, std::string_view path, std::string_view detail);
    // The same in the parent of a plug-in folder; nothing when that parent is empty, "." or a root.
    void error(const std::string& pluginDir, std::string_view title, std::string_view path, std::string_view detail);

private:
    std::shared_ptr<CodecClock> clock_;
    std::mutex mutex_;
};

struct CodecConfig {
    std::shared_ptr<const PluginFolders> folders;
    std::shared_ptr<CodecClock> clock;
    std::string cacheDir;  // the "thumbcache" folder
    std::string workDir;   // where decoders write their output ("TarvokCodec" in the temporary folder)
    std::chrono::milliseconds decodeLimit{20000};
    // Fallback decoder packages: the transport (the system's HTTPS client), the limit of the whole
    // download, and the file operations of the merge into the plug-in folder (the stage and the
    // package file go into `workDir`).
    std::function<Result<int>(const webshell::HttpsRequest&, std::chrono::milliseconds, const webshell::BodySink&)> send =
        webshell::httpsSend;
    std::chrono::milliseconds downloadLimit{120000};
    PluginMergeOps mergeOps;
};

// The cache folder and the work folder of the program: "thumbcache" in the product's
// configuration folder (or in the product folder under the temporary folder), "TarvokCodec" in
// the temporary folder.
CodecConfig programCodecConfig(std::shared_ptr<const PluginFolders> folders);

class CodecService {
public:
    static constexpr int kSlots = 4;
    static constexpr int kThumbSide = 256;
    static constexpr int kThumbQuality = 82;

    explicit CodecService(CodecConfig config);

    // CodecRoutes: refreshes the table and gives the routes as a JSON array, in manifest order.
    Result<std::string> routesJson(const std::string& root);
    // GetCodecThumb / GetCodecImage: a data URL, or "" for every kind of failure.
    std::string thumb(const std::string& path, const std::string& root);
    std::string image(const std::string& path, const std::string& root);

    // The table: rebuilt from the manifests (one clean-up of the cache started beside it), and
    // refreshed first by the decoding calls when more than 3 s old or built for another plug-ins
    // root (the page's calls name the root of the settings they were made with).
    std::vector<CodecManifest> refresh(const std::string& root);
    void refreshIfStale(const std::string& root);
    // Makes the next decoding call read the manifests again at once.
    void markRoutesStale() { refreshedAtMs_ = INT64_MIN; }
    std::shared_ptr<const CodecProvider> routeFor(std::string_view ext) const;

    // CodecDiagnose: runs the decoder once more, outside the memo and the cache, and explains the
    // outcome with the plug-in's failure rules; the JSON text of the result, always.
    std::string diagnose(const std::string& path, const std::string& root);

    // CodecInstallPackage: downloads the fallback decoder package that the plug-in's own manifest
    // names at `address` (https only; checked against the size and SHA-256 the manifest gives with
    // it, if any), unpacks it into a stage, checks the id of a manifest it brings and merges it
    // over `pluginDir`. The JSON text of {"ok", "msg"}, always; a failure leaves the plug-in folder
    // as it was.
    std::string installPackage(const std::string& pluginDir, const std::string& address);

    // A data URL of the file decoded at `maxSide` (< 1: full size), or "".
    std::string decode(const std::string& path, int maxSide);
    // Runs the provider's decoder on `source` into `output` and gives the output's bytes; the
    // caller holds a slot.
    Result<std::string> runDecoder(const CodecProvider& p, const std::string& source, const std::string& output);

    // The slots shared by decoding and diagnosis.
    void takeSlot() { slots_.acquire(); }
    void giveSlot() { slots_.release(); }

    // The failure memo: "cleaned path|side" -> time of the last failure.
    void rememberFailure(const std::string& key);
    bool recentlyFailed(const std::string& key);
    // Forgets the failures of every file with this extension.
    void wipeFailuresOfExt(std::string_view ext);

    std::optional<std::string> cacheGet(const std::string& key) const;
    void cachePut(const std::string& key, std::string_view bytes) const;
    // Removes the cache files last written more than 30 days ago.
    void cleanupCache() const;

    CodecLog& log() { return log_; }
    const CodecConfig& config() const { return config_; }

private:
    std::shared_ptr<std::mutex> keyLock(const std::string& key);
    void dropKeyLock(const std::string& key);
    std::string decodeLocked(const CodecProvider& p, const std::string& path, int maxSide, const std::string& cacheKey,
                             const std::string& memoKey);

    CodecConfig config_;
    CodecLog log_;
    mutable std::shared_mutex routesMutex_;
    std::map<std::string, std::shared_ptr<const CodecProvider>> routes_;
    std::string routesRoot_;  // the root routes_ was built for
    std::atomic<int64_t> refreshedAtMs_{INT64_MIN};
    std::counting_semaphore<kSlots> slots_{kSlots};
    std::mutex memoMutex_;
    std::unordered_map<std::string, std::chrono::system_clock::time_point> memo_;
    std::mutex keyLocksMutex_;
    std::unordered_map<std::string, std::pair<std::shared_ptr<std::mutex>, int>> keyLocks_;
};

}  // namespace tarvok
