/*
 * Builds the list of shell verbs for a path from the registry. The path is reduced to a class key,
 * the key is expanded to a chain of registry classes, and the "shell" subkeys of each class are
 * read under the user's root and then the machine's. Each verb found gets a label, an icon and a
 * command or handler kind, and passes through one deduper shared by the whole chain. The cache
 * keeps finished lists per class key, and the file menu merges such a list with items from a
 * caller-supplied source.
 */
#include "menus/shellmenu_registry_windows.h"

#include <charconv>

#include "base/handles.h"
#include "base/paths.h"
#include "base/registry_windows.h"
#include "base/text.h"
#include "menus/menu_labels.h"
#include "shell/iconspec_windows.h"

namespace tarvok {

namespace {

// The order matters: menuClassKey takes the first ProgID found, and the user's verbs reach the
// deduper before the machine's.
const HKEY kRoots[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};

std::wstring classesPath(const std::string& below) { return L"Software\\Classes\\" + toWide(below); }

// Goes through UTF-16 so that letters outside ASCII are lowered too.
std::string lowerText(std::string_view s) {
    std::wstring w = toWide(s);
    if (!w.empty()) CharLowerBuffW(w.data(), DWORD(w.size()));
    return toUtf8(w);
}

bool hasStringValue(HKEY key, const wchar_t* name) { return regString(key, name).has_value(); }

// The command line is the default value of the "command" subkey. Callers take an empty result to
// mean that the key has no command of its own.
std::string commandOf(HKEY verbKey) {
    UniqueHKey cmd = regOpen(verbKey, L"command", KEY_QUERY_VALUE);
    return cmd ? regStringOr(cmd.get(), nullptr) : std::string();
}

bool isBlank(std::string_view s) { return trimView(s).empty(); }

// The verbs' default texts: string numbers of the system's storage module.
struct BuiltinVerb {
    const char* verb;
    int id;
};
// Verbs must be lower case here, because resolveBuiltinLabel compares them with a lowered name.
// The numbers are positive; the minus sign of the indirect form is added there.
constexpr BuiltinVerb kBuiltinVerbStringIds[] = {
    {"open", 8496}, {"edit", 8516}, {"print", 8497}, {"find", 8503},
    {"play", 8498}, {"runas", 8505}, {"explore", 8502}, {"preview", 8499},
};

// The module an indirect label names: one this process has loaded already, else the file read as
// data for the time of the lookup.
struct LabelModule {
    explicit LabelModule(const std::string& name) : loaded(GetModuleHandleW(toWide(name).c_str())) {
        if (!loaded) data.reset(loadModuleAsDataFile(name));
    }
    HMODULE get() const { return loaded ? loaded : data.get(); }

    // Borrowed: GetModuleHandleW adds no reference, so this handle must not be freed.
    HMODULE loaded;
    // Owned, and set only when the process has not loaded the module; freed with this object.
    UniqueModule data;
};

// String resource numbers are 16 bits wide and 0 is not used, so other ids give an empty text
// without a lookup. Text beyond 255 characters is cut.
std::string loadStringFrom(HMODULE module, int32_t id) {
    if (id <= 0 || id > 0xFFFF) return {};
    wchar_t buf[256] = {};
    const int n = LoadStringW(module, UINT(id), buf, 256);
    if (n <= 0) return {};
    return trim(toUtf8(std::wstring_view(buf, size_t(n))));
}

}  // namespace

std::string menuClassKey(const std::string& path) {
    if (isDirectory(path)) return "Directory";
    const size_t dot = path.rfind('.');
    // A dot in a folder name is no extension: in "C:\a.b\readme" a separator follows the last dot,
    // so the key is empty.
    if (dot == std::string::npos || path.find_first_of("\\/", dot) != std::string::npos) return {};
    const std::string ext = lowerText(std::string_view(path).substr(dot));
    for (HKEY root : kRoots) {
        UniqueHKey key = regOpen(root, classesPath(ext), KEY_QUERY_VALUE);
        if (std::string progId = regStringOr(key.get(), nullptr); !progId.empty()) return progId;
    }
    return {};
}

// A more specific class comes before "*", so its verbs are offered to the deduper first. An empty
// class key, a file without a ProgID, still gets the verbs of "*".
std::vector<std::string> verbClassesOf(const std::string& classKey) {
    if (classKey == kBackgroundClassKey) return {"Directory", "Directory\\Background"};
    if (classKey == "Directory") return {"Folder"};
    if (classKey.empty()) return {"*"};
    return {classKey, "*"};
}

std::vector<std::string> extensionClassesOf(const std::string& classKey) {
    if (classKey == "Directory") return {"Folder", "AllFilesystemObjects"};
    if (classKey.empty()) return {"*", "AllFilesystemObjects"};
    return {classKey, "*", "AllFilesystemObjects"};
}

// For "@shell32.dll,-8496" the last comma is at index 12, so the module is the 11 characters after
// "@" and the id is -8496. The last comma is used because a module path may itself contain one.
std::string resolveMenuLabel(const std::string& text) {
    if (text.size() <= 2 || text[0] != '@') return text;
    const size_t comma = text.rfind(',');
    if (comma == std::string::npos || comma < 2) return text;
    const std::string module = text.substr(1, comma - 1);
    const std::string number = trim(std::string_view(text).substr(comma + 1));
    int32_t id = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), id);
    // The number must fill the whole rest of the text; anything after it leaves the label
    // unresolved.
    if (ec != std::errc() || end != number.data() + number.size() || id == 0) return text;
    const LabelModule m(module);
    if (!m.get()) return text;
    // Both signs are tried and loadStringFrom ignores the negative one, so "-8496" and "8496" find
    // the same string. INT32_MIN has no positive counterpart and is replaced by 0.
    for (int32_t n : {id, id == INT32_MIN ? 0 : -id})
        if (std::string s = loadStringFrom(m.get(), n); !s.empty()) return s;
    return text;
}

std::string resolveBuiltinLabel(const std::string& verbName) {
    const std::string verb = lowerText(verbName);
    for (const auto& b : kBuiltinVerbStringIds) {
        if (verb != b.verb) continue;
        const std::string indirect = "@windows.storage.dll,-" + std::to_string(b.id);
        std::string label = resolveMenuLabel(indirect);
        // resolveMenuLabel returns its input on failure, so an unchanged text means that there is
        // no label.
        return label == indirect ? std::string() : label;
    }
    return {};
}

std::string resolveItemLabel(HKEY verbKey, const std::string& verbName) {
    // The null name is the key's default value; the cast gives both list elements one type. The
    // first text that is not blank is used, even if its indirect form stays unresolved.
    for (const wchar_t* name : {L"MUIVerb", static_cast<const wchar_t*>(nullptr)}) {
        const std::string text = regStringOr(verbKey, name);
        if (!isBlank(text)) return resolveMenuLabel(text);
    }
    if (std::string builtin = resolveBuiltinLabel(verbName); !builtin.empty()) return builtin;
    return verbName;
}

// A verb with its own command gives one item. Otherwise each direct subkey with a command gives an
// item labelled "Verb > Sub", and only when none did is an ExplorerCommandHandler value turned
// into an item without a command.
void collectRegistryHandlers(const std::string& cls, const std::function<void(SysMenuItem)>& add) {
    for (HKEY root : kRoots) {
        UniqueHKey shell = regOpen(root, classesPath(cls + "\\shell"), KEY_READ);
        if (!shell) continue;
        for (const std::wstring& wverb : regSubKeyNames(shell.get())) {
            UniqueHKey verbKey = regOpen(shell.get(), wverb, KEY_READ);
            if (!verbKey) continue;
            if (hasStringValue(verbKey.get(), L"LegacyDisable") || hasStringValue(verbKey.get(), L"ProgrammaticAccessOnly"))
                continue;
            const std::string verb = toUtf8(wverb);
            const std::string label = resolveItemLabel(verbKey.get(), verb);
            const bool elevate = iequalsAscii(verb, "runas") || hasStringValue(verbKey.get(), L"HasLUAShield");
            if (std::string command = commandOf(verbKey.get()); !command.empty()) {
                SysMenuItem item;
                item.label = label;
                item.kind = kSysItemRegistryVerb;
                // The icon lookup reads the command, so it must come before the move below.
                item.icon = resolveMenuIcon(verbKey.get(), command);
                item.command = std::move(command);
                item.elevate = elevate;
                add(std::move(item));
                continue;
            }
            bool yielded = false;
            for (const std::wstring& wsub : regSubKeyNames(verbKey.get())) {
                UniqueHKey sub = regOpen(verbKey.get(), wsub, KEY_READ);
                if (!sub) continue;
                std::string command = commandOf(sub.get());
                if (command.empty()) continue;
                SysMenuItem item;
                item.label = label + " > " + resolveItemLabel(sub.get(), toUtf8(wsub));
                item.kind = kSysItemRegistryVerb;
                item.icon = resolveMenuIcon(sub.get(), command);
                item.command = std::move(command);
                add(std::move(item));
                yielded = true;
            }
            if (!yielded && hasStringValue(verbKey.get(), L"ExplorerCommandHandler")) {
                SysMenuItem item;
                item.label = label;
                item.kind = kSysItemCommandHandler;
                item.icon = resolveMenuIcon(verbKey.get(), std::string());
                add(std::move(item));
            }
        }
    }
}

std::vector<SysMenuItem> collectSysMenu(const std::string& classKey) {
    std::vector<SysMenuItem> items;
    // One deduper serves all classes of the chain, so a later class cannot repeat a label already
    // accepted from an earlier one.
    SysItemDeduper dedupe;
    for (const std::string& cls : verbClassesOf(classKey)) {
        collectRegistryHandlers(cls, [&](SysMenuItem item) {
            if (dedupe.accept(item)) items.push_back(std::move(item));
        });
    }
    return items;
}

// The registry is read without the lock, so a slow read does not hold up other keys. Two threads
// missing the same key both read it, and the later store replaces the earlier. The caller gets a
// copy that clear() cannot affect.
std::vector<SysMenuItem> MenuVerbCache::forKey(const std::string& classKey) {
    {
        std::lock_guard lock(mu_);
        if (auto it = verbs_.find(classKey); it != verbs_.end()) return it->second;
    }
    std::vector<SysMenuItem> items = collectSysMenu(classKey);
    std::lock_guard lock(mu_);
    verbs_[classKey] = items;
    return items;
}

void MenuVerbCache::clear() {
    std::lock_guard lock(mu_);
    verbs_.clear();
}

std::vector<SysMenuItem> enumSysMenuRegOnly(const std::string& path) { return collectSysMenu(menuClassKey(path)); }

// The verbs depend on the class key alone and can be cached; the extension source also gets the
// path and is asked on each call.
std::vector<SysMenuItem> fileMenuItems(MenuVerbCache& verbs, const ExtensionItemSource& extensions, const std::string& path) {
    const std::string key = menuClassKey(path);
    std::vector<SysMenuItem> registry = verbs.forKey(key);
    if (!extensions) return mergeSysItems(registry, {});
    return mergeSysItems(registry, extensions(extensionClassesOf(key), path));
}

}  // namespace tarvok
