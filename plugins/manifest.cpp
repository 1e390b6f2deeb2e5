/*
 * Reads plug-in manifests into records, writes them back as JSON and tells the kinds of plug-in
 * apart. Bytes are parsed to a JSON document, the known keys are copied out through a small typed
 * reader, and the document itself is then moved into the record. The reader remembers the first
 * key of a wrong type while reading goes on, so one check after the last key decides whether the
 * record counts. Menu entries go through the same reader one by one. The tests and entry helpers
 * at the end work on a finished record or on plain text.
 */
#include "plugins/manifest.h"

#include "base/text.h"
#include "fs/listing_windows.h"
#include "plugins/plugin_json.h"
#include "plugins/plugin_paths.h"

namespace tarvok {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Reads the known keys of one object; the first value of a wrong type makes the whole read fail.
class Fields {
public:
    // Keeps a reference, not a copy: the object must outlive this reader and must not be moved
    // from while keys are still being read.
    explicit Fields(const json& obj) : obj_(obj) {}

    void text(const char* key, std::string& out) {
        if (const json* v = find(key)) {
            if (v->is_string()) out = v->get<std::string>();
            else wrong(key);
        }
    }
    void texts(const char* key, std::vector<std::string>& out) {
        if (const json* v = find(key)) readTexts(key, *v, out);
    }
    // Sets `out` only after the whole list has been read. A missing or null key leaves it without
    // a value, while "[]" gives an empty list, and the two are written back differently.
    void texts(const char* key, std::optional<std::vector<std::string>>& out) {
        if (const json* v = find(key)) {
            std::vector<std::string> list;
            if (readTexts(key, *v, list)) out = std::move(list);
        }
    }
    void flag(const char* key, bool& out) {
        if (const json* v = find(key)) {
            if (v->is_boolean()) out = v->get<bool>();
            else wrong(key);
        }
    }
    // Leaves `out` without a value when the key is absent, null or of a wrong type, so "not given"
    // stays different from false. The plain overload is called to record a wrong type.
    void flag(const char* key, std::optional<bool>& out) {
        bool b = false;
        if (const json* v = find(key)) {
            flag(key, b);
            if (v->is_boolean()) out = b;
        }
    }
    void integer(const char* key, int64_t& out) {
        if (const json* v = find(key)) {
            // The parser stores non-negative integers as unsigned, so the upper bound is checked
            // before conversion: 9223372036854775807 passes, and 9223372036854775808 is refused
            // because it would turn negative. 30.0 is refused as well, since it parses as a
            // floating-point number.
            if (v->is_number_integer() && (v->is_number_unsigned() ? v->get<uint64_t>() <= uint64_t(INT64_MAX) : true))
                out = v->get<int64_t>();
            else wrong(key);
        }
    }
    void textMap(const char* key, std::map<std::string, std::string>& out) {
        const json* v = find(key);
        if (!v) return;
        if (!v->is_object()) return wrong(key);
        for (auto it = v->begin(); it != v->end(); ++it) {
            if (it->is_null()) {
                // Indexing alone creates the member, so a null value leaves the key in the map
                // with an empty text.
                out[it.key()];
                continue;
            }
            if (!it->is_string()) return wrong(key);
            out[it.key()] = it->get<std::string>();
        }
    }
    // The answer points into the document being read and holds only while that document stays in
    // place. A null pointer means absent, null or wrong type; only `result` tells the last one
    // apart.
    const json* list(const char* key) {
        const json* v = find(key);
        if (v && !v->is_array()) {
            wrong(key);
            return nullptr;
        }
        return v;
    }

    // To be called after the last read. The fields may be partly filled when this fails, so the
    // callers drop the record.
    Status result() const {
        if (bad_.empty()) return {};
        return fail("键 " + bad_ + " 的类型不对");
    }

private:
    // Every reader looks its key up here, which is what makes null count as absent for all of
    // them.
    const json* find(const char* key) const {
        auto it = obj_.find(key);
        return it == obj_.end() || it->is_null() ? nullptr : &*it;
    }
    // May leave `out` partly filled on failure: for ["a", 1] it holds "a" when the number is
    // refused.
    bool readTexts(const char* key, const json& v, std::vector<std::string>& out) {
        if (!v.is_array()) {
            wrong(key);
            return false;
        }
        for (const auto& e : v) {
            if (e.is_null()) {
                out.emplace_back();
                continue;
            }
            if (!e.is_string()) {
                wrong(key);
                return false;
            }
            out.push_back(e.get<std::string>());
        }
        return true;
    }
    void wrong(const char* key) {
        // Later wrong keys do not replace the first, so the error follows the order of the read
        // calls, not the order of keys in the file.
        if (bad_.empty()) bad_ = key;
    }

    const json& obj_;
    std::string bad_;
};

// Uses a reader of its own, so an error names the key inside the menu entry but not which entry it
// was.
Result<ActionMenu> menuFromJson(const json& j) {
    if (!j.is_object()) return fail("menus 的元素不是对象");
    ActionMenu m;
    Fields f(j);
    f.text("key", m.key);
    f.text("label", m.label);
    f.text("target", m.target);
    f.text("ext", m.ext);
    f.text("iconType", m.iconType);
    f.text("icon", m.icon);
    f.texts("args", m.args);
    f.text("input", m.input);
    f.text("ui", m.ui);
    f.text("uiMode", m.uiMode);
    f.flag("chrome", m.chrome);
    f.flag("frameless", m.frameless);
    f.flag("fileDrop", m.fileDrop);
    f.flag("alwaysOnTop", m.alwaysOnTop);
    f.flag("toggleHotkey", m.toggleHotkey);
    f.integer("width", m.width);
    f.integer("height", m.height);
    f.integer("timeout", m.timeout);
    f.flag("toolbar", m.toolbar);
    f.text("hotkey", m.hotkey);
    if (auto st = f.result(); !st) return std::unexpected(st.error());
    return m;
}

// Writes `key` and `label` always and the rest only when set, so a value inherited from the
// plug-in is still inherited after writing and reading again. An optional flag set to false is
// written, because false overrides the plug-in while absence inherits.
ojson menuJson(const ActionMenu& m) {
    ojson j = ojson::object();
    j["key"] = m.key;
    j["label"] = m.label;
    auto text = [&](const char* k, const std::string& v) {
        if (!v.empty()) j[k] = v;
    };
    auto tri = [&](const char* k, const std::optional<bool>& v) {
        if (v) j[k] = *v;
    };
    auto num = [&](const char* k, int64_t v) {
        if (v != 0) j[k] = v;
    };
    text("target", m.target);
    text("ext", m.ext);
    text("iconType", m.iconType);
    text("icon", m.icon);
    if (!m.args.empty()) j["args"] = m.args;
    text("input", m.input);
    text("ui", m.ui);
    text("uiMode", m.uiMode);
    tri("chrome", m.chrome);
    tri("frameless", m.frameless);
    tri("fileDrop", m.fileDrop);
    tri("alwaysOnTop", m.alwaysOnTop);
    tri("toggleHotkey", m.toggleHotkey);
    num("width", m.width);
    num("height", m.height);
    num("timeout", m.timeout);
    tri("toolbar", m.toolbar);
    text("hotkey", m.hotkey);
    return j;
}

// path.Clean of a "/"-separated path, for the check of page entries.
std::string cleanSlashPath(std::string_view p) {
    // Examples: "a/../../b" becomes "../b", "/../x" becomes "/x", and both "" and "a/.." become
    // ".".
    const bool rooted = !p.empty() && p.front() == '/';
    std::vector<std::string_view> parts;
    size_t start = 0;
    // The bound includes the end of the text, so a trailing "/" gives one last empty part, which
    // is dropped. After the last part `start` is one past the size and the loop stops.
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string_view::npos) end = p.size();
        std::string_view part = p.substr(start, end - start);
        if (part == "..") {
            // ".." removes only a real name before it. With nothing to remove it is kept in a
            // relative path, where it climbs out, and dropped in a rooted one, as there is nothing
            // above the root.
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!rooted) parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out = rooted ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + std::string(parts[i]);
    return out.empty() ? "." : out;
}


}  // namespace

// Takes the document by value because the record ends up owning it. `source` and `dir` are left
// empty here for the scan to fill.
Result<ActionManifest> manifestFromJson(json doc) {
    if (!doc.is_object()) return fail("清单不是 JSON 对象");
    ActionManifest m;
    Fields f(doc);
    f.text("id", m.id);
    f.text("name", m.name);
    f.text("version", m.version);
    f.text("author", m.author);
    f.text("type", m.type);
    f.text("cmd", m.cmd);
    f.texts("cmdFallbacks", m.cmdFallbacks);
    f.texts("args", m.args);
    f.text("input", m.input);
    f.text("encoding", m.encoding);
    f.text("scene", m.scene);
    f.text("target", m.target);
    f.text("ext", m.ext);
    f.text("label", m.label);
    f.text("desc", m.desc);
    f.text("ui", m.ui);
    f.text("uiMode", m.uiMode);
    f.flag("chrome", m.chrome);
    f.text("iconType", m.iconType);
    f.text("icon", m.icon);
    f.textMap("iconMap", m.iconMap);
    f.flag("listIcon", m.listIcon);
    f.integer("timeout", m.timeout);
    f.text("ffmpeg", m.ffmpeg);
    f.flag("dblclick", m.dblclick);
    f.texts("codecExts", m.codecExts);
    f.flag("frameless", m.frameless);
    f.integer("width", m.width);
    f.integer("height", m.height);
    f.flag("fileDrop", m.fileDrop);
    f.flag("alwaysOnTop", m.alwaysOnTop);
    f.flag("toggleHotkey", m.toggleHotkey);
    f.text("hotkey", m.hotkey);
    // Points into `doc`, so the document must stay where it is until the menu loop below is done.
    const json* menus = f.list("menus");
    f.text("previewUi", m.previewUi);
    f.text("previewExt", m.previewExt);
    f.texts("sharedRuntimes", m.sharedRuntimes);
    f.text("category", m.category);
    f.textMap("icons", m.icons);
    f.flag("strong", m.strong);
    if (auto st = f.result(); !st) return std::unexpected(st.error());
    if (menus) {
        for (const auto& e : *menus) {
            if (e.is_null()) {
                // A null entry becomes a menu with default values, so the entries after it keep
                // their places in the list.
                m.menus.emplace_back();
                continue;
            }
            auto menu = menuFromJson(e);
            if (!menu) return std::unexpected(menu.error());
            m.menus.push_back(std::move(*menu));
        }
    }
    // Has to be the last step: both the field reader and `menus` refer to `doc` up to here.
    m.doc = std::move(doc);
    return m;
}

// The byte-order mark is taken off first, and the parser reports bad text by a discarded value
// instead of an exception.
Result<ActionManifest> parseManifest(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    json doc = json::parse(bytes, nullptr, false);
    if (doc.is_discarded()) return fail("不是有效的 JSON");
    return manifestFromJson(std::move(doc));
}

// The ordered JSON type keeps keys in the order they are assigned, so moving a line here changes
// the written file. `args` and `chrome` are written as null when not given, while `listIcon` is
// left out. Keys that have no field of their own, such as "filesystem", live only in `doc` and are
// not written from here.
ojson manifestJson(const ActionManifest& m) {
    ojson j = ojson::object();
    auto text = [&](const char* k, const std::string& v) {
        if (!v.empty()) j[k] = v;
    };
    auto list = [&](const char* k, const std::vector<std::string>& v) {
        if (!v.empty()) j[k] = v;
    };
    // Written only when true; a plain flag reads as false when its key is missing, so nothing is
    // lost by leaving it out.
    auto flag = [&](const char* k, bool v) {
        if (v) j[k] = true;
    };
    auto num = [&](const char* k, int64_t v) {
        if (v != 0) j[k] = v;
    };
    auto textMap = [&](const char* k, const std::map<std::string, std::string>& v) {
        if (!v.empty()) j[k] = v;  // a map: its members in sorted key order
    };
    j["id"] = m.id;
    j["name"] = m.name;
    j["version"] = m.version;
    text("author", m.author);
    j["type"] = m.type;
    j["cmd"] = m.cmd;
    list("cmdFallbacks", m.cmdFallbacks);
    j["args"] = m.args ? ojson(*m.args) : ojson(nullptr);
    j["input"] = m.input;
    j["encoding"] = m.encoding;
    j["scene"] = m.scene;
    j["target"] = m.target;
    j["ext"] = m.ext;
    j["label"] = m.label;
    j["desc"] = m.desc;
    j["ui"] = m.ui;
    j["uiMode"] = m.uiMode;
    j["chrome"] = m.chrome ? ojson(*m.chrome) : ojson(nullptr);
    j["iconType"] = m.iconType;
    j["icon"] = m.icon;
    textMap("iconMap", m.iconMap);
    if (m.listIcon) j["listIcon"] = *m.listIcon;
    j["timeout"] = m.timeout;
    text("ffmpeg", m.ffmpeg);
    flag("dblclick", m.dblclick);
    list("codecExts", m.codecExts);
    flag("frameless", m.frameless);
    num("width", m.width);
    num("height", m.height);
    flag("fileDrop", m.fileDrop);
    flag("alwaysOnTop", m.alwaysOnTop);
    flag("toggleHotkey", m.toggleHotkey);
    text("hotkey", m.hotkey);
    if (!m.menus.empty()) {
        ojson menus = ojson::array();
        for (const auto& e : m.menus) menus.push_back(menuJson(e));
        j["menus"] = std::move(menus);
    }
    text("previewUi", m.previewUi);
    text("previewExt", m.previewExt);
    list("sharedRuntimes", m.sharedRuntimes);
    text("category", m.category);
    textMap("icons", m.icons);
    flag("strong", m.strong);
    return j;
}

std::string manifestText(const ActionManifest& m) { return pluginJsonText(manifestJson(m), 2); }

bool plainPluginId(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return false;
    if (trimView(id).size() != id.size()) return false;
    // The bytes are taken as unsigned, so the bytes of non-ASCII UTF-8 letters, 0x80 and up, are
    // not mistaken for control characters and such names pass.
    for (unsigned char c : id) {
        if (c < 0x20 || c == 0x7F) return false;
        if (std::string_view("\\/:*?\"<>|").find(char(c)) != std::string_view::npos) return false;
    }
    return true;
}

bool isActionManifest(const ActionManifest& m) { return m.type == "action" && !m.cmd.empty() && !m.label.empty(); }

bool isThemeManifest(const ActionManifest& m) { return m.type == "theme" && !m.icons.empty(); }

bool isCodecManifest(const ActionManifest& m) {
    return iequalsAscii(trimView(m.type), "codec") || !m.codecExts.empty();
}

// The pointer leads into `m.doc`, so it is good only while that manifest lives and its document is
// unchanged; do not call this on a temporary and keep the result.
const nlohmann::json* fileSystemCapability(const ActionManifest& m) {
    if (!iequalsAscii(trimView(m.type), "filesystem") || m.cmd.empty()) return nullptr;
    auto it = m.doc.find("filesystem");
    return it != m.doc.end() && it->is_object() ? &*it : nullptr;
}

// The last test uses the entry that fits the type: a "preview" plug-in with a blank `ui` does not
// count, even when its `previewUi` is filled.
bool isPreviewManifest(const ActionManifest& m) {
    const std::string_view type = trimView(m.type);
    const bool preview = iequalsAscii(type, "preview");
    const bool actionWithPage = iequalsAscii(type, "action") && !trimView(m.previewUi).empty();
    return (preview || actionWithPage) && !previewUIOf(m).empty();
}

std::string previewUIOf(const ActionManifest& m) {
    return iequalsAscii(trimView(m.type), "preview") ? trim(m.ui) : trim(m.previewUi);
}

Status validatePreviewEntry(std::string_view entry) {
    const std::string trimmed = trim(entry);
    // Blank means that no page was given, so a caller that needs a page has to test for that
    // itself.
    if (trimmed.empty()) return {};
    std::string slashed = trimmed;
    for (char& c : slashed)
        if (c == '\\') c = '/';
    // The checks look at the cleaned form, so "sub/../preview.html" passes as "preview.html",
    // while "../preview.html" keeps its ".." and fails. Backslashes are turned first, or
    // "..\\preview.html" would count as one single name.
    const std::string cleaned = cleanSlashPath(slashed);
    // Catches "C:preview.html", which has no slash after the drive and so does not look rooted to
    // the slash test.
    const bool driveForm = trimmed.size() >= 2 && std::isalpha(static_cast<unsigned char>(trimmed[0])) && trimmed[1] == ':';
    // "." would be the plug-in folder itself, not a page. The search for ".." matches anywhere in
    // the text, so a name like "a..b.html" is refused too.
    if (cleaned == "." || cleaned.starts_with("/") || cleaned.find("..") != std::string::npos ||
        isAbsoluteManifestPath(trimmed) || driveForm)
        return fail("预览页入口非法：" + trimmed + "（须为插件目录内的相对路径，如 preview.html）");
    return {};
}

std::vector<std::string> previewExtsOf(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    auto sep = [](char c) { return c == ' ' || c == ',' || c == ';' || c == '\t'; };
    while (start < text.size()) {
        size_t end = start;
        while (end < text.size() && !sep(text[end])) ++end;
        // ".JPG, .tar.gz;;png" gives "jpg", "tar.gz" and "png": the gaps between neighbouring
        // separators are empty parts and fall away. Only one dot is removed, and a part that was
        // just "." ends up empty and is dropped as well.
        std::string part = lowerName(trimView(text.substr(start, end - start)));
        if (!part.empty() && part.front() == '.') part.erase(0, 1);
        if (!part.empty()) out.push_back(std::move(part));
        start = end + 1;
    }
    return out;
}

}  // namespace tarvok
