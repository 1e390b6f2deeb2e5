/*
 * Finds newer index versions of installed plug-ins and brings one plug-in up to date. The check
 * pairs installed plug-ins with index entries by exact id and reports which can be updated. An
 * update repeats the lookup and version tests against a freshly fetched index, downloads the
 * package and then takes one of two roads: a merge in this process if the folder is writable, or a
 * start of the elevated helper. Who deletes the downloaded package depends on the road taken.
 */
#include "plugins/pluginupdate.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>

#include "base/paths.h"
#include "base/text.h"
#include "fs/tree_walk_windows.h"

namespace tarvok {

namespace {

using OJson = nlohmann::ordered_json;
using namespace std::chrono_literals;

PluginDeadline within(std::chrono::seconds s) { return std::chrono::steady_clock::now() + s; }

}  // namespace

// Fields are padded with zeros to a fixed width, so 9:05 in the morning reads "09:05".
std::string localMinuteNow() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
}

Result<std::string> applyPluginPackage(const std::string& package, const std::string& pluginDir,
                                       const std::string& workDir, const PluginMergeOps& ops) {
    if (pluginDir.empty()) return fail("插件目录为空");
    // An update needs a folder that already exists and does not create one, unlike an install.
    if (!isDirectory(pluginDir)) return fail("插件目录不存在：" + pluginDir);
    return mergePluginPackage(package, pluginDir, workDir, ops, [&](const PluginPkgManifest& pkg) -> Status {
        // The folder's own manifest is read inside the check, which runs before the merge, since
        // the merge may replace that very file. If it can't be read, the package is refused: there
        // is nothing to compare its id with.
        auto own = readPluginPkgManifest(joinPath(pluginDir, "plugin.json"));
        if (!own) return fail(Error::wrap("目标插件清单不可读：" + own.error().message(), own.error()));
        if (!iequalsAscii(pkg.id, own->id))
            return fail(fmt::format("插件包与目标不符（包 id={}，目录 id={}）", pkg.id, own->id));
        return {};
    });
}

PluginUpdater::PluginUpdater(PluginUpdaterDeps deps) : d_(std::move(deps)) {
    // A caller may supply its own clock; without one the local time is used, so `now` can be
    // called without a test later.
    if (!d_.now) d_.now = localMinuteNow;
}

Result<OJson> PluginUpdater::check(const std::string& customRoot) {
    const auto& index = *d_.market.index;
    if (index.indexUrl().empty()) return fail(kPluginIndexNotConfigured);
    // Taken before the fetch, so a second caller waits for the whole running check and then
    // fetches the index anew. The missing-address failure above needs no wait.
    std::lock_guard lock(checkMu_);
    auto idx = index.fetchIndex(within(30s));
    if (!idx) return fail(idx.error());
    const std::string app = index.appVersion();
    OJson result{{"source", index.indexUrl()}, {"current", app}, {"checkedAt", d_.now()}, {"items", OJson::array()}};
    const auto installed = installedPlugins(*d_.market.folders, customRoot);
    int available = 0;
    std::vector<PluginHitEvent> listed;
    for (const auto& p : installed) {
        auto e = std::find_if(idx->plugins.begin(), idx->plugins.end(), [&](const auto& x) { return x.id == p.id; });
        // A plug-in the index doesn't know is left out of the items, though the log line still
        // counts it as installed.
        if (e == idx->plugins.end()) continue;
        const std::string blocked = pluginBlockedReason(e->minAppVersion, app);
        // A blocked update is still listed, with its reason, but not as available. An entry
        // without a version is never offered.
        const bool can = blocked.empty() && !e->version.empty() && comparePluginVersion(e->version, p.version) > 0;
        available += can;
        OJson item{{"id", p.id},         {"name", p.name},       {"type", p.type},       {"source", p.source},
                   {"dir", p.dir},       {"installed", p.version}, {"latest", e->version}, {"available", can},
                   {"size", e->size},    {"notes", e->notes}};
        if (!e->minAppVersion.empty()) item["minAppVersion"] = e->minAppVersion;
        if (!blocked.empty()) item["blockedReason"] = blocked;
        result["items"].push_back(std::move(item));
        listed.push_back({p.id, "install"});
    }
    // One event per listed plug-in, available or not.
    if (!idx->hitUrl.empty()) index.reportHitsInBackground(idx->hitUrl, std::move(listed));
    pluginLog(fmt::format("[pluginupdate] check 完成 已装={} 索引={} 可更新={}", installed.size(), idx->plugins.size(), available));
    return result;
}

Result<PluginUpdateOutcome> PluginUpdater::update(const std::string& idIn, const std::string& customRoot) const {
    const auto& m = d_.market;
    const auto& index = *m.index;
    if (index.indexUrl().empty()) return fail(kPluginIndexNotConfigured);
    const std::string id = trim(idIn);
    if (id.empty()) return fail("插件 ID 为空");
    // The local lookup comes first, so an id that isn't installed fails without any network
    // access.
    const auto installed = installedPlugins(*m.folders, customRoot);
    auto p = std::find_if(installed.begin(), installed.end(), [&](const auto& x) { return x.id == id; });
    if (p == installed.end()) return fail("插件未安装或不在生效目录里：" + id);
    auto idx = index.fetchIndex(within(30s));
    if (!idx) return fail(idx.error());
    auto e = std::find_if(idx->plugins.begin(), idx->plugins.end(), [&](const auto& x) { return x.id == id; });
    if (e == idx->plugins.end()) return fail("更新源里没有这个插件：" + id);
    const std::string app = index.appVersion();
    if (!pluginBlockedReason(e->minAppVersion, app).empty())
        return fail(fmt::format("该版本需要 Tarvok {} 或更高（当前 {}）", e->minAppVersion, app));
    // Tested again here because the index may have changed since a check, and before the download
    // so that an up-to-date plug-in costs none.
    if (comparePluginVersion(e->version, p->version) <= 0) return fail(fmt::format("{} 已是最新版本（{}）", p->name, p->version));
    auto package = index.download(within(600s), index.resolve(e->url), e->size, e->sha256);
    if (!package) return fail(package.error());

    // With no `writable` test supplied, the folder is taken as writable and the update runs in
    // place.
    if (!m.writable || m.writable(p->dir)) {
        // The guard belongs to this branch alone. On the elevated road the package has to outlive
        // this function, because the child reads it.
        struct Remove {
            std::string path;
            ~Remove() { DeleteFileW(toWide(path).c_str()); }
        } removePackage{*package};
        // Done before the merge because Windows refuses to overwrite the file of a running
        // program, and after the download so that a failed download interrupts no session.
        // Providers are named by the folder, which need not equal the id.
        if (d_.stopProviders) {
            if (int n = d_.stopProviders(baseName(p->dir)); n > 0)
                pluginLog(fmt::format("[pluginupdate] 更新前停了 {} 个常驻会话 id={}", n, id));
        }
        auto version = applyPluginPackage(*package, p->dir, index.workDir(), m.mergeOps);
        if (!version) {
            pluginLog(fmt::format("[pluginupdate] 更新失败 id={} dir={} err={}", id, p->dir, version.error().message()));
            return fail(version.error());
        }
        if (!idx->hitUrl.empty()) index.reportHitsInBackground(idx->hitUrl, {{id, "update"}});
        pluginLog(fmt::format("[pluginupdate] 就地更新完成 id={} {}→{} dir={}", id, p->version, *version, p->dir));
        return PluginUpdateOutcome{id, *version, false, fmt::format("{} 已更新到 {}", p->name, *version)};
    }
    pluginLog(fmt::format("[pluginupdate] 插件目录不可写，改走提权助手 id={} dir={}", id, p->dir));
    // Without an elevated start the failure passes through the same error handling as a start that
    // went wrong.
    Status started = m.elevate ? m.elevate(*package, p->dir, pluginApplyParameters(*package, p->dir, e->sha256))
                               : Status(fail("本构建不支持提权"));
    if (!started) {
        // No child is running to use the package, so it is deleted here. After a successful start
        // it is left in place.
        DeleteFileW(toWide(*package).c_str());
        return fail(pluginElevationError(started.error()));
    }
    // The version is the one the index promises, not one read from a package, and `deferred` tells
    // the caller that the child's outcome is not known yet.
    return PluginUpdateOutcome{id, e->version, true, fmt::format("已发起 {} 的提权安装，请在 UAC 提示中确认", p->name)};
}

}  // namespace tarvok
