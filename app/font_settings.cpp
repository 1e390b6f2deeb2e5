/*
 * Keeps the font choice of each interface module and manages the font files it can refer to. The
 * choices form one JSON object in the settings document, and every change to it goes through the
 * store's update. File names from the page are checked and joined to the fonts folder by
 * fontFilePath, and font bytes are checked by readFontFile both when a file is imported and when
 * it is turned into a data URL. A custom font's family is its file name without the extension, and
 * export relies on that to find the files behind the chosen families.
 */
#include "app/font_settings.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "app/system_settings.h"
#include "base/base64.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/registry_windows.h"
#include "base/text.h"

namespace tarvok {

using Json = nlohmann::json;

namespace {

// Folds ASCII letters only and ignores the locale. The bytes of a multi-byte UTF-8 character are
// 0x80 or above, so they pass through unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// The extension with its dot ("" when there is none), as written.
std::string_view extensionOf(std::string_view name) {
    // A dot before the last separator belongs to a folder: "C:\a.b\font" has no extension, while
    // "C:\a.b\font.ttf" gives ".ttf".
    const size_t slash = name.find_last_of("\\/");
    const size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return name.substr(dot);
}

// Cuts only the last extension, so "Foo.Bar.ttf" becomes "Foo.Bar" and a name without one stays
// whole.
std::string stemOf(std::string_view name) { return std::string(name.substr(0, name.size() - extensionOf(name).size())); }

// The page loads every custom font as a data URL: a font file is at most this large (the
// largest CJK collections are about half of it).
constexpr uint64_t kMaxFontFileBytes = uint64_t(64) << 20;
// A family is a CSS font-family list and a weight a CSS font weight: far below these.
constexpr size_t kMaxFamilyBytes = 1024;
constexpr size_t kMaxWeightBytes = 64;

// The first four bytes of TrueType, OpenType (CFF), TrueType collections, WOFF and WOFF2 files.
bool hasFontSignature(std::string_view bytes) {
    // Twelve bytes is the length of the header that starts a TrueType or OpenType file; anything
    // shorter can't be a font.
    if (bytes.size() < 12) return false;
    const std::string_view tag = bytes.substr(0, 4);
    // The explicit length 4 is needed because the first tag starts with a zero byte: built from
    // the bare literal, the view would be empty and never match.
    return tag == std::string_view("\0\1\0\0", 4) || tag == "OTTO" || tag == "true" || tag == "ttcf" ||
           tag == "wOFF" || tag == "wOF2";
}

// Reads a font file, refusing one that is too large (before reading it) or is no font.
Result<std::string> readFontFile(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA fa{};
    if (GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &fa)) {
        // Windows reports the size as two 32-bit halves; a high half of 1 with a low half of 0
        // means 4 GiB, which the low half alone would show as an empty file.
        const uint64_t size = (uint64_t(fa.nFileSizeHigh) << 32) | fa.nFileSizeLow;
        if (size > kMaxFontFileBytes) return fail("字体文件过大（上限 64 MB）");
    }  // else the read below says why the file can't be opened
    auto bytes = readFile(path);
    if (!bytes) return bytes;
    // Checked again on the bytes really read, since the file may have grown after its size was
    // queried or the query may have failed.
    if (bytes->size() > kMaxFontFileBytes) return fail("字体文件过大（上限 64 MB）");
    if (!hasFontSignature(*bytes)) return fail("不是有效的字体文件");
    return bytes;
}

// Checks one module's setting before it is stored.
Status checkFontSetting(const std::string& id, const std::string& family, const std::string& weight) {
    // At most 64 bytes of the id go into the message, so an overlong id from the page can't swell
    // it.
    if (!isFontModule(id)) return fail("未知的字体模块：" + id.substr(0, 64));
    // The limits count UTF-8 bytes, not characters: a Chinese character usually takes three, so a
    // family list of about 340 of them reaches this one.
    if (family.size() > kMaxFamilyBytes) return fail("字体名称过长（上限 1024 字节）");
    if (weight.size() > kMaxWeightBytes) return fail("字重过长（上限 64 字节）");
    return {};
}

// Checks a file name the page hands in and joins it to the fonts folder.
Result<std::string> fontFilePath(std::string_view file) {
    // The folder is looked up for each call, so one that appears or disappears while the program
    // runs is noticed. The name check has to come before the join, because a name with separators
    // or ".." would lead out of the folder.
    const std::string dir = fontsDir();
    if (dir.empty()) return fail("fonts 目录不存在");
    if (!isPlainFileName(file)) return fail("非法文件名");
    return joinPath(dir, file);
}

}  // namespace

// The JSON library finds this overload by argument type when it converts a module. The target is
// an ordered object, so the page gets the keys in the order written here.
void to_json(nlohmann::ordered_json& j, const FontModuleInfo& m) {
    j = {{"id", m.id}, {"name", m.name}, {"description", m.description}, {"defaultFont", m.defaultFont},
         {"defaultSize", m.defaultSize}};
}

void to_json(nlohmann::ordered_json& j, const FontInfo& f) { j = {{"family", f.family}, {"file", f.file}, {"custom", f.custom}}; }

// Built on the first call and then shared by reference for the rest of the run. The ids are also
// the keys of the stored map: after renaming one, setFontModule and import no longer accept
// entries under the old id.
const std::vector<FontModuleInfo>& fontModules() {
    static const std::vector<FontModuleInfo> table = {
        {"global", "全局界面", "标题栏、工具栏、按钮等通用 UI 文字",
         "\"Segoe UI Variable Text\", \"Segoe UI\", \"Microsoft YaHei\", system-ui, sans-serif", 13},
        {"filelist", "文件列表", "文件/文件夹条目的名称和详细信息", "", 13},
        {"sidebar", "侧边栏", "左侧导航面板（收藏夹、树形目录）", "", 13},
        {"tabbar", "标签栏", "顶部标签页标题文字", "", 12},
        {"toolbar", "工具栏", "地址栏、搜索栏、操作按钮", "", 13},
        {"ctxmenu", "右键菜单", "上下文菜单项文字", "", 13},
        {"statusbar", "状态栏", "底部状态栏（选中数、容量等）", "", 12},
        {"settings", "设置对话框", "设置窗口内的文字", "", 13},
        {"texteditor", "文本编辑器", "内置文本编辑器内容区", "Consolas, \"Courier New\", monospace", 14},
        {"markdown", "Markdown 查看器", "Markdown 渲染内容", "", 14},
        {"infopane", "信息面板", "右侧详情/预览面板", "", 13},
        {"monospace", "等宽/代码显示", "路径、哈希值、代码片段等宽文字", "Consolas, \"Courier New\", monospace", 12},
    };
    return table;
}

// The match is exact, including case: "global" is a module, "Global" isn't.
bool isFontModule(std::string_view id) {
    const auto& t = fontModules();
    return std::any_of(t.begin(), t.end(), [&](const FontModuleInfo& m) { return m.id == id; });
}

// A stored part that isn't an object is read as an empty one, so callers can iterate over the
// result without checking its kind.
Json fontSettings(SettingsStore& settings) {
    Json s = settings.read().fontSettings;
    return s.is_object() ? s : Json::object();
}

// Everything is checked before the update starts, so a refused setting leaves the stored document
// alone. The id is checked for a removal too.
Status setFontModule(SettingsStore& settings, const std::string& id, const Json& setting) {
    // The library's value() throws on anything but an object, hence the test in front of it. A
    // family that isn't a string ends up as an empty one.
    const Json family = setting.is_object() ? setting.value("family", Json("")) : Json("");
    const std::string fam = family.is_string() ? family.get<std::string>() : std::string();
    const Json weightIn = setting.is_object() ? setting.value("weight", Json("")) : Json("");
    if (auto ok = checkFontSetting(id, fam, weightIn.is_string() ? weightIn.get<std::string>() : std::string()); !ok)
        return ok;
    return settings.update([&](SystemSettings& s) {
        if (!s.fontSettings.is_object()) s.fontSettings = Json::object();
        // A setting that isn't an object has an empty family and leaves here, which is why the
        // value() calls below can rely on an object.
        if (trim(fam).empty()) {
            s.fontSettings.erase(id);
            return;
        }
        const Json size = setting.value("size", Json(0));
        const Json weight = setting.value("weight", Json(""));
        // The entry is replaced as a whole, so fields other than these three don't survive. A
        // fractional size is cut, 13.5 to 13, and a size that isn't a number becomes 0.
        s.fontSettings[id] = {{"family", fam},
                              {"size", size.is_number() ? size.get<int>() : 0},
                              {"weight", weight.is_string() ? weight.get<std::string>() : std::string()}};
    });
}

// Replaces the whole part in one update instead of merging: modules absent from the map lose their
// choice, and a value that isn't an object clears them all.
Status setAllFontSettings(SettingsStore& settings, const Json& map) {
    return settings.update([&](SystemSettings& s) { s.fontSettings = map.is_object() ? map : Json::object(); });
}

Status resetAllFontSettings(SettingsStore& settings) {
    return settings.update([](SystemSettings& s) { s.fontSettings = Json::object(); });
}

std::string fontsDirPath() { return joinPath(exeDir(), "fonts"); }

std::string fontsDir() {
    std::string d = fontsDirPath();
    return isDirectory(d) ? d : std::string();
}

// Used by the import of a font file; listing, reading and deleting go through fontsDir and so
// never create the folder.
Result<std::string> fontsDirCreate() {
    std::string d = fontsDirPath();
    if (auto s = createDirs(d); !s) return fail(s.error());
    return d;
}

// Takes a full path as well as a bare name, since dots in folder names don't count as an
// extension.
bool isFontFileName(std::string_view name) {
    const std::string ext = lower(extensionOf(name));
    return ext == ".ttf" || ext == ".otf" || ext == ".woff" || ext == ".woff2";
}

bool isPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The unsigned type matters: as signed chars, the bytes of a Chinese name would be negative,
    // fall below 0x20 and be refused. The colon is barred because it marks a drive or an alternate
    // data stream on Windows.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '\\' || c == '/' || c == ':') return false;
    return true;
}

// A missing fonts folder is no error but an empty list; a folder that exists and can't be opened
// is one.
Result<std::vector<FontInfo>> listCustomFonts() {
    std::vector<FontInfo> out;
    const std::string dir = fontsDir();
    if (dir.empty()) return out;
    std::error_code ec;
    std::filesystem::directory_iterator it(std::filesystem::path(toWide(dir)), ec), end;
    if (ec) return fail("无法读取 fonts 目录: " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) return fail("无法读取 fonts 目录: " + ec.message());
        // A folder isn't listed even when its name ends like a font file.
        if (it->is_directory(ec)) continue;
        const std::string name = toUtf8(it->path().filename().wstring());
        if (!isFontFileName(name)) continue;
        // "Foo.ttf" is offered as family "Foo". "Foo.ttf" and "Foo.woff2" make two entries with
        // the same family.
        out.push_back({stemOf(name), name, true});
    }
    // A directory gives its entries in no guaranteed order, so they are sorted by family without
    // regard to ASCII case; entries that compare equal keep the order they were found in.
    std::stable_sort(out.begin(), out.end(),
                     [](const FontInfo& a, const FontInfo& b) { return lower(a.family) < lower(b.family); });
    return out;
}

// Copies a font into the fonts folder and returns the file name it got there, which can differ
// from the original. The extension and content are checked before the folder is created, so a
// refused file doesn't leave a new empty folder behind.
Result<std::string> importFontFile(std::string_view pathIn) {
    const std::string path = trim(pathIn);
    if (path.empty()) return fail("字体文件路径为空");
    const std::string ext = lower(extensionOf(path));
    if (!isFontFileName(path)) return fail("不支持的字体格式: " + ext + "（仅支持 ttf/otf/woff/woff2）");
    auto bytes = readFontFile(path);
    if (!bytes) return fail(Error::wrap("无法打开字体文件: " + bytes.error().message(), bytes.error()));
    auto dir = fontsDirCreate();
    if (!dir) return fail(dir.error());
    const std::string base = baseName(path);
    std::string target = base;
    // Looks for a free name instead of replacing a font: if "Foo.TTF" is taken, "Foo_2.ttf" is
    // tried next, with the extension in lower case, then "Foo_3.ttf" and so on. After
    // "Foo_999.ttf" the import gives up.
    for (int n = 2; pathExists(joinPath(*dir, target)); ++n) {
        if (n > 999) return fail("无法写入字体目录: 同名字体文件过多");
        target = stemOf(base) + "_" + std::to_string(n) + ext;
    }
    if (auto s = writeFileAtomic(joinPath(*dir, target), *bytes); !s)
        return fail(Error::wrap("无法写入字体目录: " + s.error().message(), s.error()));
    return target;
}

// Removes the file only. Modules whose stored family names this font keep their entry.
Status deleteCustomFont(std::string_view file) {
    auto path = fontFilePath(file);
    if (!path) return fail(path.error());
    if (!DeleteFileW(toWide(*path).c_str())) return fail(lastError("删除字体文件失败"));
    // Windows can report success while another program still has the file open and remove it only
    // once that handle closes, so the path is looked at again.
    if (pathExists(*path)) return fail("删除字体文件失败: 文件仍然存在");
    return {};
}

Result<std::string> customFontDataURL(std::string_view file) {
    auto path = fontFilePath(file);
    if (!path) return fail(path.error());
    // The size and signature are checked here too, because a file may have been put into the
    // folder without going through the import.
    auto bytes = readFontFile(*path);
    if (!bytes) return fail(bytes.error());
    const std::string ext = lower(extensionOf(file));
    // The type follows the extension of the name, not the signature in the bytes; whatever isn't
    // otf, woff or woff2 counts as TrueType.
    const char* mime = ext == ".otf" ? "font/otf" : ext == ".woff" ? "font/woff" : ext == ".woff2" ? "font/woff2" : "font/ttf";
    // Base64 makes four characters of three bytes, so a font of the full 64 MB becomes a string of
    // about 85 MB.
    return std::string("data:") + mime + ";base64," + encodeBase64(*bytes);
}

Result<std::string> exportFontSettings(SettingsStore& settings) {
    const Json modules = fontSettings(settings);
    // A set, so a font chosen for several modules is named once and the list comes out sorted.
    std::set<std::string> files;
    if (!fontsDir().empty()) {
        auto custom = listCustomFonts();
        // If the folder can't be listed, the export still succeeds, just with no custom fonts
        // named.
        if (custom) {
            std::map<std::string, std::string> byStem;
            // emplace keeps the first file of a family: of "Foo.ttf" and "Foo.woff2", the one
            // earlier in the sorted list is named.
            for (const auto& f : *custom) byStem.emplace(f.family, f.file);
            for (const auto& [id, m] : modules.items()) {
                if (!m.is_object()) continue;
                const Json fam = m.value("family", Json(""));
                if (!fam.is_string()) continue;
                // The stored family must equal the stem exactly: "Foo" finds Foo.ttf, while the
                // list "Foo, serif" finds nothing.
                if (auto it = byStem.find(fam.get<std::string>()); it != byStem.end()) files.insert(it->second);
            }
        }
    }
    nlohmann::ordered_json doc;
    doc["version"] = 1;
    doc["modules"] = modules;
    doc["customFonts"] = Json(std::vector<std::string>(files.begin(), files.end()));
    // dump throws when a string isn't valid UTF-8; the catch turns that into an ordinary error.
    try {
        return doc.dump(2);
    } catch (const std::exception& e) {
        return fail(std::string("导出字体设置失败: ") + e.what());
    }
}

// Builds a checked copy of the modules first and stores it in a single step at the end, so a
// refused document changes nothing. The names under "customFonts" aren't read: font files have to
// be imported separately.
Status importFontSettings(SettingsStore& settings, std::string_view textIn) {
    const std::string text = trim(textIn);
    if (text.empty()) return fail("导入内容为空");
    Json doc;
    try {
        doc = Json::parse(text);
        // Thrown into the catch just below, so a document that is valid JSON but no object is
        // reported the same way as a syntax error.
        if (!doc.is_object()) throw std::runtime_error("不是对象");
    } catch (const std::exception& e) {
        return fail(std::string("JSON 解析失败: ") + e.what());
    }
    // A missing version reads as 0 and is refused, as is one that isn't a number; any number above
    // 0 is accepted.
    const Json version = doc.value("version", Json(0));
    if (!version.is_number() || version.get<double>() <= 0) return fail("不支持的导出版本");
    Json kept = Json::object();
    if (auto it = doc.find("modules"); it != doc.end() && it->is_object()) {
        for (const auto& [id, m] : it->items()) {
            // Entries for unknown modules are skipped rather than refused, so a document with
            // other modules still brings over the ones known here.
            if (!isFontModule(id) || !m.is_object()) continue;
            const Json fam = m.value("family", Json(""));
            const Json size = m.value("size", Json(0));
            const Json weight = m.value("weight", Json(""));
            // One overlong family or weight refuses the whole import, not just its entry.
            if (auto ok = checkFontSetting(id, fam.is_string() ? fam.get<std::string>() : std::string(),
                                           weight.is_string() ? weight.get<std::string>() : std::string());
                !ok)
                return ok;
            // Built from the three known fields, so extra keys in the document aren't stored. Only
            // a whole-number size is kept, anything else becomes 0.
            kept[id] = {{"family", fam.is_string() ? fam.get<std::string>() : std::string()},
                        {"size", size.is_number_integer() ? size.get<int>() : 0},
                        {"weight", weight.is_string() ? weight.get<std::string>() : std::string()}};
        }
    }
    // Replaces the stored map: modules the document doesn't mention lose their choice, and a
    // document without a "modules" object clears all of them.
    return setAllFontSettings(settings, kept);
}

// Cuts at the last " (", so "Foo (Bar) (TrueType)" gives "Foo (Bar)". Style words stay: "Arial
// Bold (TrueType)" gives "Arial Bold". Without a parenthesis the whole name is used.
std::string fontFamilyOfValueName(std::string_view name) {
    const size_t paren = name.rfind(" (");
    if (paren == std::string_view::npos || paren == 0) return trim(name);
    return trim(name.substr(0, paren));
}

std::vector<FontInfo> listSystemFonts() {
    std::vector<FontInfo> out;
    std::set<std::string> seen;
    // The machine's fonts are read before the user's, and a name found in both is listed once.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        UniqueHKey key = regOpen(root, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", KEY_READ);
        for (const auto& name : regValueNames(key.get())) {
            std::string family = fontFamilyOfValueName(toUtf8(name));
            // insert reports true only for a name not seen before. The comparison is exact, so two
            // spellings that differ in case are both listed.
            if (!family.empty() && seen.insert(family).second) out.push_back({family, "", false});
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const FontInfo& a, const FontInfo& b) { return lower(a.family) < lower(b.family); });
    return out;
}

}  // namespace tarvok
