/*
 * Turns what the settings form sends into a plug-in folder: a program in place and a "plugin.json"
 * that names it. Creating and editing parse and check the form, run a newly named program once,
 * settle the command to store and write the manifest last, so an earlier failure leaves the
 * manifest on disk as it was. An edit finds its folder by plug-in id and merges the old manifest
 * with the form; previews take a branch that runs no program. Deletion goes by folder name
 * instead.
 */
#include "plugins/plugin_authoring.h"

#include <winsock2.h>
#include <windows.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/own_thread.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/listing_windows.h"
#include "fs/tree_walk_windows.h"
#include "plugins/action_run.h"
#include "plugins/plugin_json.h"
#include "plugins/plugin_paths.h"

namespace tarvok {

namespace {


std::string createOut(const std::string& status, const std::string& output, const std::string& cmd) {
    nlohmann::ordered_json j;
    j["status"] = status;
    j["output"] = output;
    j["cmd"] = cmd;
    return pluginJsonText(j);
}

Result<ActionManifest> parseForm(const std::string& json) {
    // Parsing runs with exceptions off, so bad JSON comes back as a discarded value and becomes an
    // ordinary error.
    auto doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded()) return fail("清单解析失败：不是有效的 JSON");
    auto m = manifestFromJson(std::move(doc));
    if (!m) return fail(Error::wrap("清单解析失败：" + m.error().message(), m.error()));
    return m;
}

Status checkIdAndLabel(const ActionManifest& m) {
    if (m.id.empty() || m.label.empty()) return fail("id / 菜单文案必填");
    if (!plainPluginId(m.id)) return fail("插件 id 非法：" + m.id + "（须为普通名称，不能含 \\/:*?\"<>| 等字符）");
    return validatePreviewEntry(m.previewUi);
}

Status writeManifest(const std::string& dir, const ActionManifest& m) {
    return writeFileAtomic(joinPath(dir, "plugin.json"), manifestText(m));
}

// The splitting of target lists (blanks, tabs, commas, semicolons, "、", ASCII and full-width).
bool targetHasFiles(const std::string& target) {
    // Multi-byte separators become blanks first, so the search below can split on single bytes.
    // "dir，Files" turns into "dir Files", and its second piece matches, as case is ignored. Two
    // separators in a row give an empty piece, which matches nothing.
    std::string t = target;
    for (const char* sep : {"，", "；", "、"}) {
        for (size_t p; (p = t.find(sep)) != std::string::npos;) t.replace(p, std::strlen(sep), " ");
    }
    size_t start = 0;
    while (start < t.size()) {
        size_t end = t.find_first_of(" \t,;\r\n", start);
        if (end == std::string::npos) end = t.size();
        if (iequalsAscii(std::string_view(t).substr(start, end - start), "files")) return true;
        start = end + 1;
    }
    return false;
}

// An entry's own target wins; a blank one inherits the plug-in's.
bool menuTargetHasFiles(const std::string& pluginTarget, const ActionMenu& e) {
    const std::string own = trim(e.target);
    return targetHasFiles(own.empty() ? trim(pluginTarget) : own);
}

bool isPreviewType(const std::string& type) { return iequalsAscii(trimView(type), "preview"); }

// Here the old manifest is the base and the form is laid over it, the reverse of what update does
// for actions, so fields not touched here, `cmd` among them, keep their old values.
Result<std::string> updatePreviewManifest(const std::string& dir, const std::optional<ActionManifest>& old,
                                          const ActionManifest& now) {
    if (trimView(now.ui).empty()) return fail("插件预览必须填写界面文件（如 index.html）—— 没有页面就没有可预览的内容");
    ActionManifest m = old.value_or(ActionManifest{});
    m.type = "preview";
    // A blank in the form keeps the old value, so version "1.2" survives an empty version box.
    auto replace = [](std::string& into, const std::string& v) {
        if (std::string t = trim(v); !t.empty()) into = t;
    };
    replace(m.id, now.id);
    if (m.id.empty()) return fail("清单缺少 id");
    if (!plainPluginId(m.id)) return fail("插件 id 非法：" + m.id + "（须为普通名称，不能含 \\/:*?\"<>| 等字符）");
    replace(m.name, now.name);
    replace(m.version, now.version);
    replace(m.iconType, now.iconType);
    replace(m.category, now.category);
    // These four are taken even when blank, so the form can clear them, except `ui`, which the
    // check at the top requires.
    m.desc = trim(now.desc);
    m.ext = trim(now.ext);
    m.icon = trim(now.icon);
    m.ui = trim(now.ui);
    if (!now.iconMap.empty()) m.iconMap = now.iconMap;
    if (now.listIcon) m.listIcon = now.listIcon;
    if (auto st = writeManifest(dir, m); !st) return std::unexpected(st.error());
    return createOut("ok", "", "");
}

}  // namespace

bool validActionName(const std::string& nameIn) {
    const std::string name = trim(nameIn);
    if (name.empty() || name == "." || name == ".." || name.size() > 80) return false;
    return name.find_first_of("\\/:*?\"<>|") == std::string::npos;
}

Result<std::string> actionDirOf(const std::string& pluginRoot, const std::string& id) {
    if (!isDirectory(pluginRoot)) return fail("插件目录不可读：" + pluginRoot);
    for (const std::string& name : pluginSubfolders(pluginRoot)) {
        const std::string dir = joinPath(pluginRoot, name);
        auto m = readManifestIn(dir);
        if (m && m->id == id) return dir;
    }
    return fail("在插件目录中未找到 " + id);
}

std::string normalizeRelCmd(const std::string& text) {
    std::string s = text;
    // Backslashes go first so that ".\" is dropped as well: ".\vendor\7z.exe" becomes
    // "./vendor/7z.exe", then "vendor/7z.exe".
    for (char& c : s)
        if (c == '\\') c = '/';
    s = trim(s);
    while (s.starts_with("./")) s.erase(0, 2);
    return s;
}

std::string relPathInDir(const std::string& folder, const std::string& path) {
    const std::string dir = cleanPath(folder), full = cleanPath(path);
    // The separator test keeps out a sibling with the same beginning. For the folder
    // "C:\plugins\zip" (14 bytes), "C:\plugins\zip\bin\a.exe" has "\" at index 14 and gives
    // "bin/a.exe"; "C:\plugins\zip2\a.exe" has "2" there and gives nothing.
    if (full.size() <= dir.size() + 1 || full[dir.size()] != '\\') return {};
    if (lowerName(full.substr(0, dir.size())) != lowerName(dir)) return {};
    std::string rel = full.substr(dir.size() + 1);
    for (char& c : rel)
        if (c == '\\') c = '/';
    return rel;
}

std::string resolveActionExeInput(const std::string& pluginDir, const std::string& exeText) {
    std::string t = trim(exeText);
    if (isAbsoluteManifestPath(t)) return cleanPath(t);
    for (char& c : t)
        if (c == '/') c = '\\';
    return cleanPath(joinPath(pluginDir, t));
}

// With the folder "D:\p\zip", both the relative "bin\a.exe" and the absolute "D:\p\zip\bin\a.exe"
// are stored as "bin/a.exe" with no copy. "E:\tools\a.exe" lies outside, so "a.exe" is stored and
// the file is to be copied to the top of the folder.
std::pair<std::string, std::string> planActionExe(const std::string& pluginDir, const std::string& exePath,
                                                  const std::string& exeText) {
    const std::string t = trim(exeText);
    if (!isAbsoluteManifestPath(t)) return {normalizeRelCmd(t), {}};
    if (std::string rel = relPathInDir(pluginDir, exePath); !rel.empty()) return {rel, {}};
    return {baseName(exePath), exePath};
}

Result<ExeTest> testActionExe(const std::string& exe, std::chrono::seconds limit) {
    ActionManifest m;
    m.cmd = exe;
    m.input = "stdin-json";
    const std::string defaultRoot = actionDefaultRoot();
    ActionRunInput in;
    in.cwd = isDirectory(defaultRoot) ? defaultRoot : ".";
    RawActionRun raw = runActionProcessRaw(in, m, {}, limit);
    if (raw.error) {
        // A timeout is told from other errors by the text of its message, so this wording must
        // stay in step with the runner's. What the program wrote to stdout by then is kept.
        if (raw.error->message().find("执行超时") != std::string::npos) return ExeTest{"warn", decodeActionOutput(raw.out, "")};
        return fail(*raw.error);
    }
    std::string out = decodeActionOutput(raw.out, "");
    if (!trimView(raw.err).empty()) out += "\n--- stderr ---\n" + decodeActionOutput(raw.err, "");
    return ExeTest{"ok", out};
}

Status copyPluginFile(const std::string& source, const std::string& target) {
    auto bytes = readFile(source);
    if (!bytes) return std::unexpected(bytes.error());
    return writeFileAtomic(target, *bytes);
}

Status removePluginDir(const std::string& dir) {
    const auto start = std::chrono::steady_clock::now();
    Status last;
    for (;;) {
        last = removeTree(dir);
        // A folder that is gone counts as removed whatever removeTree reported, so one that never
        // existed succeeds too.
        if (last || !pathExists(dir)) return {};
        if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(3)) return last;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

PluginAuthoring::PluginAuthoring(std::shared_ptr<const PluginFolders> folders, PluginDeleteHooks hooks)
    : folders_(std::move(folders)), hooks_(std::move(hooks)) {}

namespace {

// Steps shared by create and edit: the program resolved, tested, planned and copied.
struct PlacedExe {
    std::string cmd, status, output;
};
Result<PlacedExe> placeExe(const std::string& dir, const std::string& exeText, std::chrono::seconds limit,
                           bool createDir) {
    const std::string path = resolveActionExeInput(dir, exeText);
    if (!manifestPathExists(path)) return fail("exe 文件不存在：" + path + "（相对路径以插件目录为基准）");
    // The test runs the program where it lies now, before the folder is made or the file copied,
    // so a failed test leaves no new folder behind.
    auto tested = testActionExe(path, limit);
    if (!tested) return fail(Error::wrap("exe 测试未通过：" + tested.error().message(), tested.error()));
    if (createDir)
        if (auto st = createDirs(dir); !st) return std::unexpected(st.error());
    auto [cmd, copyFrom] = planActionExe(dir, path, exeText);
    if (!copyFrom.empty())
        if (auto st = copyPluginFile(copyFrom, joinPath(dir, cmd)); !st)
            return fail(Error::wrap("拷贝 exe 失败：" + st.error().message(), st.error()));
    return PlacedExe{cmd, tested->status, tested->output};
}

}  // namespace

Result<std::string> PluginAuthoring::create(const std::string& root, const std::string& name,
                                            const std::string& manifestJson, const std::string& exe) const {
    if (!validActionName(name)) return fail("插件名非法（不能含 \\/:*?\"<>| 等字符）");
    const std::string dir = joinPath(folders_->activeRoot(root), trim(name));
    if (trimView(exe).empty()) return fail("未指定 exe 文件（可填绝对路径，或相对插件目录的路径如 vendor/7z.exe）");
    auto m = parseForm(manifestJson);
    if (!m) return std::unexpected(m.error());
    if (auto st = checkIdAndLabel(*m); !st) return std::unexpected(st.error());
    // A folder without "plugin.json" is not taken yet. This lets a new plug-in name a program
    // already lying in its folder by a relative path, and lets a create that failed after making
    // the folder be tried again.
    if (isDirectory(dir) && pathExists(joinPath(dir, "plugin.json"))) return fail("目录已存在：" + dir + "（请换一个插件名）");
    auto placed = placeExe(dir, exe, testLimit, true);
    if (!placed) return std::unexpected(placed.error());
    m->type = "action";
    m->cmd = placed->cmd;
    if (auto st = writeManifest(dir, *m); !st) return std::unexpected(st.error());
    return createOut(placed->status, placed->output, placed->cmd);
}

Result<std::string> PluginAuthoring::update(const std::string& root, const std::string& id,
                                            const std::string& manifestJson, const std::string& exe) const {
    auto dir = actionDirOf(folders_->activeRoot(root), id);
    if (!dir) return std::unexpected(dir.error());
    auto m = parseForm(manifestJson);
    if (!m) return std::unexpected(m.error());
    std::optional<ActionManifest> old;
    if (auto read = readManifestIn(*dir)) old = std::move(*read);
    if ((old && isPreviewType(old->type)) || isPreviewType(m->type)) return updatePreviewManifest(*dir, old, *m);
    if (auto st = checkIdAndLabel(*m); !st) return std::unexpected(st.error());
    // This first group comes from the old manifest whatever the form sent. The last four fields
    // come from there only when the form left them empty or unset, so an edit can replace them but
    // not empty them.
    if (old) {
        m->dblclick = old->dblclick;
        m->cmdFallbacks = old->cmdFallbacks;
        m->sharedRuntimes = old->sharedRuntimes;
        m->category = old->category;
        m->fileDrop = old->fileDrop;
        m->alwaysOnTop = old->alwaysOnTop;
        m->toggleHotkey = old->toggleHotkey;
        if (m->menus.empty()) m->menus = old->menus;
        if (m->codecExts.empty()) m->codecExts = old->codecExts;
        if (m->iconMap.empty()) m->iconMap = old->iconMap;
        if (!m->listIcon) m->listIcon = old->listIcon;
    }
    for (ActionMenu& e : m->menus) {
        // With the manifest's target "files" and ext "zip", an entry with a blank target gets
        // "zip", and one with the target "dir" gets an empty ext.
        e.ext = menuTargetHasFiles(m->target, e) ? trim(m->ext) : std::string();
        if (!old) continue;
        for (const ActionMenu& was : old->menus) {
            // Entries are paired by key, the first old match winning. An entry with a new key
            // keeps the values the form gave it.
            if (was.key != e.key) continue;
            e.fileDrop = was.fileDrop;
            e.alwaysOnTop = was.alwaysOnTop;
            e.toggleHotkey = was.toggleHotkey;
            break;
        }
    }
    std::string status = "ok", output;
    if (!trimView(exe).empty()) {
        auto placed = placeExe(*dir, exe, testLimit, false);
        if (!placed) return std::unexpected(placed.error());
        m->cmd = placed->cmd;
        status = placed->status;
        output = placed->output;
    } else {
        // With no program named, the old command stays; a `cmd` in the form is not taken.
        m->cmd = old ? old->cmd : std::string();
    }
    if (m->cmd.empty()) return fail("缺少 cmd（未指定 exe 且原清单无此字段）");
    m->type = "action";
    if (auto st = writeManifest(*dir, *m); !st) return std::unexpected(st.error());
    return createOut(status, output, m->cmd);
}

Status PluginAuthoring::remove(const std::string& root, const std::string& dirName) const {
    const std::string active = folders_->activeRoot(root);
    if (!isDirectory(active)) return fail("插件目录不可读：" + active);
    // Only a plain folder name directly under the root that holds a plug-in (its "plugin.json").
    if (dirName.empty() || dirName == "." || dirName == ".." || dirName.find_first_of("\\/:") != std::string::npos)
        return fail("越权路径：" + dirName);
    const std::string dir = joinPath(active, dirName);
    if (isPluginWorkFolderName(dirName) || !isDirectory(dir) || !pathExists(joinPath(dir, "plugin.json")))
        return fail("在插件目录中未找到 " + dirName);
    // Sessions end first because files still in use can make the deletion fail. Saved locations
    // are forgotten only once it has succeeded, so a failed delete keeps them.
    if (hooks_.killSessions) hooks_.killSessions(dirName);
    if (auto st = removePluginDir(dir); !st)
        return fail(Error::wrap("删除插件目录失败（插件可能仍在使用中，先关掉正在浏览的压缩包/连接再试）：" + st.error().message(),
                                st.error()));
    if (hooks_.forgetLocations) hooks_.forgetLocations(dirName);
    if (auto cache = userCacheDir(); cache && !cache->empty()) {
        const std::string copies = joinPath(joinPath(joinPath(*cache, kProductFolderName), "extfs-cache"), dirName);
        // The path is captured by value, as the thread may outlast this call. The result is
        // dropped: cached copies that stay behind do not fail the delete.
        runOnOwnThread([copies] { (void)removeTree(copies); });
    }
    return {};
}

}  // namespace tarvok
