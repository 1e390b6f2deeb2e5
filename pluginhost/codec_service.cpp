/*
 * Turns image files that need a plug-in's decoder into data URLs by running the decoder as a child
 * process and caching the result on disk. A request renews the route table when it is old, finds
 * the provider by extension, and passes the failure memo and the cache before a decoder is
 * started. Routes, memo, key locks and log each have their own mutex. A decode takes the lock of
 * its file and side first and a slot second. When it fails, the reason is logged and remembered,
 * and the caller gets an empty string.
 */
#include "pluginhost/codec_service.h"

#include <winsock2.h>
#include <windows.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/base64.h"
#include "base/child_run_windows.h"
#include "base/digests.h"
#include "base/files.h"
#include "base/handles.h"
#include "base/own_thread.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "fs/entry.h"
#include "fs/itemstat_windows.h"
#include "fs/paths.h"
#include "plugins/plugin_folders.h"
#include "plugins/plugin_paths.h"
#include "shell/image_decode.h"
#include "shell/image_encode.h"
#include "shell/image_scale.h"

namespace tarvok {

namespace {

using Clock = std::chrono::system_clock;
// A failure counts while it is younger than this: after 299 s the decoder is still not tried,
// after 300 s it is.
constexpr auto kMemoSilence = std::chrono::seconds(300);
constexpr auto kRefreshAge = std::chrono::seconds(3);
constexpr int64_t kFullSizeLimit = 2LL << 30;
constexpr int64_t kThumbSizeLimit = 64LL << 30;
constexpr uint64_t kLogRotateBytes = 524288;

class SystemCodecClock final : public CodecClock {
public:
    Clock::time_point now() override { return Clock::now(); }
};

// Goes through UTF-16 so that Windows folds letters beyond ASCII as well: "É.HEIC" becomes
// "é.heic".
std::string lowerText(std::string_view s) {
    std::wstring w = toWide(s);
    if (!w.empty()) CharLowerBuffW(w.data(), static_cast<DWORD>(w.size()));
    return toUtf8(w);
}

// localtime_s fills a struct owned by the caller, so threads logging at the same time share no
// static buffer.
std::tm localTm(Clock::time_point t) {
    std::time_t tt = Clock::to_time_t(t);
    std::tm tm{};
    localtime_s(&tm, &tt);
    return tm;
}

int64_t msOf(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// A file's last-write time as a point of the wall clock; nothing when it can't be read.
std::optional<Clock::time_point> writeTimeOf(const WIN32_FIND_DATAW& fd) {
    int64_t ticks = (int64_t(fd.ftLastWriteTime.dwHighDateTime) << 32) | fd.ftLastWriteTime.dwLowDateTime;
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(unixNanosFromFileTime(ticks))));
}

}  // namespace

std::shared_ptr<CodecClock> systemCodecClock() { return std::make_shared<SystemCodecClock>(); }

std::string resolveCodecExe(const CodecProvider& p) {
    return isAbsoluteManifestPath(p.cmd) ? p.cmd : joinPath(p.dir, p.cmd);
}

// Judges by content, because the decoder's output is named .jpg whatever it holds. At least 8
// bytes starting 0x89 'P' count as PNG, at least 3 starting 0xFF 0xD8 as JPEG; callers treat the
// empty result as a failed decode.
std::string codecImageType(std::string_view b) {
    if (b.size() >= 8 && static_cast<unsigned char>(b[0]) == 0x89 && b[1] == 'P') return "image/png";
    if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8)
        return "image/jpeg";
    return {};
}

std::string codecDataUrl(std::string_view type, std::string_view bytes) {
    return "data:" + std::string(type) + ";base64," + encodeBase64(bytes);
}

std::string codecExtOf(std::string_view path) {
    // Separators are searched together with the dot so that a dot in a folder name is not taken:
    // "C:\a.b\file" stops at the backslash and gives nothing, "x.tar.GZ" gives "gz".
    size_t dot = path.find_last_of(".\\/");
    if (dot == std::string_view::npos || path[dot] != '.') return {};
    return normalizeCodecExt(path.substr(dot + 1));
}

// Path, modification stamp, size and side all go into the key, so an edited file misses its old
// entry, which stays until cleanupCache removes it. A missing file, a folder or an oversized file
// has no key.
std::optional<std::string> codecCacheKey(const std::string& path, int maxSide) {
    auto st = statNoFollow(path);
    if (!st || st->isDir) return std::nullopt;
    const bool full = maxSide < 1;
    // The limit itself is allowed: a full-size request accepts up to 2 GiB, a thumbnail request up
    // to 64 GiB.
    if (st->size > (full ? kFullSizeLimit : kThumbSizeLimit)) return std::nullopt;
    const int64_t ns = unixNanosFromFileTime(st->modifiedNs);
    return digestHex(DigestKind::sha1, fmt::format("{}|{}|{}|{}|{}", lowerText(path), ns, st->size, maxSide,
                                                   full ? "true" : "false"));
}

// ---- the error log -------------------------------------------------------------------------

void CodecLog::write(const std::string& pluginsRoot, std::string_view title, std::string_view path,
                     std::string_view detail) {
    if (pluginsRoot.empty()) return;
    const std::tm tm = localTm(clock_->now());
    std::string indented;
    for (char c : detail) {
        indented += c;
        // Indenting continuation lines keeps a multi-line decoder message from looking like a new
        // entry: "a\nb" is logged as "a" and then "  b".
        if (c == '\n') indented += "  ";
    }
    const std::string entry = fmt::format("[{:04}-{:02}-{:02} {:02}:{:02}:{:02}] {}\npath: {}\ndetail: {}\n\n",
                                          tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                          tm.tm_sec, title, path, indented);
    // The lock covers the size check, the rename and the append, so another thread using this log
    // cannot rotate the file in between.
    std::lock_guard lock(mutex_);
    const std::string dir = joinPath(pluginsRoot, "error_logs");
    if (!createDirs(dir)) return;
    const std::string file =
        joinPath(dir, fmt::format("codec-{:04}-{:02}-{:02}.log", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday));
    const std::wstring wfile = longPathW(file);
    WIN32_FILE_ATTRIBUTE_DATA fa{};
    if (GetFileAttributesExW(wfile.c_str(), GetFileExInfoStandard, &fa) &&
        ((uint64_t(fa.nFileSizeHigh) << 32) | fa.nFileSizeLow) > kLogRotateBytes) {
        // Once the day's file is larger than 524288 bytes it becomes ".old" and replaces an
        // earlier one, so a day keeps two files at most.
        MoveFileExW(wfile.c_str(), longPathW(file + ".old").c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    UniqueFile h(CreateFileW(wfile.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return;
    // With OPEN_ALWAYS a successful open reports through the last error whether the file was there
    // already. It must be read before another system call changes it; a new file then gets the
    // UTF-8 byte order mark, once.
    const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
    const std::string bytes = (created ? std::string("\xEF\xBB\xBF") : std::string()) + entry;
    DWORD written = 0;
    WriteFile(h.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void CodecLog::error(const std::string& pluginDir, std::string_view title, std::string_view path,
                     std::string_view detail) {
    // The log belongs beside the plug-in folders: a failure of "D:\plugins\x" goes to
    // "D:\plugins\error_logs". Without a usable parent the entry is dropped.
    const std::string parent = parentDir(pluginDir);
    if (parent.empty() || parent == "." || parent == pluginDir) return;
    write(parent, title, path, detail);
}

// ---- the configuration ---------------------------------------------------------------------

CodecConfig programCodecConfig(std::shared_ptr<const PluginFolders> folders) {
    CodecConfig c;
    c.folders = std::move(folders);
    c.clock = systemCodecClock();
    auto product = productConfigDir();
    // Without a product configuration folder the cache moves under the temp folder, so results can
    // still be stored.
    c.cacheDir = joinPath(product ? *product : joinPath(tempDir(), kProductFolderName), "thumbcache");
    c.workDir = joinPath(tempDir(), "TarvokCodec");
    c.mergeOps = defaultPluginMergeOps();
    return c;
}

// log_ takes the clock from config_ because the parameter has been moved from; config_ must
// therefore stay declared before log_.
CodecService::CodecService(CodecConfig config) : config_(std::move(config)), log_(config_.clock) {}

// ---- the routes ----------------------------------------------------------------------------

std::vector<CodecManifest> CodecService::refresh(const std::string& root) {
    // The folders are read and the new table is built before the lock is taken, so lookups wait
    // only for the swap.
    std::vector<CodecManifest> manifests = loadCodecManifests(*config_.folders, root);
    std::map<std::string, std::shared_ptr<const CodecProvider>> table;
    for (const CodecManifest& m : manifests) {
        // All extensions of a plug-in share one immutable provider. A decode holding it can finish
        // after the table has been replaced.
        auto p = std::make_shared<const CodecProvider>(CodecProvider{m.id, m.name, m.dir, m.cmd, m.viewer, m.onFail});
        for (const std::string& e : m.exts) {
            if (!e.empty()) table.emplace(e, p);  // the first plug-in in folder order keeps an extension
        }
    }
    {
        std::unique_lock lock(routesMutex_);
        routes_ = std::move(table);
        routesRoot_ = root;
        refreshedAtMs_ = msOf(config_.clock->now());
    }
    // The clean-up only reads the folder and the clock, so it may outlive this call.
    runOnOwnThread([dir = config_.cacheDir, clock = config_.clock] {
        // Works on a separate service built from copies, so the thread never touches this one. The
        // other settings stay at their defaults, so cleanupCache must use nothing but cacheDir and
        // the clock.
        CodecConfig c;
        c.cacheDir = dir;
        c.clock = clock;
        CodecService(std::move(c)).cleanupCache();
    });
    return manifests;
}

void CodecService::refreshIfStale(const std::string& root) {
    const int64_t at = refreshedAtMs_.load();
    bool otherRoot = false;
    {
        std::shared_lock lock(routesMutex_);
        otherRoot = routesRoot_ != root;
    }
    // INT64_MIN means no valid table, and testing it first keeps the subtraction from overflowing.
    // The age must exceed 3000 ms: a table exactly 3000 ms old is still used, one of 3001 ms is
    // rebuilt.
    if (otherRoot || at == INT64_MIN || msOf(config_.clock->now()) - at > std::chrono::milliseconds(kRefreshAge).count())
        refresh(root);
}

std::shared_ptr<const CodecProvider> CodecService::routeFor(std::string_view ext) const {
    const std::string key = normalizeCodecExt(ext);
    std::shared_lock lock(routesMutex_);
    auto it = routes_.find(key);
    return it == routes_.end() ? nullptr : it->second;
}

Result<std::string> CodecService::routesJson(const std::string& root) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const CodecManifest& m : refresh(root)) {
        out.push_back({{"id", m.id}, {"name", m.name}, {"version", m.version}, {"desc", m.desc}, {"exts", m.exts},
                       {"viewer", m.viewer}});
    }
    // Without an error handler, dump throws on text that is not valid UTF-8, and a manifest could
    // supply such text.
    try {
        return out.dump();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

// ---- the memo ------------------------------------------------------------------------------

void CodecService::rememberFailure(const std::string& key) {
    std::lock_guard lock(memoMutex_);
    // The key is path and side without the file's stamp, so a rewritten file stays silent until
    // the time is over or its extension is wiped.
    memo_[key] = config_.clock->now();
}

bool CodecService::recentlyFailed(const std::string& key) {
    std::lock_guard lock(memoMutex_);
    auto it = memo_.find(key);
    return it != memo_.end() && config_.clock->now() - it->second < kMemoSilence;
}

void CodecService::wipeFailuresOfExt(std::string_view ext) {
    const std::string tail = "." + normalizeCodecExt(ext);
    std::lock_guard lock(memoMutex_);
    std::erase_if(memo_, [&](const auto& kv) {
        // The side is cut off at the last '|', a character Windows file names cannot contain:
        // "C:\A.HEIC|0" becomes "c:\a.heic", which ends in ".heic".
        const std::string pathPart = lowerText(kv.first.substr(0, kv.first.rfind('|')));
        return pathPart.size() >= tail.size() && pathPart.compare(pathPart.size() - tail.size(), tail.size(), tail) == 0;
    });
}

// ---- the cache -----------------------------------------------------------------------------

std::optional<std::string> CodecService::cacheGet(const std::string& key) const {
    auto bytes = readFile(joinPath(config_.cacheDir, key + ".bin"));
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

void CodecService::cachePut(const std::string& key, std::string_view bytes) const {
    // Storing is best effort: if it fails, the caller still returns its picture and the file is
    // simply decoded again next time.
    if (!createDirs(config_.cacheDir)) return;
    (void)writeFileAtomic(joinPath(config_.cacheDir, key + ".bin"), bytes, FileSync::None);
}

void CodecService::cleanupCache() const {
    std::tm cut = localTm(config_.clock->now());
    // The day may become zero or negative here; mktime normalises it, so 10 March gives day -20,
    // which is 8 February in a common year.
    cut.tm_mday -= 30;
    // Lets mktime work out daylight saving for the earlier date instead of carrying over today's.
    cut.tm_isdst = -1;
    const std::time_t cutT = std::mktime(&cut);
    if (cutT == -1) return;
    const Clock::time_point cutoff = Clock::from_time_t(cutT);
    WIN32_FIND_DATAW fd{};
    const std::wstring pattern = longPathW(joinPath(config_.cacheDir, "*"));
    UniqueFind find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0));
    if (!find) return;
    do {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        auto t = writeTimeOf(fd);
        if (t && *t < cutoff) DeleteFileW(longPathW(joinPath(config_.cacheDir, toUtf8(fd.cFileName))).c_str());
    } while (FindNextFileW(find.get(), &fd));
}

// ---- decoding ------------------------------------------------------------------------------

Result<std::string> CodecService::runDecoder(const CodecProvider& p, const std::string& source,
                                             const std::string& output) {
    const std::string exe = resolveCodecExe(p);
    auto st = statNoFollow(exe);
    // Checked before the start so that a missing program gets a message naming its path.
    if (!st || st->isDir) return fail(fmt::format("提供者 exe 不存在：{}", exe));
    CapturedChild child;
    child.application = exe;
    // The whole contract with a decoder: read the source, write the picture to the output path and
    // exit with 0. Its stderr is used only to explain a failure.
    child.commandLine = buildCommandLine({exe, "--decode", source, output});
    child.workDir = p.dir;
    child.limit = config_.decodeLimit;
    child.outputCap = 64u << 10;
    auto run = runCaptured(child);
    if (!run) return fail("解码失败：" + run.error().message());
    // Tested before the exit code, so a run that hit the limit is reported as a timeout and not by
    // whatever code it ended with.
    if (run->timedOut) {
        return fail(fmt::format("解码超时（{} 秒）",
                                std::chrono::duration_cast<std::chrono::seconds>(config_.decodeLimit).count()));
    }
    if (run->exitCode != 0) {
        // This text ends up in the error message that diagnose compares with the plug-in's rules,
        // so what the decoder prints on stderr decides which rule applies.
        std::string why = trim(run->err);
        if (why.empty()) why = fmt::format("进程退出码 {}", static_cast<unsigned long>(run->exitCode));
        return fail("解码失败：" + why);
    }
    // Callers delete the output after each run, so a decoder that exits with 0 but writes nothing
    // fails here instead of delivering an older result.
    auto bytes = readFile(output);
    if (!bytes) return fail("读取解码产物失败：" + bytes.error().message());
    return std::move(*bytes);
}

std::shared_ptr<std::mutex> CodecService::keyLock(const std::string& key) {
    std::lock_guard lock(keyLocksMutex_);
    auto& slot = keyLocks_[key];
    if (!slot.first) slot.first = std::make_shared<std::mutex>();
    // Counts the callers holding or awaiting this mutex. It rises before the caller locks, so the
    // entry cannot be erased under a waiting thread.
    ++slot.second;
    return slot.first;
}

void CodecService::dropKeyLock(const std::string& key) {
    std::lock_guard lock(keyLocksMutex_);
    auto it = keyLocks_.find(key);
    // With two callers the count goes 2, 1, 0, and only the last one erases the entry; this keeps
    // the map from growing with every file seen.
    if (it != keyLocks_.end() && --it->second.second == 0) keyLocks_.erase(it);
}

std::string CodecService::decode(const std::string& path, int maxSide) {
    auto provider = routeFor(codecExtOf(path));
    if (!provider) return {};
    // All sides below 1 mean full size, and folding them to 0 gives them one memo key, cache key
    // and lock.
    if (maxSide < 1) maxSide = 0;
    auto cacheKey = codecCacheKey(path, maxSide);
    // A file that cannot be keyed ends quietly, with no log entry and no memo.
    if (!cacheKey) return {};
    const std::string memoKey = path + "|" + std::to_string(maxSide);
    // One decode of a file and side at a time: two decoders writing the same output file would
    // spoil each other's result and put a good file into the memo.
    const std::string lockKey = *cacheKey + "|" + std::to_string(maxSide);
    auto mutex = keyLock(lockKey);
    std::string out;
    {
        std::lock_guard lock(*mutex);
        out = decodeLocked(*provider, path, maxSide, *cacheKey, memoKey);
    }
    // Comes after the inner block has unlocked the mutex; the local shared pointer keeps it alive
    // even when the map entry goes.
    dropKeyLock(lockKey);
    return out;
}

std::string CodecService::decodeLocked(const CodecProvider& p, const std::string& path, int maxSide,
                                       const std::string& cacheKey, const std::string& memoKey) {
    // Asked under the key lock, so callers that waited behind a failing decode return at once
    // instead of running the decoder again.
    if (recentlyFailed(memoKey)) return {};
    auto cached = [&]() -> std::string {
        auto bytes = cacheGet(cacheKey);
        if (!bytes) return {};
        const std::string type = codecImageType(*bytes);
        // A cached file that is no recognised image counts as a miss and is overwritten by the
        // next successful decode.
        return type.empty() ? std::string() : codecDataUrl(type, *bytes);
    };
    // A hit here needs no slot.
    if (auto hit = cached(); !hit.empty()) return hit;

    takeSlot();
    struct SlotBack {
        CodecService* s;
        ~SlotBack() { s->giveSlot(); }
    } slotBack{this};
    // Asked again because diagnose stores full-size results without taking the key lock, so one
    // may have arrived while this call was getting its slot.
    if (auto hit = cached(); !hit.empty()) return hit;

    (void)createDirs(config_.workDir);
    const std::string output = joinPath(config_.workDir, fmt::format("{}-m{}-out.jpg", toHex(cacheKey), maxSide));
    struct OutputGone {
        const std::string& path;
        // Declared after slotBack and so destroyed before it: the output is deleted on every
        // return while the slot is still held.
        ~OutputGone() { DeleteFileW(longPathW(path).c_str()); }
    } outputGone{output};

    const char* title = maxSide == 0 ? "decode-image" : "decode-thumb";
    auto failed = [&](const std::string& detail) {
        log_.error(p.dir, title, path, detail);
        rememberFailure(memoKey);
        return std::string();
    };
    auto bytes = runDecoder(p, path, output);
    if (!bytes) return failed(bytes.error().message());
    const std::string type = codecImageType(*bytes);
    if (type.empty()) return failed("解码进程退出码 0 但产物不是有效图片（MIME 嗅探失败）");
    // The full-size result is stored and returned as the decoder wrote it; only thumbnails are
    // scaled and encoded again.
    if (maxSide == 0) {
        cachePut(cacheKey, *bytes);
        return codecDataUrl(type, *bytes);
    }
    // The format follows the sniffed type because the .jpg name says nothing about the content.
    auto img = decodeImage(*bytes, type == "image/png" ? ImageFormat::Png : ImageFormat::Jpeg);
    if (!img) return failed("宿主缩放缓存解码产物失败：" + img.error().message());
    auto jpeg = encodeJpeg(scaleImage(*img, maxSide), kThumbQuality);
    if (!jpeg) return failed("宿主缩放缓存解码产物失败：" + jpeg.error().message());
    // Stores the small JPEG and not the decoder's output, so a later hit needs no scaling.
    cachePut(cacheKey, *jpeg);
    return codecDataUrl("image/jpeg", *jpeg);
}

namespace {
std::string cleanedOrEmpty(const std::string& path) {
    // Blank input stays empty, which lets thumb and image stop before they touch the routes.
    std::string p = trim(path);
    return p.empty() ? p : cleanPath(p);
}
}  // namespace

std::string CodecService::thumb(const std::string& path, const std::string& root) {
    const std::string p = cleanedOrEmpty(path);
    if (p.empty()) return {};
    // Must come before decode, which looks only in the table as it stands; `root` chooses the
    // plug-in folder that table is built from.
    refreshIfStale(root);
    return decode(p, kThumbSide);
}

std::string CodecService::image(const std::string& path, const std::string& root) {
    const std::string p = cleanedOrEmpty(path);
    if (p.empty()) return {};
    refreshIfStale(root);
    // Side 0 asks for the unscaled picture and so falls under the stricter 2 GiB limit.
    return decode(p, 0);
}

}  // namespace tarvok
