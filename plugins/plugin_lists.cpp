/*
 * Turns plug-in manifests into the two JSON replies. Each call takes the roots and the manifests
 * from the given PluginFolders, helpers make one ordered object per manifest, and pluginJsonText
 * writes the result as a single line. Keys come out in the order they are first assigned, so
 * moving an assignment changes the reply's text. No state is kept here between calls; the built-in
 * root is passed down for icon lookups and for telling built-in plug-ins from custom ones.
 */
#include "plugins/plugin_lists.h"

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "plugins/plugin_icons.h"
#include "plugins/plugin_json.h"

namespace tarvok {

namespace {

using ojson = nlohmann::ordered_json;

// A missing key or a value that is no array gives an empty list, and elements that are not strings
// are skipped, so a badly typed manifest field never throws here.
std::vector<std::string> docTexts(const nlohmann::json& doc, const char* key) {
    std::vector<std::string> out;
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_array()) return out;
    for (const auto& e : *it)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

// Trims before looking for the dot and drops one dot at most: " .PNG " becomes "png", "..x"
// becomes ".x". The cast is needed because tolower is undefined for negative char values, which
// UTF-8 bytes can be.
std::string normExt(std::string e) {
    e = trim(e);
    for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (!e.empty() && e.front() == '.') e.erase(0, 1);
    return e;
}

// A manifest whose type is "codec" lists its extensions at the top level of its document; one of
// another type that also offers a codec has them in codecExts.
std::vector<std::string> codecExtsOf(const ActionManifest& m) {
    std::vector<std::string> exts = iequalsAscii(trimView(m.type), "codec") ? docTexts(m.doc, "exts") : m.codecExts;
    for (auto& e : exts) e = normExt(e);
    return exts;
}

// The empty check matters: every path starts with an empty string, so without it a missing
// built-in root would make all plug-ins "builtin".
std::string sourceByPrefix(const ActionManifest& m, const std::string& builtin) {
    return !builtin.empty() && m.dir.starts_with(builtin) ? "builtin" : "custom";
}

// Accepts both separators: "C:\p\foo" and "C:/p/foo" give "foo", and a path without a separator is
// returned whole.
std::string dirNameOf(const ActionManifest& m) {
    const size_t cut = m.dir.find_last_of("\\/");
    return cut == std::string::npos ? m.dir : m.dir.substr(cut + 1);
}

// `pluginIcon`: the plug-in's own resolved icon, which an entry that declares none shows.
ojson menusInfo(const ActionManifest& m, const std::string& builtin, const std::string& pluginIcon) {
    ojson list = ojson::array();
    for (const ActionMenu& e : m.menus) {
        ojson j = ojson::object();
        j["key"] = trim(e.key);
        j["label"] = e.label;
        j["target"] = e.target.empty() ? m.target : e.target;
        j["ext"] = e.ext.empty() ? m.ext : e.ext;
        // An entry that declares an icon of its own never falls back to the plug-in's: if its own
        // resolves to nothing, iconData is left out.
        const bool own = !trimView(e.iconType).empty() || !trimView(e.icon).empty();
        if (std::string icon = own ? actionMenuIconData(m, e, builtin) : pluginIcon; !icon.empty()) j["iconData"] = icon;
        j["toolbar"] = e.toolbar.value_or(true);
        // A blank hotkey takes the plug-in's, so several entries can carry the same one.
        std::string hotkey = trim(e.hotkey);
        if (hotkey.empty()) hotkey = trim(m.hotkey);
        if (!hotkey.empty()) j["hotkey"] = hotkey;
        list.push_back(std::move(j));
    }
    return list;
}

ojson actionInfo(const ActionManifest& m, const std::string& builtin) {
    ojson j = ojson::object();
    j["id"] = m.id;
    j["name"] = m.name;
    j["version"] = m.version;
    j["scene"] = m.scene;
    j["target"] = m.target;
    j["ext"] = m.ext;
    j["ui"] = m.ui;
    j["uiMode"] = m.uiMode;
    j["chrome"] = m.chrome.value_or(true);
    j["iconType"] = m.iconType;
    j["icon"] = m.icon;
    // Resolved once and reused below for the menu entries without an icon of their own.
    const std::string icon = resolveIconDecl(m.iconType, m.icon, m.dir, m, builtin);
    j["iconData"] = icon;
    if (auto map = resolveActionIconMap(m, builtin)) j["iconMap"] = *map;
    j["listIcon"] = m.listIcon.value_or(true);
    j["desc"] = m.desc;
    j["label"] = m.label;
    j["input"] = m.input;
    // null means the manifest gives no args, which stays distinct from an empty list.
    j["args"] = m.args ? ojson(*m.args) : ojson(nullptr);
    j["cmd"] = m.cmd;
    j["encoding"] = m.encoding;
    j["timeout"] = m.timeout;
    if (m.width) j["width"] = m.width;
    if (m.height) j["height"] = m.height;
    if (m.frameless) j["frameless"] = true;
    j["source"] = m.source;
    j["dirName"] = dirNameOf(m);
    if (m.dblclick) j["dblclick"] = true;
    if (std::string hotkey = trim(m.hotkey); !hotkey.empty()) j["hotkey"] = hotkey;
    if (!m.menus.empty()) j["menus"] = menusInfo(m, builtin, icon);
    const std::string previewUi = trim(m.previewUi), previewExt = trim(m.previewExt);
    if (!previewUi.empty()) j["preview"] = true;
    if (!previewUi.empty()) j["previewUi"] = previewUi;
    if (!previewExt.empty()) j["previewExt"] = previewExt;
    // Falls back to ext when previewExt is blank, and does not depend on previewUi being set.
    if (auto exts = previewExtsOf(previewExt.empty() ? m.ext : previewExt); !exts.empty()) j["previewExts"] = exts;
    return j;
}

// The entries of the other kinds, with the record's keys in the same order.
ojson otherInfo(const ActionManifest& m, const char* type) {
    // Callers overwrite some of these defaults afterwards; assigning an existing key keeps its
    // position, while new keys such as "exts" land after "type".
    ojson j = ojson::object();
    j["id"] = m.id;
    j["name"] = m.name;
    j["version"] = m.version;
    j["scene"] = "";
    j["target"] = "";
    j["ext"] = "";
    j["ui"] = "";
    j["uiMode"] = "";
    j["chrome"] = false;
    j["iconType"] = "";
    j["icon"] = "";
    j["iconData"] = "";
    j["listIcon"] = false;
    j["desc"] = m.desc;
    j["label"] = "";
    j["input"] = "";
    j["args"] = nullptr;
    j["cmd"] = "";
    j["encoding"] = "";
    j["timeout"] = 0;
    j["source"] = m.source;
    j["dirName"] = dirNameOf(m);
    j["type"] = type;
    return j;
}

}  // namespace

// All passes run over one scan, so they see the same manifests. The passes do not exclude each
// other: a plug-in with several capabilities can appear once per kind, so an id alone need not be
// unique in the list.
std::string actionListJson(const PluginFolders& folders, const std::string& root) {
    const PluginRoots roots = folders.roots(root);
    const std::vector<ActionManifest> all = folders.scan(root);
    ojson plugins = ojson::array();
    for (const auto& m : all)
        if (isActionManifest(m)) plugins.push_back(actionInfo(m, roots.builtin));
    for (const auto& m : all) {
        // A codec without a command, or below without extensions, is not listed at all.
        if (!isCodecManifest(m) || iequalsAscii(trimView(m.type), "action") || m.cmd.empty()) continue;
        const std::vector<std::string> exts = codecExtsOf(m);
        if (exts.empty()) continue;
        ojson j = otherInfo(m, "codec");
        j["cmd"] = m.cmd;
        j["exts"] = exts;
        j["source"] = sourceByPrefix(m, roots.builtin);
        plugins.push_back(std::move(j));
    }
    for (const auto& m : all) {
        if (!isPreviewManifest(m) || iequalsAscii(trimView(m.type), "action")) continue;
        ojson j = otherInfo(m, "preview");
        const std::string ext = trim(m.previewExt).empty() ? m.ext : trim(m.previewExt);
        j["ext"] = ext;
        j["ui"] = previewUIOf(m);
        j["iconType"] = m.iconType;
        j["icon"] = m.icon;
        j["iconData"] = resolveIconDecl(m.iconType, m.icon, m.dir, m, roots.builtin);
        if (auto exts = previewExtsOf(ext); !exts.empty()) j["exts"] = exts;
        plugins.push_back(std::move(j));
    }
    for (const auto& m : all) {
        const nlohmann::json* cap = fileSystemCapability(m);
        if (!cap) continue;
        ojson j = otherInfo(m, "filesystem");
        j["cmd"] = m.cmd;
        j["iconType"] = m.iconType;
        j["icon"] = m.icon;
        // Carries only the icon declaration and the folder, so the lookup sees defaults for all
        // other manifest fields.
        ActionManifest declOnly;
        declOnly.iconType = m.iconType;
        declOnly.icon = m.icon;
        declOnly.dir = m.dir;
        j["iconData"] = resolveIconDecl(m.iconType, m.icon, m.dir, declOnly, roots.builtin);
        // Unlike a codec, a file-system plug-in stays listed when it names no extensions; only the
        // key is omitted.
        std::vector<std::string> exts = docTexts(*cap, "openExts");
        for (auto& e : exts) e = normExt(e);
        if (!exts.empty()) j["exts"] = exts;
        // Only a JSON true counts; "true" as text or 1 is ignored. The type check comes first
        // because get<bool> throws on other types.
        if (auto ro = cap->find("readOnly"); ro != cap->end() && ro->is_boolean() && ro->get<bool>()) j["readOnly"] = true;
        j["source"] = sourceByPrefix(m, roots.builtin);
        plugins.push_back(std::move(j));
    }
    ojson out = ojson::object();
    out["root"] = roots.custom;
    out["builtinRoot"] = roots.builtin;
    out["plugins"] = std::move(plugins);
    return pluginJsonText(out);
}

// Optional texts are omitted rather than sent empty: a blank author, an empty desc.
std::string themeListJson(const PluginFolders& folders, const std::string& root) {
    const PluginRoots roots = folders.roots(root);
    ojson themes = ojson::array();
    for (const auto& m : folders.themes(root)) {
        ojson j = ojson::object();
        j["id"] = m.id;
        j["name"] = m.name;
        j["version"] = m.version;
        if (std::string author = trim(m.author); !author.empty()) j["author"] = author;
        if (!m.desc.empty()) j["desc"] = m.desc;
        j["strong"] = m.strong;
        j["source"] = m.source;
        j["dirName"] = dirNameOf(m);
        auto [icons, skipped] = resolveThemeIconMap(m);
        // "icons" is always present, null when no map was resolved, whereas "skipped" appears only
        // when it has content.
        j["icons"] = icons ? ojson(*icons) : ojson(nullptr);
        if (!skipped.empty()) j["skipped"] = skipped;
        themes.push_back(std::move(j));
    }
    ojson out = ojson::object();
    out["root"] = roots.custom;
    out["builtinRoot"] = roots.builtin;
    out["themes"] = std::move(themes);
    return pluginJsonText(out);
}

}  // namespace tarvok
