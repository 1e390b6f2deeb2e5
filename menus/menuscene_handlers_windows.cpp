/*
 * Lists the shell-extension handlers of a settings scene and switches them by moving their CLSID
 * between the default value and a kept value. A scene name gives classes, and the classes give
 * registrations under both registry roots, which feed the listing as well as the switching. The
 * listing groups them by normalized CLSID and adds labels, icons and submenu entries from one
 * probe of a sample path. Switching finds the named registration, gathers the writable keys that
 * share its CLSID and only then changes them. Both read the registry anew, so no state is kept
 * between calls.
 */
#include "menus/menuscene_handlers_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <map>
#include <optional>

#include "base/cmdline_windows.h"
#include "base/paths.h"
#include "base/registry_tree_windows.h"
#include "base/registry_windows.h"
#include "base/text.h"
#include "menus/comattrib_windows.h"
#include "menus/comcache.h"
#include "menus/comhandler_icon_windows.h"
#include "menus/guidinfo_windows.h"
#include "menus/menu_probe_file_windows.h"
#include "shell/iconspec_windows.h"

namespace tarvok {

namespace {

std::wstring handlersPath(const std::string& cls) {
    return L"Software\\Classes\\" + toWide(cls) + L"\\shellex\\ContextMenuHandlers";
}

// Registry key names ignore case, so the names are compared that way, ordinally and thus
// independent of the user's locale.
bool sameKeyName(const std::string& a, const std::string& b) {
    const std::wstring wa = toWide(a), wb = toWide(b);
    return CompareStringOrdinal(wa.c_str(), int(wa.size()), wb.c_str(), int(wb.size()), TRUE) == CSTR_EQUAL;
}

Error notFound(const std::string& cls, const std::string& sub) {
    return Error("未找到处理器 " + cls + "\\shellex\\" + sub + "（或权限不足）");
}

Error systemError(const std::string& prefix, LSTATUS rc) { return Error(prefix + win32Message(static_cast<unsigned long>(rc))); }

// The value's text when it is a non-empty string.
std::string textOf(const std::optional<RegValueCopy>& v) {
    if (!v || (v->type != REG_SZ && v->type != REG_EXPAND_SZ)) return {};
    // The registry does not guarantee a terminator: the data may end in none, one or several
    // nulls. The length therefore comes from the byte count and trailing nulls are stripped
    // afterwards.
    std::wstring w(reinterpret_cast<const wchar_t*>(v->data.data()), v->data.size() / sizeof(wchar_t));
    while (!w.empty() && w.back() == L'\0') w.pop_back();
    return toUtf8(w);
}

// Writes type and bytes untouched, so a REG_EXPAND_SZ value survives being switched off and on
// without being expanded or retyped.
LSTATUS writeRaw(HKEY key, const wchar_t* name, const RegValueCopy& v) {
    return RegSetValueExW(key, name, 0, v.type, reinterpret_cast<const BYTE*>(v.data.data()), DWORD(v.data.size()));
}

// The default value is written before the kept one is deleted; if that write fails, the kept CLSID
// is still there for another try. With no kept text, a non-empty default value means there is
// nothing to do.
Status switchOn(HKEY key) {
    const std::optional<RegValueCopy> kept = regCopyValue(key, kDisabledClsidValue);
    if (!textOf(kept).empty()) {
        if (LSTATUS rc = writeRaw(key, nullptr, *kept); rc != ERROR_SUCCESS) return fail(systemError("启用失败: ", rc));
        RegDeleteValueW(key, kDisabledClsidValue);  // a value left behind only repeats the restored one
        return {};
    }
    if (!textOf(regCopyValue(key, nullptr)).empty()) return {};  // on already
    return fail("未找到原始 CLSID，无法启用（可能已被其他工具禁用）");
}

Status switchOff(HKEY key) {
    if (!regStringOr(key, kDisabledClsidValue).empty()) return {};  // off already
    const std::optional<RegValueCopy> current = regCopyValue(key, nullptr);
    if (textOf(current).empty()) return fail("该处理器没有 CLSID，无法安全禁用");
    // The copy is made before the default value is blanked. In the other order, a failed second
    // write would lose the CLSID for good.
    if (LSTATUS rc = writeRaw(key, kDisabledClsidValue, *current); rc != ERROR_SUCCESS)
        return fail(systemError("禁用失败: ", rc));
    const wchar_t empty[] = L"";
    // The size is 2 bytes, the terminating null alone, which makes a properly stored empty string.
    if (LSTATUS rc = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(empty), sizeof empty);
        rc != ERROR_SUCCESS)
        return fail(systemError("禁用失败: ", rc));
    return {};
}

// What the probe child answered for one handler: its first label, icon and children.
struct ProbedHandler {
    std::string label;
    std::string icon;
    std::vector<ComProbeItem> children;
};

// Folds the probe's items into one record per CLSID. The first item gives the label, while icon
// and children come from the first item that has them: "A" without an icon followed by "B" with
// one yields label "A" and the icon of "B".
std::map<std::string, ProbedHandler> probedByClsid(const std::vector<ComProbeItem>& items) {
    std::map<std::string, ProbedHandler> out;
    for (const auto& item : items) {
        if (item.label.empty() || item.clsid.empty()) continue;
        auto [it, fresh] = out.try_emplace(normalizeGuidKey(item.clsid));
        ProbedHandler& p = it->second;
        if (fresh) p.label = item.label;
        if (p.icon.empty()) p.icon = item.icon;
        if (p.children.empty()) p.children = item.children;
    }
    return out;
}

// The path whose menu the probe child reads for a scene; "" when there is none.
std::string probeTarget(const std::string& scene, const MenuProbeFile* file) {
    if (scene == "file") return file ? file->path() : std::string();
    if (scene == "folder") {
        auto home = envVar("USERPROFILE");
        return home && isDirectory(*home) ? *home : std::string();
    }
    if (scene == "directory") return tempDir();
    return {};
}

}  // namespace

// The order counts: registrations are read in it, and the first one met for a CLSID supplies the
// listed entry's class and key name.
std::vector<std::string> menuSceneHandlerClasses(const std::string& scene) {
    if (scene == "file") return {"*", "AllFilesystemObjects"};
    if (scene == "folder") return {"Folder", "AllFilesystemObjects"};
    if (scene == "directory") return {"Directory\\Background", "Directory", "AllFilesystemObjects"};
    return {};
}

std::vector<SceneHandlerRegistration> sceneHandlerRegistrations(const std::vector<std::string>& classes) {
    std::vector<SceneHandlerRegistration> regs;
    for (const std::string& cls : classes) {
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            UniqueHKey handlers = regOpen(root, handlersPath(cls), KEY_READ);
            // A class without handlers under this root is normal, so a key that cannot be opened
            // is passed over and the scan goes on.
            if (!handlers) continue;
            for (const std::wstring& wsub : regSubKeyNames(handlers.get())) {
                UniqueHKey key = regOpen(handlers.get(), wsub, KEY_QUERY_VALUE);
                if (!key) continue;
                SceneHandlerRegistration r;
                r.cls = cls;
                r.sub = toUtf8(wsub);
                r.user = root == HKEY_CURRENT_USER;
                r.guidNamed = parseGUIDString(r.sub).has_value();
                const std::string current = regStringOr(key.get(), nullptr);
                const std::optional<std::string> kept = regString(key.get(), kDisabledClsidValue);
                // Example: key "Foo" with an empty default value and "{X}" kept gets clsid "{X}"
                // and is off. A GUID-named key with neither value gets its own name as clsid and
                // is on.
                r.clsid = !current.empty() ? current : kept && !kept->empty() ? *kept : r.guidNamed ? r.sub : std::string();
                r.on = !kept && (!current.empty() || r.guidNamed);
                regs.push_back(std::move(r));
            }
        }
    }
    return regs;
}

std::vector<MenuSceneItem> probeChildrenToScene(const std::vector<ComProbeItem>& items) {
    std::vector<MenuSceneItem> out;
    for (const auto& item : items) {
        MenuSceneItem e;
        e.keyName = "comcmd:" + std::to_string(item.cmdId);
        e.label = item.label;
        e.cmdId = item.cmdId;
        e.enabled = true;
        // Recursion carries submenus of any depth; an item without children ends it with an empty
        // list.
        e.children = probeChildrenToScene(item.children);
        out.push_back(std::move(e));
    }
    return out;
}

std::string sceneHandlerIcon(const std::string& clsid, const std::string& probedIcon) {
    if (std::string icon = guidInfoIcon(clsid, handlerFilePath(clsid)); !icon.empty()) return icon;
    if (!probedIcon.empty()) return probedIcon;
    return getComHandlerIconBase64(clsid);
}

std::vector<MenuSceneItem> collectComSceneItems(ExtensionItemCache& extensions, const std::string& scene) {
    const std::vector<std::string> classes = menuSceneHandlerClasses(scene);
    if (classes.empty()) return {};
    // Only the file scene needs a file. It is held here, not in probeTarget, because it must still
    // exist while the probe below reads its menu; it is deleted on return.
    std::optional<MenuProbeFile> file;
    if (scene == "file") file.emplace();
    const std::string target = probeTarget(scene, file ? &*file : nullptr);
    if (target.empty()) return {};

    // One group per CLSID: its first registration names the entry, all of them give its state.
    struct Group {
        size_t first;
        bool user = false, machine = false, on = false;
    };
    const std::vector<SceneHandlerRegistration> regs = sceneHandlerRegistrations(classes);
    std::vector<std::pair<std::string, Group>> groups;
    std::map<std::string, size_t> groupOf;
    for (size_t i = 0; i < regs.size(); ++i) {
        if (regs[i].clsid.empty()) continue;
        // Normalizing first lets different spellings of one CLSID fall into the same group.
        const std::string id = normalizeGuidKey(regs[i].clsid);
        // groups.size() is the index the new group is about to take, so the emplace must come
        // before the push_back. The third distinct CLSID gets 2; a repeated one leaves the map
        // alone and finds its old index.
        auto [it, fresh] = groupOf.emplace(id, groups.size());
        if (fresh) groups.push_back({id, Group{i}});
        Group& g = groups[it->second].second;
        (regs[i].user ? g.user : g.machine) = true;
        g.on = g.on || regs[i].on;
    }

    std::map<std::string, ProbedHandler> probed;
    // One probe serves the whole scene. If it fails, the map stays empty and the handlers are
    // still listed, with names and icons from the other sources and no submenu entries.
    auto answer = extensions.probe(classes, target);
    if (answer)
        probed = probedByClsid(*answer);
    else
        extensions.logProbeFailureOnce("scene:" + scene, answer.error());

    std::vector<MenuSceneItem> items;
    for (const auto& [id, g] : groups) {
        const SceneHandlerRegistration& r = regs[g.first];
        if (r.guidNamed) continue;
        const ProbedHandler* p = nullptr;
        if (auto it = probed.find(id); it != probed.end()) p = &it->second;
        MenuSceneItem e;
        // setMenuSceneItemEnabled takes this name apart again at the first colon after the prefix,
        // which works because the scene class names contain no colon. "shellex:Folder:Foo" gives
        // class "Folder" and key "Foo".
        e.keyName = "shellex:" + r.cls + ":" + r.sub;
        e.label = guidInfoText(r.clsid);
        if (e.label.empty() && p) e.label = p->label;
        // A handler that is off no longer answers the probe: its registered name keeps it readable.
        if (e.label.empty()) e.label = comClsidDefaultName(r.clsid);
        if (e.label.empty()) e.label = r.sub;
        e.icon = sceneHandlerIcon(r.clsid, p ? p->icon : std::string());
        if (e.icon.empty()) e.icon = defaultMenuIconBase64();
        e.enabled = g.on;
        e.clsid = r.clsid;
        e.place = scenePlaceOf(g.user, g.machine);
        if (p) e.children = probeChildrenToScene(p->children);
        items.push_back(std::move(e));
    }
    return items;
}

// Works in two passes over one list of registrations: the first gathers opened keys and may
// refuse, the second writes. `named` points into that list, so the list must not change while it
// is in use.
Status setComHandlerEnabled(const std::string& scene, const std::string& cls, const std::string& sub, bool enable) {
    const std::vector<std::string> classes = menuSceneHandlerClasses(scene);
    if (classes.empty()) return fail("未知场景: " + scene);
    const std::vector<SceneHandlerRegistration> regs = sceneHandlerRegistrations(classes);
    const SceneHandlerRegistration* named = nullptr;
    for (const auto& r : regs) {
        if (sameKeyName(r.cls, cls) && sameKeyName(r.sub, sub)) {
            named = &r;
            break;
        }
    }
    if (!named || sub.find('\\') != std::string::npos) return fail(notFound(cls, sub));
    if (named->clsid.empty())
        return fail(enable ? "未找到原始 CLSID，无法启用（可能已被其他工具禁用）" : "该处理器没有 CLSID，无法安全禁用");

    // Every registration of the same handler, each opened for writing before anything is written.
    const std::string id = normalizeGuidKey(named->clsid);
    std::vector<UniqueHKey> keys;
    for (const auto& r : regs) {
        if (normalizeGuidKey(r.clsid) != id) continue;
        // Blanking the default value does not stop a handler the shell loads by its key name. The
        // refusal comes during gathering, so no registration has been changed yet.
        if (!enable && r.guidNamed && r.on) return fail("该处理器另有以 CLSID 命名的注册项，无法安全禁用");
        if (r.guidNamed) continue;  // never switched off here, so there is nothing to restore
        const std::wstring path = handlersPath(r.cls) + L"\\" + toWide(r.sub);
        UniqueHKey key = regOpen(r.user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, path, KEY_QUERY_VALUE | KEY_SET_VALUE);
        // For a handler under both roots, a machine key that may not be written ends the call
        // here, with the user's copy still as it was.
        if (!key) return fail(notFound(r.cls, r.sub));
        keys.push_back(std::move(key));
    }
    for (const UniqueHKey& key : keys) {
        // The first failed write is returned at once; keys handled before it keep their new state.
        if (auto st = enable ? switchOn(key.get()) : switchOff(key.get()); !st) return st;
    }
    return {};
}

}  // namespace tarvok
