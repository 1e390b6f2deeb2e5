/*
 * Matches the plug-in index against the manifests found in the plug-in folders, and installs
 * packages from it. A listing fetches the index, scans what is installed and gives each index
 * entry a status. An install finds its entry, downloads the package and passes it to a shared
 * merge, which unpacks into a stage, lets the caller's check accept or refuse the manifest, and
 * only then touches the plug-in folder. Updates run the same merge with a check of their own.
 * Guard objects delete the download and the stage on early returns too.
 */
#include "plugins/pluginmarket.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <map>

#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/tree_walk_windows.h"
#include "plugins/plugin_icons.h"
#include "shell/elevate_windows.h"

namespace tarvok {

namespace {

using OJson = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The cast matters for UTF-8 text: std::tolower is undefined for a negative char, which is what a
// byte above 127 is where char is signed.
std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Writes two lowercase digits per byte, high half first, so "A b" becomes "412062". A path coded
// this way holds no blank, quote or backslash that could split or alter a command line.
std::string hexOf(std::string_view text) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The deadline is a fixed point on the steady clock, so a change of the system time neither
// shortens nor extends it.
PluginDeadline within(std::chrono::seconds s) { return std::chrono::steady_clock::now() + s; }

// The outermost folder of `dir` that does not exist yet (what creating `dir` makes); empty when
// something stands at `dir` already.
std::string firstMissingFolder(const std::string& dir) {
    // With only "D:\a" present, "D:\a\b\c" climbs to "D:\a\b" and stops there, because the next
    // parent exists. The test against `top` ends the climb at a root, where the parent is the path
    // itself.
    if (pathExists(dir)) return {};
    std::string top = dir;
    for (std::string p = parentDir(top); p != top && !pathExists(p); p = parentDir(p)) top = p;
    return top;
}

// Removes `dir` and the folders under it that hold nothing but empty folders; files, links and
// the folders that hold them stay.
void removeEmptyFolders(const std::string& dir) {
    WIN32_FIND_DATAW fd;
    UniqueFind find(FindFirstFileExW(toWide(joinPath(dir, "*")).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0));
    // A folder that is missing or can't be listed is left as it is, so callers may pass a path
    // that was never created.
    if (!find) return;
    std::vector<std::string> folders;
    do {
        if (wcscmp(fd.cFileName, L".") == 0 || wcscmp(fd.cFileName, L"..") == 0) continue;
        // A junction or folder link is not entered, or the clean-up would reach folders outside
        // `dir`. The link stays, and so do the folders above it.
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            folders.push_back(joinPath(dir, toUtf8(fd.cFileName)));
    } while (FindNextFileW(find.get(), &fd));
    // The search handle keeps the folder in use, so it is closed before the removal; the recursion
    // then holds no handles on the levels above either.
    find.reset();
    // Subfolders go first: a folder that held only empty ones is empty itself by the time its own
    // removal is tried.
    for (const auto& f : folders) removeEmptyFolders(f);
    RemoveDirectoryW(toWide(dir).c_str());  // fails while anything is left in it
}

}  // namespace

OJson outcomeJson(const PluginUpdateOutcome& o) {
    return OJson{{"id", o.id}, {"version", o.version}, {"deferred", o.deferred}, {"message", o.message}};
}

std::string pluginBlockedReason(const std::string& minAppVersion, const std::string& appVersion) {
    // No minimum means no restriction, and an application version equal to the minimum is enough.
    if (minAppVersion.empty() || comparePluginVersion(appVersion, minAppVersion) >= 0) return {};
    return fmt::format("需要 Tarvok {} 或更高（当前 {}）", minAppVersion, appVersion);
}

// Only the two paths are hex-coded. The checksum goes as it is, trimmed and lowercased, so blanks
// around it in the index don't disturb the parameter line.
std::string pluginApplyParameters(const std::string& package, const std::string& folder, const std::string& sha256) {
    return "--apply-plugin-update " + hexOf(package) + " " + hexOf(folder) + " " + lower(trim(sha256));
}

// A refused prompt is the user's choice and gets a plain message without a cause; other failures
// keep the original error wrapped inside.
Error pluginElevationError(const Error& e) {
    if (e.is(errElevationCancelledTag)) return Error("已取消：插件更新需要管理员权限（插件目录不可写）");
    return Error::wrap("提权启动插件更新助手失败：" + e.message(), e);
}

std::vector<InstalledPlugin> installedPlugins(const PluginFolders& folders, const std::string& customRoot) {
    std::vector<InstalledPlugin> out;
    std::vector<std::string> taken;
    // The first pass that adds an id wins, so the order of the passes below is the precedence: a
    // manifest that is both an action and a theme is listed once, as an action. Ids are compared
    // exactly here, letter case included, and a manifest without an id is left out.
    auto add = [&](const ActionManifest& m, const std::string& type) {
        if (m.id.empty() || std::find(taken.begin(), taken.end(), m.id) != taken.end()) return;
        taken.push_back(m.id);
        out.push_back({m.id, m.name, m.version, type, m.source, m.dir});
    };
    const auto all = folders.scan(customRoot);
    for (const auto& m : all)
        if (isActionManifest(m)) add(m, "action");
    // A codec that is an action (in any letter case) counts as the action, or as nothing.
    for (const auto& m : all)
        if (isCodecManifest(m) && !iequalsAscii(trimView(m.type), "action")) add(m, "codec");
    // The remaining kinds need no exclusion of their own: what an earlier pass took is dropped by
    // the id check in `add`.
    for (const auto& m : all)
        if (fileSystemCapability(m)) add(m, "filesystem");
    for (const auto& m : all)
        if (isThemeManifest(m)) add(m, "theme");
    for (const auto& m : all)
        if (isPreviewManifest(m)) add(m, "preview");
    return out;
}

std::string localPluginIcon(const std::string& pluginDir, const std::string& type) {
    auto m = readManifestIn(pluginDir);
    if (!m) return {};
    if (lower(trim(type)) == "theme") {
        auto [icons, unused] = resolveThemeIconMap(*m);
        if (!icons) return {};
        // A slot that is present but empty counts as missing, so the search moves on from "folder"
        // to "file" and then to the first filled slot in the map's own order.
        for (const char* slot : {"folder", "file"}) {
            auto it = icons->find(slot);
            if (it != icons->end() && !it->second.empty()) return it->second;
        }
        for (const auto& [slot, icon] : *icons)
            if (!icon.empty()) return icon;
        return {};
    }
    const std::string kind = lower(trim(m->iconType));
    // Other icon kinds yield an empty text, which lets the market listing keep the index's icon.
    if (kind != "ico" && kind != "png" && kind != "svg") return {};
    return resolveIconDecl(m->iconType, m->icon, pluginDir, *m, exePluginRoot());
}

Result<std::string> mergePluginPackage(const std::string& package, const std::string& pluginDir,
                                       const std::string& workDir, const PluginMergeOps& ops,
                                       const std::function<Status(const PluginPkgManifest&)>& accept,
                                       PkgManifest manifest) {
    auto stage = makePluginWorkFolder(workDir, "stage-");
    if (!stage) return fail(Error::wrap("创建暂存目录失败：" + stage.error().message(), stage.error()));
    // Set up before unpacking starts, because a refused package leaves the files written so far in
    // the stage. Each return below removes them.
    struct Remove {
        std::string dir;
        ~Remove() { (void)removeTree(dir); }
    } removeStage{*stage};
    // Filled while unpacking and handed to the merge, which can then recognise unchanged files
    // without reading them again.
    PluginStageSums sums;
    if (auto s = unzipPluginPackage(package, *stage, &sums); !s) return fail(s.error());
    const std::string manifestPath = joinPath(*stage, "plugin.json");
    // Optional excuses only an absent manifest. One that is present is read and put to `accept`
    // like any other, so a damaged or foreign manifest still stops the merge.
    if (manifest == PkgManifest::Optional && !pathExists(manifestPath)) {
        if (auto s = mergePluginTree(*stage, pluginDir, ops, &sums); !s) return fail(s.error());
        return std::string();
    }
    auto m = readPluginPkgManifest(manifestPath);
    if (!m) return fail(Error::wrap("插件包无效：" + m.error().message(), m.error()));
    // The check stands between unpacking and merging: a refusal here leaves `pluginDir` as it was.
    if (auto s = accept(*m); !s) return fail(s.error());
    if (auto s = mergePluginTree(*stage, pluginDir, ops, &sums); !s) return fail(s.error());
    return m->version;
}

Result<std::string> installPluginPackage(const std::string& package, const std::string& pluginDir,
                                         const std::string& requestedId, const std::string& workDir,
                                         const PluginMergeOps& ops) {
    return mergePluginPackage(package, pluginDir, workDir, ops, [&](const PluginPkgManifest& m) -> Status {
        // The id comes from inside the package, so an index entry that points to another plug-in's
        // package is refused before anything is merged.
        if (!iequalsAscii(m.id, requestedId))
            return fail(fmt::format("插件包与请求不符（包 id={}，请求={}）", m.id, requestedId));
        return {};
    });
}

PluginMarket::PluginMarket(PluginMarketDeps deps) : d_(std::move(deps)) {}

Result<OJson> PluginMarket::list(const std::string& customRoot) const {
    if (d_.index->indexUrl().empty()) return fail(kPluginIndexNotConfigured);
    auto idx = d_.index->fetchIndex(within(30s));
    if (!idx) return fail(idx.error());
    std::map<std::string, InstalledPlugin> installed;
    // Keys are lowercased to let an index entry find its plug-in whatever the letter case. Should
    // two installed ids differ only in case, the later one in the list replaces the earlier.
    for (auto& p : installedPlugins(*d_.folders, customRoot)) installed[lower(p.id)] = p;
    const std::string app = d_.index->appVersion();
    OJson items = OJson::array();
    for (const auto& e : idx->plugins) {
        std::string have, icon = e.icon;
        auto it = installed.find(lower(e.id));
        if (it != installed.end()) {
            have = it->second.version;
            // The installed copy's icon takes precedence; the index's icon remains when the copy
            // yields none.
            if (auto local = localPluginIcon(it->second.dir, it->second.type); !local.empty()) icon = local;
        }
        const std::string blocked = pluginBlockedReason(e.minAppVersion, app);
        // Blocked outranks the other states, even for an installed plug-in, whose version still
        // shows in "installed". Otherwise index 2.0 over local 1.0 gives "update", while an equal
        // or newer local version gives "installed".
        std::string status = "none";
        if (!blocked.empty()) status = "blocked";
        else if (it != installed.end() && comparePluginVersion(e.version, have) > 0) status = "update";
        else if (it != installed.end()) status = "installed";
        OJson item{{"id", e.id}, {"name", e.name}, {"version", e.version}, {"installed", have}, {"type", e.type}, {"size", e.size}};
        // Empty texts are left out of the item altogether, as is a download count of zero, whereas
        // "installed" is written even when empty.
        auto opt = [&](const char* key, const std::string& v) {
            if (!v.empty()) item[key] = v;
        };
        opt("category", e.category);
        opt("author", e.author);
        opt("summary", e.summary);
        opt("icon", icon);
        opt("notes", e.notes);
        if (e.downloads != 0) item["downloads"] = e.downloads;
        opt("publishedAt", e.publishedAt);
        opt("minAppVersion", e.minAppVersion);
        item["status"] = status;
        opt("blockedReason", blocked);
        items.push_back(std::move(item));
    }
    return OJson{{"source", d_.index->indexUrl()}, {"generatedAt", idx->generatedAt}, {"items", std::move(items)}};
}

Result<PluginUpdateOutcome> PluginMarket::install(const std::string& idIn, const std::string& customRoot) const {
    const std::string id = trim(idIn);
    std::string root;
    // The steps run in a lambda so that one log line covers each way to fail. `root` lives outside
    // it for that line and is still empty if the failure came before the folder was resolved.
    auto r = [&]() -> Result<PluginUpdateOutcome> {
        if (d_.index->indexUrl().empty()) return fail(kPluginIndexNotConfigured);
        if (id.empty()) return fail("插件 ID 为空");
        // The id names the new folder: only a name the system keeps as written, never a path or a device.
        if (!plainPluginId(id) || !plainItemName(id)) return fail("插件 ID 不能用作目录名：" + id);
        root = d_.folders->activeRoot(customRoot);
        if (root.empty()) return fail("插件目标目录无效");
        return installIn(id, root, customRoot);
    }();
    if (!r) pluginLog(fmt::format("[pluginmarket] 安装失败 id={} dir={} err={}", id, root, r.error().message()));
    return r;
}

Result<PluginUpdateOutcome> PluginMarket::installIn(const std::string& id, const std::string& root,
                                                    const std::string& customRoot) const {
    auto idx = d_.index->fetchIndex(within(30s));
    if (!idx) return fail(idx.error());
    auto entry = std::find_if(idx->plugins.begin(), idx->plugins.end(), [&](const auto& e) { return e.id == id; });
    if (entry == idx->plugins.end()) return fail("市场里没有这个插件：" + id);
    const std::string app = d_.index->appVersion();
    if (!pluginBlockedReason(entry->minAppVersion, app).empty())
        return fail(fmt::format("该版本需要 Tarvok {} 或更高（当前 {}）", entry->minAppVersion, app));
    // Refuses before the download when the installed version is the same or newer; an older one is
    // installed over. The list holds an id once, so the first match settles it.
    for (const auto& p : installedPlugins(*d_.folders, customRoot)) {
        if (p.id != id) continue;
        if (comparePluginVersion(entry->version, p.version) <= 0)
            return fail(fmt::format("{} 已安装同版本或更高（{}）", p.name, p.version));
        break;
    }
    auto package = d_.index->download(within(600s), d_.index->resolve(entry->url), entry->size, entry->sha256);
    if (!package) return fail(package.error());
    // The downloaded file is needed only until the merge returns, and is deleted on success and
    // failure alike.
    struct Remove {
        const std::string& path;
        ~Remove() { DeleteFileW(toWide(path).c_str()); }
    } removePackage{*package};
    // The install neither elevates nor stops provider processes: a root the user may not write
    // fails here or in the merge, with the system's reason.
    const std::string dir = joinPath(root, id);
    // Both states must be recorded before createDirs and the merge run. Afterwards the new folders
    // would look as if they had always been there, and a failed install could not tell which to
    // take away.
    const std::string made = firstMissingFolder(dir), shared = joinPath(root, "public");
    const bool hadShared = isDirectory(shared);
    // Creating the folder and merging share one result, so a failure of either reaches the same
    // clean-up below.
    Result<std::string> version = [&]() -> Result<std::string> {
        if (auto s = createDirs(dir); !s) return fail(Error::wrap("创建插件目录失败：" + s.error().message(), s.error()));
        return installPluginPackage(*package, dir, id, d_.index->workDir(), d_.mergeOps);
    }();
    if (!version) {
        // What the failed install made goes again: the folders it created (a failed merge has
        // taken its files back), never a file, nor anything that stood there before.
        if (!made.empty()) removeEmptyFolders(made);
        // The merge may create the root's "public" outside `dir`, so it needs its own clean-up. If
        // it stood there before, it is not touched.
        if (!hadShared) removeEmptyFolders(shared);
        return fail(version.error());
    }
    // The hit is counted only once the merge has succeeded, and only if the index names an address
    // for it.
    if (!idx->hitUrl.empty()) d_.index->reportHitsInBackground(idx->hitUrl, {{id, "install"}});
    pluginLog(fmt::format("[pluginmarket] 安装完成 id={} ver={} dir={}", id, *version, dir));
    return PluginUpdateOutcome{id, *version, false, fmt::format("{} 已安装（{}）", entry->name, *version)};
}

}  // namespace tarvok
