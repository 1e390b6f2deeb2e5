/*
 * Lists the context-menu items that shell extensions offer for a path and names the handler behind
 * each, in two ways. The first builds the shell's merged menu, walks it into ComMenuItem trees and
 * lets attributeFlatMenuItems find owners by comparing labels and verbs with names gathered from
 * the registry. The second creates each registered handler by itself and queries it alone, so its
 * owner is known from the start. Both share enumMenuItemsRecursive and call the menu methods
 * through guardedCall by slot number. The walk must be given the same first command id as
 * QueryContextMenu.
 */
#include "menus/comattrib_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>

#include "base/cmdline_windows.h"
#include "base/diag_windows.h"
#include "base/guarded_call.h"
#include "base/handles.h"
#include "base/registry_windows.h"
#include "base/text.h"
#include "menus/comhandler_icon_windows.h"
#include "menus/guidinfo_windows.h"
#include "menus/menu_labels.h"
#include "shell/icon_image.h"
#include "shell/shell_windows.h"

namespace tarvok {
namespace {

// Method slots of the interfaces called through the guard.
constexpr size_t kQueryInterface = 0;
// Slots count from the start of the method table, where IUnknown takes 0 to 2, so an interface's
// own methods begin at 3. IContextMenu places QueryContextMenu, InvokeCommand and GetCommandString
// at 3, 4 and 5; IContextMenu2 and IContextMenu3 append one method each, at 6 and 7.
constexpr size_t kQueryContextMenu = 3;
constexpr size_t kGetCommandString = 5;
constexpr size_t kHandleMenuMsg = 6;
constexpr size_t kHandleMenuMsg2 = 7;
constexpr size_t kShellExtInitialize = 3;
constexpr size_t kShellFolderGetUIObjectOf = 10;
// The highest command id offered to QueryContextMenu; the lowest is 0 for the merged menu and 1
// for a single handler.
constexpr uint32_t kLastId = 0x7fff;

// The system's own items: such an item without icon that no handler claims is dropped, and its
// verb never leads to a handler.
const std::vector<std::string>& builtinShellVerbs() {
    static const std::vector<std::string> verbs = {
        "open", "openas", "openwith", "edit", "print", "printto", "runas", "copy", "paste", "cut", "delete",
        "rename", "undo", "extract", "extractall", "copyaspath", "properties", "sendto", "startpin",
        "pintohomefile", "pintohome", "pintostartscreen", "removeproperties", "syncheader", "windows.modernshare",
        "launchworkfolderscontrol", "offlinefileslaunchsynccenter", "restorepreviousversions", "share", "new",
        "newfolder", "mapnetworkdrive", "addtofavorites",
        // The system's own "create shortcut" and "explore" commands, which some shells label
        // differently from the file browser's own item labels.
        "link", "explore"};
    return verbs;
}

// The comparison is exact, so the verb must already have passed through normalizeMenuLabel, as it
// has in both callers.
bool isBuiltinVerb(const std::string& normalized) {
    const auto& v = builtinShellVerbs();
    return std::find(v.begin(), v.end(), normalized) != v.end();
}

// Words a shortened candidate name must not equal.
const std::vector<std::string>& genericVerbNames() {
    // matchOwner looks for a name anywhere inside a label, so a handler left with a name such as
    // "copy" would claim ordinary commands.
    static const std::vector<std::string> names = {"openwith", "open",   "print",    "edit",  "runas", "share",
                                                   "sharing",  "sendto", "copyaspath", "properties", "delete",
                                                   "rename",   "cut",    "copy",     "paste", "pin",   "recycle",
                                                   "filetype"};
    return names;
}

// Removed from a candidate name in this order (longer words first).
const std::vector<std::string>& attributionNoiseWords() {
    // The order matters: with "extension" ahead of "extensions", a stray "s" would stay behind in
    // the name.
    static const std::vector<std::string> words = {"shellextension", "extensions", "extension", "shell",
                                                   "contextmenu",    "context",    "handler",   "class",
                                                   "menu",           "文件类型",   "右键菜单",  "右键",
                                                   "菜单",           "扩展",       "处理程序",  "的"};
    return words;
}

// Built-in extra names by class-id key.
std::vector<std::string> extraHandlerNames(const std::string& key) {
    if (key == "6d85624f-305a-491d-8848-c1927aa0d790") return {"同步至其它设备"};
    return {};
}

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string upperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// Class-id key: lower case, no braces, no blanks; "" when the text is no class id.
std::string clsidKeyOf(const std::string& clsid) {
    // Blanks around the text and one pair of braces are optional; what remains must be exactly 36
    // characters long.
    std::string s = trim(clsid);
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}') s = s.substr(1, s.size() - 2);
    if (s.size() != 36) return "";
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // The groups have 8, 4, 4, 4 and 12 digits, which puts the dashes at indexes 8, 13, 18 and
        // 23.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return "";
    }
    return lowerAscii(s);
}

std::string bracedUpper(const std::string& clsid) {
    const std::string key = clsidKeyOf(clsid);
    return key.empty() ? "" : "{" + upperAscii(key) + "}";
}

// Leaves `out` unchanged when the text is no class id, so callers have to look at the result.
bool parseClsid(const std::string& text, CLSID& out) {
    const std::string key = clsidKeyOf(text);
    const auto id = key.empty() ? std::nullopt : parseGUIDString(key);
    if (id) out = *id;
    return id.has_value();
}

std::string fileNameOf(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string parentOf(const std::string& path) {
    // Trailing separators are dropped, but not from a text of three characters, so "C:\" stays
    // whole. "C:\docs\" becomes "C:\docs" and gives "C:\".
    std::string p = path;
    while (p.size() > 3 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
    const size_t cut = p.find_last_of("\\/");
    if (cut == std::string::npos) return "";
    std::string parent = p.substr(0, cut);
    // "C:" alone would mean the current folder of that drive, so the root gets its backslash back.
    if (parent.size() == 2 && parent[1] == ':') parent += '\\';
    return parent;
}

size_t utf8Length(const std::string& s) {
    size_t n = 0;
    // Continuation bytes have the form 10xxxxxx and are not counted, so "菜单" has length 2 although
    // it takes 6 bytes.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string replaceAll(std::string text, const std::string& word) {
    if (word.empty()) return text;
    // The search starts over after each removal, so a word formed by the joined remains goes too:
    // "memenunu" becomes "menu" and then empty.
    for (size_t at; (at = text.find(word)) != std::string::npos;) text.erase(at, word.size());
    return text;
}

// The guarded QueryInterface of a foreign object; null when it has no such interface.
void* queryInterface(void* obj, const IID& iid) {
    // A success hands over one reference, which the callers here put into a ShellPtr to release
    // it.
    if (!obj) return nullptr;
    void* out = nullptr;
    const uint32_t hr = guardedCall(comSlot(obj, kQueryInterface), obj, &iid, &out);
    if (hr != S_OK) return nullptr;
    return out;
}

// The handler's CLSID from its subkey: the default value, else a subkey name that is a class id.
std::string handlerClsidOf(HKEY handlers, const std::wstring& name) {
    auto sub = regOpen(handlers, name, KEY_QUERY_VALUE);
    // The default value is taken even when it is no class id. Such an entry yields nothing later,
    // because parseClsid refuses it and comHandlerMatchNames returns no names for it.
    std::string clsid = trim(regStringOr(sub.get(), nullptr));
    if (clsid.empty() && !clsidKeyOf(toUtf8(name)).empty()) clsid = toUtf8(name);
    return clsid;
}

struct MatchPair {
    std::string clsid;
    std::string name;
};

// The owner of a text: the class id of the longest candidate name inside its comparison form,
// the earliest pair among equals.
std::string matchOwner(const std::vector<MatchPair>& table, const std::string& text) {
    const std::string norm = normalizeMenuLabel(text);
    if (norm.empty()) return "";
    // With the names "zip" and "photozip", the text "addtophotozip" goes to the owner of
    // "photozip". Only a strictly longer name displaces the current best, so the table's order
    // decides between equals.
    const MatchPair* best = nullptr;
    for (const auto& p : table)
        if (norm.find(p.name) != std::string::npos && (!best || p.name.size() > best->name.size())) best = &p;
    return best ? best->clsid : "";
}

// The handler dictionary's display text of a class id.
std::string dictionaryTextOf(const std::string& key) { return guidInfoText(key); }

constexpr const wchar_t* kClsidRoots[] = {L"Software\\Classes\\CLSID", L"Software\\Classes\\WOW6432Node\\CLSID",
                                          L"Software\\WOW6432Node\\Classes\\CLSID"};

// Turns one item of the merged menu into a SysMenuItem, or drops it. It holds a reference to the
// owner table, which must outlive it.
struct SysMenuItemConverter {
    const std::vector<MatchPair>& table;

    std::optional<SysMenuItem> convert(const ComMenuItem& item, const std::string& ownOwner,
                                       const std::string& inherited) const {
        // A label the file browser shows as its own is dropped before owners are considered,
        // together with its children.
        if (flatMenuLabelOwned(item)) return std::nullopt;
        std::string owner = ownOwner.empty() ? matchOwner(table, item.label) : ownOwner;
        const std::string verb = normalizeMenuLabel(item.verb);
        // An item goes only when all four signs fail: no owner, no icon, a verb present, and that
        // verb built in. An unowned, iconless "copy" is dropped, while the same item without a
        // verb is kept.
        const bool keep = !owner.empty() || !item.icon.empty() || item.verb.empty() || !isBuiltinVerb(verb);
        if (!keep) return std::nullopt;
        // The parent's owner is filled in only after the decision above. A built-in command
        // without an icon is therefore dropped even below an owned parent, unless its own label
        // names a handler.
        if (owner.empty()) owner = inherited;
        SysMenuItem out;
        out.label = item.label;
        out.kind = kSysItemExtension;
        out.clsid = owner;
        out.cmdId = item.cmdId;
        if (!item.icon.empty())
            out.icon = comHandlerIcon(owner, item.icon);
        else if (!owner.empty())
            out.icon = comHandlerIcon(owner, "");
        out.flat = true;
        for (const auto& child : item.children) {
            if (child.label.empty()) continue;
            // Children are matched by their own labels first; the owner settled for this item is
            // only their fallback.
            if (auto c = convert(child, "", out.clsid)) out.children.push_back(std::move(*c));
        }
        return out;
    }
};

// A converted item of one handler's own menu, its children alike.
SysMenuItem handlerItem(const ComMenuItem& item, const std::string& clsid, const std::string& handlerIcon) {
    // No matching or dropping by verb is needed here, since the item came from a menu that this
    // one handler filled. An item without its own icon shows the handler's.
    SysMenuItem out;
    out.label = item.label;
    out.kind = kSysItemExtension;
    out.clsid = clsid;
    out.cmdId = item.cmdId;
    out.icon = item.icon.empty() ? handlerIcon : comHandlerIcon(clsid, item.icon);
    out.flat = false;
    for (const auto& child : item.children)
        if (!child.label.empty()) out.children.push_back(handlerItem(child, clsid, handlerIcon));
    return out;
}

// The length of an item identifier list (with its 2-byte terminator), the size of its last
// segment and that segment's offset; 0s for a malformed list.
struct PidlMeasure {
    size_t total = 0, lastCb = 0, itemOff = 0;
};
// Each segment begins with a 2-byte little-endian size that includes those two bytes, and a size
// of 0 ends the list. Segments of 20 and 30 bytes give total 52, lastCb 30 and itemOff 20. An
// empty list gives total 2 and zeros for the other two.
PidlMeasure measurePidl(const ITEMIDLIST* pidl) {
    PidlMeasure m;
    const auto* p = reinterpret_cast<const uint8_t*>(pidl);
    size_t off = 0, last = 0;
    for (;;) {
        // The walk gives up beyond 4096 bytes, so a list without a terminator cannot lead it on
        // without end.
        if (off + 2 > 4096) return {};
        const uint16_t cb = uint16_t(p[off] | (p[off + 1] << 8));
        if (cb == 0) break;
        // A size of 1 cannot even cover its own size field.
        if (cb < 2) return {};
        last = cb;
        off += cb;
    }
    m.total = off + 2;
    m.lastCb = last;
    m.itemOff = m.total - 2 - last;
    return m;
}

bool isExistingFolder(const std::string& path) {
    const DWORD a = GetFileAttributesW(toWide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool flatMenuLabelOwned(const ComMenuItem& item) { return isExplorerOwnItemLabel(normalizeMenuLabel(item.label)); }

// The general classes come first and repeated names keep their first place. The order counts,
// since attributeFlatMenuItems builds its table in it and matchOwner prefers earlier pairs among
// names of equal length.
std::vector<std::string> comAttrSupersetClasses(const std::vector<std::string>& classes) {
    std::vector<std::string> all = {"*", "AllFilesystemObjects", "Folder", "Directory", "Directory\\Background"};
    all.insert(all.end(), classes.begin(), classes.end());
    std::vector<std::string> out;
    for (const auto& c : all) {
        std::string t = trim(c);
        if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) continue;
        out.push_back(std::move(t));
    }
    return out;
}

std::vector<ComHandlerEntry> comHandlersOfClass(const std::string& cls) {
    std::vector<ComHandlerEntry> out;
    const std::wstring path = L"Software\\Classes\\" + toWide(cls) + L"\\shellex\\ContextMenuHandlers";
    // The user's hive is read first, so when both hives register the same class id text, the
    // user's key name is the one kept.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        auto handlers = regOpen(root, path, KEY_READ);
        if (!handlers) continue;
        for (const auto& name : regSubKeyNames(handlers.get())) {
            const std::string clsid = handlerClsidOf(handlers.get(), name);
            if (clsid.empty()) continue;
            if (std::any_of(out.begin(), out.end(), [&](const ComHandlerEntry& e) { return e.clsid == clsid; })) continue;
            out.push_back({clsid, toUtf8(name)});
        }
    }
    return out;
}

std::string comClsidDefaultName(const std::string& clsid) {
    const std::string braced = bracedUpper(clsid);
    if (braced.empty()) return "";
    // Both hives are tried under one root before the next root, and the first usable name ends the
    // search.
    for (const wchar_t* root : kClsidRoots) {
        for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            auto key = regOpen(hive, std::wstring(root) + L"\\" + toWide(braced), KEY_QUERY_VALUE);
            if (!key) continue;
            const std::string v = trim(regStringOr(key.get(), nullptr));
            if (!v.empty() && v.front() != '@') return v;  // an indirect resource text is no name
        }
    }
    return "";
}

std::string comApprovedFriendlyName(const std::string& clsid) {
    const std::string braced = bracedUpper(clsid);
    if (braced.empty()) return "";
    const std::wstring approved = L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
    const std::wstring name = toWide(braced);
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        // The default registry view is tried before the explicit 64-bit and 32-bit ones, because a
        // handler may be listed in only one of them.
        for (REGSAM view : {REGSAM(0), REGSAM(KEY_WOW64_64KEY), REGSAM(KEY_WOW64_32KEY)}) {
            auto key = regOpen(hive, approved, KEY_QUERY_VALUE | view);
            const std::string v = trim(regStringOr(key.get(), name.c_str()));
            if (!v.empty()) return v;
        }
    }
    return "";
}

// Gathers names from the dictionary, the class registration, the approved list and the built-in
// extras, then offers each in its normalised form and, where it is still distinctive, in a
// shortened one. Text that is no class id gives an empty list.
std::vector<std::string> comHandlerMatchNames(const std::string& clsid) {
    const std::string key = clsidKeyOf(clsid);
    if (key.empty()) return {};
    std::vector<std::string> raw;
    for (std::string n : {dictionaryTextOf(key), comClsidDefaultName(clsid), comApprovedFriendlyName(clsid)})
        if (!n.empty()) raw.push_back(std::move(n));
    for (auto& n : extraHandlerNames(key)) raw.push_back(std::move(n));

    std::vector<std::string> list;
    auto listed = [&](const std::string& s) { return std::find(list.begin(), list.end(), s) != list.end(); };
    const auto& generic = genericVerbNames();
    for (const auto& r : raw) {
        const std::string norm = normalizeMenuLabel(r);
        if (norm.empty()) continue;
        if (!listed(norm)) list.push_back(norm);
        std::string shortened = norm;
        for (const auto& w : attributionNoiseWords()) shortened = replaceAll(shortened, w);
        // "photozipshellextension" also yields "photozip". "abcmenu" shrinks to "abc", which is
        // too short at 3 characters, and "openwithcontextmenu" shrinks to a generic word; both
        // then keep only their full form.
        if (std::find(generic.begin(), generic.end(), shortened) == generic.end() && utf8Length(shortened) > 3 &&
            !listed(shortened))
            list.push_back(shortened);
    }
    return list;
}

// Tries three sources in turn: the text at the position, the text under the command id, and the
// handler's help text. A blank answer moves on to the next source, and "" means that none had a
// label.
std::string comMenuLabelAt(void* handler, HMENU menu, int position, uint32_t id, uint32_t first) {
    wchar_t buf[512] = {};
    if (GetMenuStringW(menu, UINT(position), buf, 512, MF_BYPOSITION) > 0) {
        std::string t = trim(toUtf8(buf));
        if (!t.empty()) return t;
    }
    buf[0] = 0;
    if (GetMenuStringW(menu, id != 0 ? id : UINT(position + 1), buf, 512, MF_BYCOMMAND) > 0) {
        std::string t = trim(toUtf8(buf));
        if (!t.empty()) return t;
    }
    if (id != 0 && handler) {
        char help[512] = {};
        // Handlers number their commands from 0, so the start of the id range is taken off: id 5
        // in a range starting at 1 is command 4.
        const uintptr_t offset = uintptr_t(id - first);
        const uint32_t hr =
            guardedCall(comSlot(handler, kGetCommandString), handler, offset, uintptr_t(GCS_HELPTEXTA), uintptr_t(0), help,
                        uintptr_t(sizeof(help)));
        if (hr == S_OK) {
            // The length is bounded by the buffer, since the foreign handler may not have
            // terminated its text.
            const size_t n = strnlen(help, sizeof(help));
            if (n > 0) {
                // GCS_HELPTEXTA answers in the system's ANSI code page. The first call only
                // measures, the second converts.
                const int wn = MultiByteToWideChar(CP_ACP, 0, help, int(n), nullptr, 0);
                std::wstring w(size_t(wn > 0 ? wn : 0), L'\0');
                if (wn > 0) MultiByteToWideChar(CP_ACP, 0, help, int(n), w.data(), wn);
                std::string t = trim(toUtf8(w));
                if (!t.empty()) return t;
            }
        }
    }
    return "";
}

std::string comMenuItemIconAt(HMENU, int, HBITMAP bitmap) {
    // Null and the small predefined HBMMENU_ values are codes rather than real bitmap handles, so
    // they give no icon.
    if (reinterpret_cast<uintptr_t>(bitmap) <= 15) return "";
    auto pixels = bitmapToNRGBA(bitmap);
    if (!pixels) return "";
    return nrgbaToPNGBase64(normalizeIconCanvas(pixels));
}

std::string comMenuVerbAt(void* handler, uint32_t id, uint32_t first) {
    if (id == 0 || !handler) return "";
    wchar_t verb[512] = {};
    const uint32_t hr = guardedCall(comSlot(handler, kGetCommandString), handler, uintptr_t(id - first),
                                    uintptr_t(GCS_VERBW), uintptr_t(0), verb, uintptr_t(512));
    if (hr != S_OK) return "";
    // The last place is forced to zero, so the conversion below stops inside the buffer whatever
    // the handler wrote.
    verb[511] = 0;
    return trim(toUtf8(verb));
}

// Some handlers fill a submenu only when it is about to open, so they are sent the
// WM_INITMENUPOPUP message that an opening menu would cause. The result tells whether a handler
// accepted it, not whether items appeared.
bool comFillLazySubMenu(void* handler, HMENU submenu, int position) {
    if (!handler) return false;
    const WPARAM wp = reinterpret_cast<WPARAM>(submenu);
    // The low word carries the submenu's position; the high word stays 0, which marks a menu other
    // than the window menu.
    const LPARAM lp = LPARAM(position & 0xFFFF);
    // IContextMenu3 is preferred, and its answer is final: IContextMenu2 is asked only when the
    // newer interface is absent.
    if (const ShellPtr<void> cm3(queryInterface(handler, IID_IContextMenu3)); cm3) {
        LRESULT result = 0;
        return guardedCall(comSlot(cm3.get(), kHandleMenuMsg2), cm3.get(), uintptr_t(WM_INITMENUPOPUP), wp, lp, &result) ==
               S_OK;
    }
    if (const ShellPtr<void> cm2(queryInterface(handler, IID_IContextMenu2)); cm2)
        return guardedCall(comSlot(cm2.get(), kHandleMenuMsg), cm2.get(), uintptr_t(WM_INITMENUPOPUP), wp, lp) == S_OK;
    return false;
}

std::vector<ComMenuItem> enumMenuItemsRecursive(void* handler, HMENU menu, int depth, uint32_t first) {
    std::vector<ComMenuItem> out;
    // Depths 0 to 3 are walked, so at most four levels of menus are listed and a deeper nesting
    // ends here.
    if (depth > 3 || !menu) return out;
    const int count = GetMenuItemCount(menu);
    for (int pos = 0; pos < count; ++pos) {
        MENUITEMINFOW mi = {};
        mi.cbSize = 80;  // the system layout of MENUITEMINFOW on x64
        mi.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_FTYPE | MIIM_BITMAP;
        if (!GetMenuItemInfoW(menu, UINT(pos), TRUE, &mi)) continue;
        if (mi.fType & MFT_SEPARATOR) continue;
        std::vector<ComMenuItem> children;
        if (mi.hSubMenu) {
            children = enumMenuItemsRecursive(handler, mi.hSubMenu, depth + 1, first);
            // Only a submenu that came out empty is asked to fill itself, and it is then walked
            // once more.
            if (children.empty() && comFillLazySubMenu(handler, mi.hSubMenu, pos)) {
                children = enumMenuItemsRecursive(handler, mi.hSubMenu, depth + 1, first);
                cmdDiag(fmt::sprintf("  [ctx] lazy submenu filled pos=%d items=%d", pos, int(children.size())));
            }
        }
        std::string label = comMenuLabelAt(handler, menu, pos, mi.wID, first);
        // An unlabelled item survives this only through its children; one with neither is of no
        // use to the callers.
        if (label.empty() && children.empty()) continue;
        ComMenuItem item;
        item.label = std::move(label);
        item.icon = comMenuItemIconAt(menu, pos, mi.hbmpItem);
        // The verb is asked for only when there is no icon, as an icon alone already keeps an item
        // in SysMenuItemConverter. attributeFlatMenuItems therefore matches items with icons by
        // label alone.
        if (item.icon.empty()) item.verb = comMenuVerbAt(handler, mi.wID, first);
        item.cmdId = mi.wID;
        item.children = std::move(children);
        out.push_back(std::move(item));
    }
    return out;
}

// The caller owns the returned list and frees it with CoTaskMemFree; null stands for an empty path
// or a failure at either step.
ITEMIDLIST* shellIDListFromObject(const std::string& path) {
    const std::string p = trim(path);
    if (p.empty()) return nullptr;
    auto created = createShellItem(p, IID_IShellItem);
    if (!created) return nullptr;
    const auto item = ComPtr<IUnknown>::attach(static_cast<IUnknown*>(*created));
    PIDLIST_ABSOLUTE list = nullptr;
    const HRESULT hr = SHGetIDListFromObject(item.get(), &list);
    if (hr != S_OK) {
        if (list) CoTaskMemFree(list);
        return nullptr;
    }
    return list;
}

// Gives the IContextMenu of the item from its parent folder, or null. The caller receives the
// reference and has to release it, as enumFlatComMenuItems does through its ShellPtr.
void* probeSystemContextMenu(const std::string& path) {
    ITEMIDLIST* item = shellIDListFromObject(path);
    if (!item) return nullptr;
    PCUITEMID_CHILD child = nullptr;
    void* menu = nullptr;
    {
        ShellPtr<IShellFolder> parent;
        // `child` points into the list `item` and is not a copy, so the list may be freed only
        // after GetUIObjectOf has used it.
        if (SHBindToParent(item, IID_IShellFolder, parent.put(), &child) == S_OK && parent) {
            const uint32_t hr = guardedCall(comSlot(parent.get(), kShellFolderGetUIObjectOf), parent.get(), uintptr_t(0),
                                            uintptr_t(1), &child, &IID_IContextMenu, uintptr_t(0), &menu);
            if (hr != S_OK) menu = nullptr;
        }
    }
    CoTaskMemFree(item);
    return menu;
}

std::vector<ComMenuItem> enumFlatComMenuItems(const std::string& path) {
    const ShellApartment apartment;
    const std::string name = fileNameOf(path);
    UniqueMenu menu;  // destroyed after the handler is released
    const ShellPtr<void> cm(probeSystemContextMenu(path));
    if (!cm) {
        cmdDiag(fmt::sprintf("  [ctx] flat 枚举失败 path=%s err=%s", name, "系统菜单不可用"));
        return {};
    }
    menu.reset(CreatePopupMenu());
    if (!menu.get()) {
        cmdDiag("  [ctx] flat CreatePopupMenu 失败 path=" + name);
        return {};
    }
    const uint32_t hr = guardedCall(comSlot(cm.get(), kQueryContextMenu), cm.get(), menu.get(), uintptr_t(0), uintptr_t(0),
                                    uintptr_t(kLastId), uintptr_t(CMF_NORMAL));
    // Only a guarded fault ends the attempt here. With other results the item count decides, so a
    // menu that was filled despite an odd code is still used.
    if (hr == kGuardedFault) {
        cmdDiag(fmt::sprintf("  [ctx] flat QCM 异常 path=%s hr=0x%08X", name, kGuardedFault));
        return {};
    }
    const int count = GetMenuItemCount(menu.get());
    if (count <= 0) {
        cmdDiag(fmt::sprintf("  [ctx] flat QCM 后 0 项 path=%s hr=0x%08X", name, hr));
        return {};
    }
    // The ids were given out from 0, so 0 is passed on as the first id and an id equals the
    // handler's own command number.
    auto items = enumMenuItemsRecursive(cm.get(), menu.get(), 0, 0);
    cmdDiag(fmt::sprintf("  [ctx] flat ok path=%s hr=0x%08X count=%d items=%d", name, hr, count, int(items.size())));
    return items;
}

std::vector<SysMenuItem> attributeFlatMenuItems(const std::vector<ComMenuItem>& items, const std::string& path,
                                                const std::vector<std::string>& classes) {
    (void)path;
    std::vector<MatchPair> table;
    std::vector<std::string> seen;
    for (const auto& cls : comAttrSupersetClasses(classes)) {
        for (const auto& h : comHandlersOfClass(cls)) {
            // A handler registered for several classes enters the table once, at the place of the
            // first class that lists it.
            if (std::find(seen.begin(), seen.end(), h.clsid) != seen.end()) continue;
            seen.push_back(h.clsid);
            for (const auto& n : comHandlerMatchNames(h.clsid)) {
                if (n.empty()) continue;
                if (std::any_of(table.begin(), table.end(),
                                [&](const MatchPair& p) { return p.clsid == h.clsid && p.name == n; }))
                    continue;
                table.push_back({h.clsid, n});
            }
        }
    }
    SysMenuItemConverter conv{table};
    std::vector<SysMenuItem> out;
    for (const auto& item : items) {
        if (item.label.empty()) continue;
        std::string owner = matchOwner(table, item.label);
        if (owner.empty()) {
            const std::string verb = normalizeMenuLabel(item.verb);
            // The verb serves as a second clue only when the label named no owner. Built-in verbs
            // are left out, since they could match a handler's name by accident.
            if (!verb.empty() && !isBuiltinVerb(verb)) owner = matchOwner(table, item.verb);
        }
        if (auto c = conv.convert(item, owner, "")) out.push_back(std::move(*c));
    }
    return out;
}

// Prepares a handler for a path as the shell would: a folder is passed as the folder itself
// without a data object, a file as its parent folder plus a data object for the file. Where a part
// cannot be obtained, the handler is still initialised with what there is. A handler without
// IShellExtInit is left as it is.
void initComHandler(void* handler, const std::string& path) {
    const ShellPtr<void> init(queryInterface(handler, IID_IShellExtInit));
    if (!init) return;
    const bool dir = isExistingFolder(path);
    ITEMIDLIST* item = shellIDListFromObject(path);
    const std::string text = fmt::sprintf("itemPidl=0x%x dir=%s", reinterpret_cast<uintptr_t>(item), dir ? "true" : "false");
    ITEMIDLIST* parent = nullptr;
    auto initialize = [&](const ITEMIDLIST* folder, void* data) {
        guardedCall(comSlot(init.get(), kShellExtInitialize), init.get(), folder, data, uintptr_t(0));
    };
    if (dir) {
        initialize(item, nullptr);
        cmdDiag("      [init] " + text + (item ? " branch=dir-withpidl" : " branch=dir-NOPIDL"));
    } else {
        parent = shellIDListFromObject(parentOf(path));
        if (parent && item) {
            const PidlMeasure m = measurePidl(item);
            cmdDiag(fmt::sprintf("      [init] %s parentPidl=0x%x itemTotal=%d lastCb=%d itemOff=%d", text,
                                 reinterpret_cast<uintptr_t>(parent), int(m.total), int(m.lastCb), int(m.itemOff)));
            bool done = false;
            // An offset of 0 means a list of a single segment or a malformed one, so there is no
            // child part to split off below a parent.
            if (m.itemOff > 0 && m.itemOff < m.total) {
                ShellPtr<IShellFolder> folder;
                if (SHBindToObject(nullptr, parent, nullptr, IID_IShellFolder, folder.put()) == S_OK && folder) {
                    // The last segment with the terminator behind it is itself a valid list
                    // relative to the parent. With segments of 20 and 30 bytes, the child starts
                    // at byte 20. It points into `item`, which therefore stays allocated to the
                    // end.
                    const auto* child = reinterpret_cast<const ITEMIDLIST*>(reinterpret_cast<const uint8_t*>(item) + m.itemOff);
                    ShellPtr<void> data;
                    const uint32_t hr = guardedCall(comSlot(folder.get(), kShellFolderGetUIObjectOf), folder.get(),
                                                    uintptr_t(0), uintptr_t(1), &child, &IID_IDataObject, uintptr_t(0),
                                                    data.put());
                    if (hr == S_OK && data) {
                        initialize(parent, data.get());
                        done = true;
                    } else {
                        data.detach();  // a failed call's answer is not a reference
                    }
                }
            }
            // Without a data object the handler still learns the folder; `done` prevents a second
            // Initialize after a successful one.
            if (!done) initialize(parent, nullptr);
        } else if (parent) {
            initialize(parent, nullptr);
            cmdDiag(fmt::sprintf("      [init] %s parentPidl=0x%x branch=file-parentonly", text,
                                 reinterpret_cast<uintptr_t>(parent)));
        } else {
            initialize(nullptr, nullptr);
            cmdDiag("      [init] " + text + " parentPidl=0 branch=file-NOPARENT");
        }
    }
    // Both lists are freed only after Initialize has returned, as their pointers were handed to
    // the handler.
    if (item) CoTaskMemFree(item);
    if (parent) CoTaskMemFree(parent);
}

std::vector<ComMenuItem> queryComHandlerMenuItems(const std::string& clsid, const std::string& path) {
    CLSID id{};
    if (!parseClsid(clsid, id)) return {};
    const ShellApartment apartment;
    ShellPtr<void> cm;
    if (CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, IID_IContextMenu, cm.put()) != S_OK || !cm) return {};
    const bool withPath = !path.empty();
    // An empty path skips the initialisation, and the handler is queried without a selection.
    if (withPath) initComHandler(cm.get(), path);
    UniqueMenu menu(CreatePopupMenu());  // destroyed before the handler is released
    // Starting with the fault value makes a failed CreatePopupMenu end in an empty result through
    // the same test as a faulting handler.
    uint32_t hr = kGuardedFault;
    int count = 0;
    if (menu.get()) {
        hr = guardedCall(comSlot(cm.get(), kQueryContextMenu), cm.get(), menu.get(), uintptr_t(0), uintptr_t(1),
                         uintptr_t(kLastId), uintptr_t(0));
        count = GetMenuItemCount(menu.get());
    }
    cmdDiag(fmt::sprintf("    [com-detail] clsid=%s coCreate=OK init=%s qcm_hr=%#x menuCount=%d", clsid,
                         withPath ? "true" : "false", hr, count));
    std::vector<ComMenuItem> items;
    // The ids began at 1 in the query above, so 1 is passed on for turning them back into the
    // handler's command numbers.
    if (hr != kGuardedFault && count > 0) items = enumMenuItemsRecursive(cm.get(), menu.get(), 0, 1);
    return items;
}

void collectComHandlers(const std::string& cls, const std::function<void(SysMenuItem)>& emit, const std::string& path) {
    const ShellApartment apartment;
    for (const auto& h : comHandlersOfClass(cls)) {
        auto items = queryComHandlerMenuItems(h.clsid, path);
        cmdDiag(fmt::sprintf("  [com] class=%s handler=%s items=%d path=%s", cls, h.keyName, int(items.size()),
                             fileNameOf(path)));
        if (items.empty()) continue;
        // The handler's icon is fetched once, and only after it has offered items; handlerItem
        // uses it wherever an item brings none.
        const std::string handlerIcon = comHandlerIcon(h.clsid, "");
        for (const auto& item : items)
            if (!item.label.empty()) emit(handlerItem(item, h.clsid, handlerIcon));
    }
}

}  // namespace tarvok
