/*
 * Runs the update steps in the program and hands the last one to a second process. check, download
 * and apply each pass through setup, which builds the one updater they share. That updater holds
 * the found release and the staged path between calls, so download needs a check that found a
 * release, and apply a finished download. apply moves the package, starts this same executable
 * with "--apply-update" and then asks the program to quit, because the helper waits for this
 * process to end.
 */
#include "app/update_service.h"

#include <winsock2.h>
#include <windows.h>

#include <chrono>

#include "app/build_info.h"
#include "app/main_window.h"
#include "app/update_helper.h"
#include "app/update_support.h"
#include "base/diag_windows.h"
#include "base/duration.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/entry.h"
#include "fs/tree_walk_windows.h"
#include "gen/app_events.h"
#include "shell/elevate_windows.h"
#include "shell/openpath_windows.h"

namespace tarvok {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kCheckLimit = std::chrono::seconds(25);
constexpr auto kDownloadLimit = std::chrono::minutes(30);

std::string elapsedSince(Clock::time_point start) {
    return formatDuration(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
}

std::wstring w(const std::string& s) { return toWide(s); }

}  // namespace

// The tests for an object and for the key come first because the const operator[] of
// nlohmann::json must not be used with a missing key. The text "1" is not a security mark, while
// the number 1 is; null, arrays and objects are not.
bool isSecurityRelease(const nlohmann::json& metadata) {
    if (!metadata.is_object() || !metadata.contains("security")) return false;
    const auto& v = metadata["security"];
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) return iequalsAscii(trim(v.get<std::string>()), "true");
    return false;
}

std::string localMinuteText(int64_t unixSeconds) {
    const ULONGLONG ticks = fileTimeFromUnixSeconds(unixSeconds);
    // FILETIME holds the 64-bit tick count as two 32-bit halves, low one first. A failed
    // conversion gives an empty text. In a zone at UTC+8 without daylight saving, 0 becomes
    // "1970-01-01 08:00".
    FILETIME ft{DWORD(ticks & 0xffffffff), DWORD(ticks >> 32)};
    SYSTEMTIME utc, local;
    if (!FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return {};
    char buf[32];
    snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u", local.wYear, local.wMonth, local.wDay, local.wHour,
             local.wMinute);
    return buf;
}

UpdateService::UpdateService(UpdateSettings settings) : settings_(std::move(settings)) {}

Status UpdateService::setup() {
    // Callers arriving during the first run wait for it to finish. An early return counts as the
    // run too, so setup, and with it check, download and apply, must not be called before
    // hostReady answers true: that error would stay for the life of the service.
    std::call_once(once_, [this] {
        if (settings_.manifestUrl.empty()) {
            setupError_ = Error("未配置更新源（构建时未注入 updateBaseURL）");
            cmdDiag("[update] 未配置更新源，更新功能停用");
            return;
        }
        if (settings_.hostReady && !settings_.hostReady()) {
            setupError_ = Error("更新器未就绪（应用尚未初始化）");
            return;
        }
        auto source = webshell::makeUpdateSource(settings_.manifestUrl);
        if (!source) {
            setupError_ = Error::wrap("更新源地址无效：" + source.error().message(), source.error());
            return;
        }
        auto made = webshell::Updater::create(settings_.version, *source, settings_.events, settings_.stagingRoot);
        if (!made) {
            setupError_ = Error::wrap("更新器初始化失败：" + made.error().message(), made.error());
            return;
        }
        // Set only in the last step, so once setup has succeeded updater_ is not null and the
        // other methods use it without a test.
        updater_ = std::move(*made);
        cmdDiag("[update] 更新器就绪 version=" + settings_.version + " src=" + settings_.manifestUrl);
    });
    if (setupError_) return fail(*setupError_);
    return {};
}

webshell::Updater* UpdateService::updater() { return updater_.get(); }

Result<nlohmann::ordered_json> UpdateService::check() {
    if (auto s = setup(); !s) return fail(s.error());
    std::lock_guard lock(checkMu_);
    // Taken after the lock, so the logged time leaves out the wait for another check.
    const auto start = Clock::now();
    auto found = updater_->check(kCheckLimit);
    if (!found) {
        cmdDiag("[update] check 失败 用时=" + elapsedSince(start) + " err=" + found.error().message());
        return fail(Error::wrap("检查更新失败：" + found.error().message(), found.error()));
    }
    // Filled with defaults first, so the answer has the same keys whether or not there is a newer
    // release.
    nlohmann::ordered_json info = {{"available", false}, {"version", ""},  {"notes", ""},        {"size", 0},
                           {"publishedAt", ""},  {"current", settings_.version}, {"security", false}};
    if (const auto& r = *found) {
        const bool security = isSecurityRelease(r->metadata);
        info["available"] = true;
        info["version"] = r->version;
        info["notes"] = r->notes;
        info["size"] = r->size;
        info["security"] = security;
        // A time of 0 means no date is known, and the text stays empty instead of showing 1970.
        if (r->publishedAt) info["publishedAt"] = localMinuteText(r->publishedAt);
        cmdDiag("[update] check 有新版本 " + settings_.version + "→" + r->version + " size=" + std::to_string(r->size) +
                " security=" + (security ? "true" : "false") + " 用时=" + elapsedSince(start));
    } else {
        cmdDiag("[update] check 已是最新 用时=" + elapsedSince(start));
    }
    return info;
}

Status UpdateService::download() {
    if (auto s = setup(); !s) return s;
    const auto start = Clock::now();
    auto staged = updater_->download(kDownloadLimit);
    if (!staged) {
        cmdDiag("[update] download 失败 用时=" + elapsedSince(start) + " err=" + staged.error().message());
        // These two errors depend on the order of calls and get a message of their own; others are
        // wrapped with their cause.
        if (staged.error().is(webshell::errNoReleaseTag)) return fail("还没有可下载的版本，请先点「检查更新」");
        if (staged.error().is(webshell::errDownloadRunningTag)) return fail("正在下载中，请稍候");
        return fail(Error::wrap("下载更新失败：" + staged.error().message(), staged.error()));
    }
    cmdDiag("[update] download 完成 staged=" + *staged + " 用时=" + elapsedSince(start));
    return {};
}

// Has no error result: the answer is the path where the package now lies, which is the staged path
// after any failed step, so apply can go on with it either way.
std::string UpdateService::relocateUpdatePayload(const std::string& staged) {
    std::string folder = settings_.updateFolder;
    if (folder.empty()) {
        auto cache = userCacheDir();
        if (!cache) {
            updLogf("更新包搬迁跳过（取缓存目录失败）：%s", cache.error().message());
            return staged;
        }
        folder = joinPath(joinPath(*cache, kProductFolderName), "update");
    }
    if (auto made = createDirs(folder); !made) {
        updLogf("更新包搬迁跳过（建目录失败）：%s", made.error().message());
        return staged;
    }
    const std::string destination = joinPath(folder, baseName(staged));
    // The result is ignored, as updPlaceFile replaces an existing file itself and reports it when
    // it can't.
    DeleteFileW(w(destination).c_str());
    if (auto placed = updPlaceFile(staged, destination); !placed) {
        updLogf("更新包搬迁失败（改用原路径 %s）：%s", staged, placed.error().message());
        return staged;
    }
    updLogf("更新包已从 %s 搬到 %s", staged, destination);
    const std::string stagingDir = parentDir(staged);
    // Only a folder with the staging prefix is removed whole, since another parent folder could
    // hold unrelated files.
    if (baseName(stagingDir).starts_with(webshell::kUpdateStagingPrefix)) {
        if (auto s = removeTree(stagingDir); !s) updLogf("清理暂存目录失败（无害，忽略）：%s", s.error().message());
    }
    return destination;
}

Status UpdateService::apply() {
    if (auto s = setup(); !s) return s;
    // hostReady is asked again because setup asked it only once, maybe long before.
    if (!updater_ || (settings_.hostReady && !settings_.hostReady())) return fail("更新器未就绪");
    const std::string staged = updater_->stagedPath();
    const auto release = updater_->release();
    if (staged.empty() || !release) return fail("还没有下载好的更新包，请先「下载并安装」");

    const std::string target = cleanPath(exePath());
    if (target.empty()) return fail(Error::wrap("定位自身程序失败：无法取得程序路径", lastError("GetModuleFileName")));
    const std::string installDir = parentDir(target);
    // Tested before the move, so that a package deleted since the download gets a message of its
    // own.
    if (GetFileAttributesW(w(staged).c_str()) == INVALID_FILE_ATTRIBUTES)
        return fail(Error::wrap("更新包不存在（可能已被清理）：" + lastError(staged).message(), lastError(staged)));
    const std::string file = relocateUpdatePayload(staged);
    // Hex keeps spaces and quotes in the paths from splitting the command line: "C:\a b" goes as
    // 433a5c612062. The order must match what runApplyUpdateChild reads, and the PID is that of
    // this process, the one the helper waits for.
    const std::string args = "--apply-update " + updHexArg(file) + " " + updHexArg(target) + " " +
                             std::to_string(GetCurrentProcessId()) + " " + release->sha256;
    const bool writable = exeDirWritable(installDir);
    updLogf("发起更新 staged=%s target=%s dirWritable=%s elevated=%s", file, target, writable ? "true" : "false",
            processElevated() ? "true" : "false");
    // The helper must write beside the executable. Where this process can't do that, the same
    // command is started through "runas", which asks the user for elevation.
    if (writable) {
        if (auto s = updSpawnDetached(target, args, installDir); !s)
            return fail(Error::wrap("启动更新助手失败：" + s.error().message(), s.error()));
    } else {
        auto started = shellExecuteMaskEx("runas", target, args, installDir, 0x440);
        if (!started) {
            // A refused prompt returns before quit, so the program goes on running and the update
            // can be tried again.
            if (started.error().is(errElevationCancelledTag)) {
                updLogf("提权被用户取消，放弃更新");
                return fail("已取消：更新需要管理员权限（当前安装目录不可写）");
            }
            return fail(Error::wrap("提权启动更新助手失败：" + started.error().message(), started.error()));
        }
    }
    // Reached only once a helper has started. The program then has to end within the helper's 60
    // seconds, or the helper gives up without replacing anything.
    if (settings_.quit) settings_.quit();
    return {};
}

std::shared_ptr<UpdateService> makeProgramUpdates(AppShell shell, std::shared_ptr<EventEmitter> events,
                                                  const std::string& server) {
    // The values follow the member order of UpdateSettings; the two empty ones are stagingRoot and
    // updateFolder, which leaves both at their defaults. The lambdas hold their own copies of
    // shell and events, so the emitter lives at least as long as they do.
    return std::make_shared<UpdateService>(UpdateSettings{
        programVersion(),
        releaseManifestUrl(server),
        [shell] { return shell.application() != nullptr; },
        webshell::UpdaterEvents{
            [events](uint64_t written, uint64_t total) {
                events->emit(gen::events::updateDownloadProgress, {{"written", written}, {"total", total}});
            },
            [events] { events->emit(gen::events::updateVerifying, nullptr); }},
        {},
        {},
        [shell] { quitApplication(shell); },
        pluginIndexUrl(server)});
}

// Doesn't run setup, so canUpdate only says that a manifest address is set, not that the updater
// works. With a known program path, each call creates and deletes a probe file in its folder.
nlohmann::ordered_json versionInfo(const UpdateService& updates) {
    const std::string exe = cleanPath(exePath());
    const std::string& manifest = updates.settings().manifestUrl;
    const std::string& plugins = updates.settings().pluginIndexUrl;
    return {{"version", programVersion()},
            {"buildStamp", buildStamp()},
            {"updateSource", manifest},
            {"canUpdate", !manifest.empty()},
            {"exePath", exe},
            {"dirWritable", !exe.empty() && exeDirWritable(parentDir(exe))},
            {"pluginUpdateSource", plugins},
            {"canUpdatePlugins", !plugins.empty()}};
}

void bindUpdateMethods(webshell::MethodTable& table, std::shared_ptr<UpdateService> updates) {
    webshell::bindMethod(table, "GetBuildStamp", [] { return buildStamp(); });
    // The lambdas that use the service capture the shared pointer, which keeps it alive as long as
    // one of them exists.
    webshell::bindMethod(table, "GetVersionInfo", [updates] { return versionInfo(*updates); });
    webshell::bindMethod(table, "CheckUpdate", [updates] { return updates->check(); });
    webshell::bindMethod(table, "DownloadUpdate", [updates] { return updates->download(); });
    webshell::bindMethod(table, "ApplyUpdate", [updates] { return updates->apply(); });
}

}  // namespace tarvok
