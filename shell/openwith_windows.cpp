/*
 * Builds the list of programs that can open files, starts a chosen one on given files, and keeps
 * the user's own list in a JSON file. The list is read from the registry: programs registered
 * under Applications come first, then those found only through file associations, with lower-case
 * paths and base names keeping out repeats. Registry commands pass through splitOpenCommand, which
 * separates the program from its argument template; that template travels with the entry and can
 * come back to launchOpenWith, which cleans and fills it.
 */
#include "shell/openwith_windows.h"

#include <shlwapi.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/cmd_template.h"
#include "base/cmdline_windows.h"
#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/spawn_windows.h"
#include "base/text.h"
#include "shell/icon_front.h"
#include "shell/openpath_windows.h"
#include "shell/regread_windows.h"

namespace tarvok {

namespace {

constexpr const char kApplications[] = "Software\\Classes\\Applications";
// Handed over for each listed program separately, so a larger value can add up over the whole
// list.
constexpr auto kIconWait = std::chrono::milliseconds(200);

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool isFile(const std::string& path) {
    if (path.empty()) return false;
    const DWORD a = GetFileAttributesW(toWide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// All four endings have 4 characters, so comparing the lower-case tail is enough.
bool endsWithProgramExt(const std::string& s) {
    if (s.size() < 4) return false;
    const std::string tail = lowerText(s.substr(s.size() - 4));
    return tail == ".exe" || tail == ".com" || tail == ".bat" || tail == ".cmd";
}

// Cuts at the last dot only: "setup.v2.exe" gives "setup.v2". A leading dot is no extension, so
// ".exe" stays whole.
std::string stemOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// A value that starts with "@" is an indirect string (resource reference); "" when it cannot be
// resolved.
std::string resolveIndirect(const std::string& value) {
    if (value.empty() || value[0] != '@') return value;
    std::wstring buf(1024, L'\0');
    if (FAILED(SHLoadIndirectString(toWide(value).c_str(), buf.data(), UINT(buf.size()), nullptr))) return {};
    // The buffer keeps its full 1024 characters after the call; cutting at the terminator keeps
    // the padding out of the text.
    buf.resize(wcsnlen(buf.c_str(), buf.size()));
    return trim(toUtf8(buf));
}

std::string friendlyAppName(const std::string& exe) {
    const std::wstring wexe = toWide(exe);
    DWORD size = 512;
    std::wstring buf(size, L'\0');
    HRESULT hr = AssocQueryStringW(ASSOCF_INIT_BYEXENAME, ASSOCSTR_FRIENDLYAPPNAME, wexe.c_str(), nullptr, buf.data(), &size);
    // A failed query that raised size above 512 is repeated once with a buffer of that many
    // characters. Above 8192 the name is given up and nameFor goes on to its next source.
    if ((hr == E_POINTER || FAILED(hr)) && size > 512 && size <= 8192) {
        buf.assign(size, L'\0');
        hr = AssocQueryStringW(ASSOCF_INIT_BYEXENAME, ASSOCSTR_FRIENDLYAPPNAME, wexe.c_str(), nullptr, buf.data(), &size);
    }
    if (FAILED(hr)) return {};
    buf.resize(wcsnlen(buf.c_str(), buf.size()));
    return trim(toUtf8(buf));
}

// The display name of a program registered (or not) under Applications\<keyName>.
std::string nameFor(const std::string& keyName, const std::string& exe) {
    // Sources from best to worst: the registered name, the system's name for the program, the
    // description in its version data, and last the key name without its extension, so "view.exe"
    // gives "view".
    std::string name = trim(resolveIndirect(regTextFirst(std::string(kApplications) + "\\" + keyName, "FriendlyAppName")));
    if (name.empty()) name = friendlyAppName(exe);
    if (name.empty()) name = versionDescription(exe);
    if (name.empty()) name = stemOf(keyName);
    return name;
}

std::string openCommandOf(const std::string& classKey) {
    // The empty value name stands for the key's default value, where the command is kept. classKey
    // may be a ProgID or "Applications\" plus a program name.
    return regTextFirst("Software\\Classes\\" + classKey + "\\shell\\open\\command", "");
}

// A program fit for the association lists: not empty, an existing file, not rundll32.
bool usableAssocProgram(const std::string& program) {
    // rundll32 only hosts other modules, so listing it would offer the host and not a program that
    // opens the file.
    return !program.empty() && isFile(program) && lowerText(baseName(program)) != "rundll32.exe";
}

// One program with the argument template of the first command seen for it and the lower-case
// extensions tied to it, in order of discovery.
struct ExtAssoc {
    std::string exe;
    std::string args;
    std::vector<std::string> exts;
};

class AssocMap {
public:
    // The first command seen for a program creates its entry; each extension goes in once.
    void add(const SplitCommand& cmd, const std::string& ext) {
        // The lower-case key makes "C:\App\V.exe" and "c:\app\v.exe" one entry, while exe keeps
        // the spelling that came first.
        auto [it, fresh] = map_.try_emplace(lowerText(cmd.program));
        if (fresh) {
            it->second.exe = cmd.program;
            it->second.args = cmd.args;
        }
        auto& exts = it->second.exts;
        if (!ext.empty() && std::find(exts.begin(), exts.end(), ext) == exts.end()) exts.push_back(ext);
    }
    const std::map<std::string, ExtAssoc>& entries() const { return map_; }
    // The pointer leads into the map and is valid only while this object lives; null means that no
    // association names the program.
    const ExtAssoc* find(const std::string& exe) const {
        auto it = map_.find(lowerText(exe));
        return it == map_.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, ExtAssoc> map_;
};

bool startsWithDot(const std::string& s) { return !s.empty() && s[0] == '.'; }

// Gathers from three places: the extension keys of both roots, the user's FileExts entries, and
// the SupportedTypes of registered programs. The order matters, because the first command seen for
// a program fixes its arguments.
AssocMap collectAssociations() {
    AssocMap assoc;
    std::map<std::string, SplitCommand> commandCache;  // by ProgID
    auto commandOf = [&](const std::string& progId) -> const SplitCommand& {
        // Many extensions share a ProgID, so each command is read and split once, and an empty
        // result is remembered too. The returned reference stays valid because a std::map does not
        // move its elements when it grows.
        auto [it, fresh] = commandCache.try_emplace(lowerText(progId));
        if (fresh) it->second = splitOpenCommand(openCommandOf(progId));
        return it->second;
    };
    auto addProgIds = [&](const std::string& ext, const std::vector<std::string>& progIds) {
        for (const auto& progId : progIds) {
            // A blank ProgID would put an empty class name into the registry path that
            // openCommandOf builds.
            if (trimView(progId).empty()) continue;
            const SplitCommand& cmd = commandOf(progId);
            if (usableAssocProgram(cmd.program)) assoc.add(cmd, ext);
        }
    };
    for (HKEY root : userThenMachine()) {
        for (const auto& key : regSubkeys(root, "Software\\Classes")) {
            if (!startsWithDot(key)) continue;
            const std::string sub = "Software\\Classes\\" + key;
            std::vector<std::string> progIds;
            // The default ProgID goes in ahead of the OpenWithProgids, so its command is seen
            // first.
            if (auto def = regText(root, sub, "")) {
                std::string t = trim(*def);
                if (!t.empty()) progIds.push_back(t);
            }
            // The ProgIDs are the names of the values, not their data; subkey names are taken as
            // well.
            for (auto& v : regValueNames(root, sub + "\\OpenWithProgids")) progIds.push_back(v);
            for (auto& k : regSubkeys(root, sub + "\\OpenWithProgids")) progIds.push_back(k);
            addProgIds(lowerText(key), progIds);
        }
    }
    const std::string fileExts = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts";
    for (const auto& key : regSubkeys(HKEY_CURRENT_USER, fileExts)) {
        if (!startsWithDot(key)) continue;
        const std::string sub = fileExts + "\\" + key + "\\OpenWithProgids";
        std::vector<std::string> progIds = regValueNames(HKEY_CURRENT_USER, sub);
        for (auto& k : regSubkeys(HKEY_CURRENT_USER, sub)) progIds.push_back(k);
        addProgIds(lowerText(key), progIds);
    }
    for (HKEY root : userThenMachine()) {
        for (const auto& name : regSubkeys(root, kApplications)) {
            if (name.find('.') == std::string::npos) continue;
            const std::string types = std::string(kApplications) + "\\" + name + "\\SupportedTypes";
            const auto values = regValueNames(root, types);
            // Without supported types the program adds no extension, so the command is not read
            // and the disk not asked.
            if (values.empty()) continue;
            const SplitCommand cmd = splitOpenCommand(openCommandOf("Applications\\" + name));
            if (!usableAssocProgram(cmd.program)) continue;
            for (const auto& v : values) {
                std::string ext = lowerText(trim(v));
                // Drops names that are not extensions, such as "*".
                if (startsWithDot(ext)) assoc.add(cmd, ext);
            }
        }
    }
    return assoc;
}

bool anyRootHasValue(const std::string& sub, const std::string& name) {
    for (HKEY root : userThenMachine())
        if (regValueExists(root, sub, name)) return true;
    return false;
}

}  // namespace

// Splits in order of certainty: a quoted program, a first word that is an existing file, a longer
// unquoted path that exists, and last a plain guess. Environment variables are expanded first,
// since the file checks need real paths.
SplitCommand splitOpenCommand(const std::string& command) {
    const std::string s = trim(expandWinEnv(command));
    if (s.empty()) return {};
    if (s[0] == '"') {
        const size_t close = s.find('"', 1);
        // "C:\My Apps\v.exe" "%1" gives the program C:\My Apps\v.exe and the arguments "%1", whose
        // own quotes stay.
        if (close != std::string::npos) return {s.substr(1, close - 1), trim(s.substr(close + 1))};
        // No closing quote: where the program ends is unknown, so all of the text becomes the
        // program and there are no arguments.
        std::string whole = s;
        while (!whole.empty() && whole.front() == '"') whole.erase(0, 1);
        while (!whole.empty() && whole.back() == '"') whole.pop_back();
        return {whole, {}};
    }
    size_t firstEnd = 0;
    while (firstEnd < s.size() && !isBlank(s[firstEnd])) ++firstEnd;
    const std::string first = s.substr(0, firstEnd);
    if (isFile(first)) return {first, trim(s.substr(firstEnd))};
    // A program path with blanks, unquoted: the rightmost blank before which a program file ends.
    for (size_t i = s.size(); i-- > firstEnd;) {
        if (!isBlank(s[i])) continue;
        const std::string before = s.substr(0, i);
        // For C:\My Apps\v.exe /o %1 the text before the last blank ends in "/o" and fails; the
        // next blank leaves C:\My Apps\v.exe, and the arguments become "/o %1".
        if (endsWithProgramExt(before) && isFile(before)) return {before, trim(s.substr(i + 1))};
    }
    if (s.find(' ') == std::string::npos) return {s, {}};
    // Nothing on disk matched, so the first word is returned unchecked; the callers here test it
    // with isFile before listing it.
    return {first, trim(s.substr(firstEnd))};
}

std::string versionDescription(const std::string& exe) {
    const std::wstring wexe = toWide(exe);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(wexe.c_str(), &ignored);
    // Size 0 means that the file has no readable version data.
    if (!size) return {};
    std::string data(size, '\0');
    if (!GetFileVersionInfoW(wexe.c_str(), 0, size, data.data())) return {};
    void* trans = nullptr;
    UINT transLen = 0;
    // The block is a row of language and code page pairs of two WORDs, so 4 bytes are the least
    // that holds one; only the first pair is used.
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &trans, &transLen) || transLen < 4) return {};
    const WORD* pair = static_cast<const WORD*>(trans);
    wchar_t query[64];
    // The pair 0x0409, 0x04b0 asks for \StringFileInfo\040904b0\FileDescription: 40 characters,
    // which fit the buffer of 64.
    swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\FileDescription", pair[0], pair[1]);
    void* text = nullptr;
    UINT textLen = 0;
    if (!VerQueryValueW(data.data(), query, &text, &textLen) || !text || !textLen) return {};
    const wchar_t* w = static_cast<const wchar_t*>(text);
    // The text lies inside data, so it is copied out before data goes; wcsnlen stops at the
    // terminator or at textLen, whichever comes first.
    return trim(toUtf8(std::wstring_view(w, wcsnlen(w, textLen))));
}

std::string programDisplayName(const std::string& exe) { return nameFor(baseName(exe), exe); }

// The associations are collected first because both passes need them: the first takes a registered
// program's extensions from them, the second adds the programs that were not registered.
std::vector<OpenWithApp> getOpenWithApps(IconFront& icons) {
    const auto iconOf = [&icons](const std::string& exe) { return icons.cachedShellIconWait(exe, 32, false, kIconWait); };
    const AssocMap assoc = collectAssociations();
    std::vector<OpenWithApp> list;
    std::set<std::string> taken;      // lower-case program paths
    std::set<std::string> baseNames;  // lower-case base names of registered programs
    for (HKEY root : userThenMachine()) {
        for (const auto& name : regSubkeys(root, kApplications)) {
            if (name.find('.') == std::string::npos) continue;
            const std::string key = std::string(kApplications) + "\\" + name;
            if (anyRootHasValue(key, "NeverDefault")) continue;
            const SplitCommand cmd = splitOpenCommand(openCommandOf("Applications\\" + name));
            if (!isFile(cmd.program)) continue;
            // Two keys can name one program, or one key can stand in both roots; the first one met
            // makes the entry.
            if (!taken.insert(lowerText(cmd.program)).second) continue;
            baseNames.insert(lowerText(baseName(cmd.program)));
            OpenWithApp a;
            a.exe = cmd.program;
            a.name = nameFor(name, cmd.program);
            // A hidden program stays in the list and is only marked, so that it can still be found
            // and shown again through setOpenWithHidden.
            a.hidden = anyRootHasValue(key, "NoOpenWith");
            a.icon = iconOf(cmd.program);
            a.args = cmd.args;
            a.app = true;
            if (const ExtAssoc* e = assoc.find(cmd.program)) a.exts = e->exts;
            list.push_back(std::move(a));
        }
    }
    for (const auto& [lower, e] : assoc.entries()) {
        // Besides the same path, the same base name is left out: with C:\A\v.exe registered, an
        // associated D:\B\V.exe is not listed a second time.
        if (taken.count(lower) || baseNames.count(lowerText(baseName(e.exe)))) continue;
        std::string name = programDisplayName(e.exe);
        if (name.empty()) continue;
        OpenWithApp a;
        a.exe = e.exe;
        a.name = std::move(name);
        a.icon = iconOf(e.exe);
        a.args = e.args;
        a.exts = e.exts;
        list.push_back(std::move(a));
    }
    std::stable_sort(list.begin(), list.end(), [](const OpenWithApp& x, const OpenWithApp& y) {
        const std::string nx = lowerText(x.name), ny = lowerText(y.name);
        if (nx != ny) return nx < ny;
        // Equal names are ordered by path, so two programs of one name keep their places from call
        // to call.
        return lowerText(x.exe) < lowerText(y.exe);
    });
    return list;
}

// The switch is the NoOpenWith value in the current user's Applications key. That key is named by
// the base name alone, so C:\A\v.exe and D:\v.exe share one setting.
Status setOpenWithHidden(const std::string& program, bool hide) {
    const std::string path = trim(program);
    if (path.empty()) return fail("打开方式：程序路径为空");
    const std::string base = baseName(path);
    // These are what a bare root or a dot path leaves behind; they name no program to make a key
    // for.
    if (base.empty() || base == "." || base == "\\" || base == "/") return fail("打开方式：程序路径无效: " + program);
    UniqueHKey key;
    const std::wstring sub = toWide(std::string(kApplications) + "\\" + base);
    // Opens the key or creates it, since a program known only from associations may have none yet.
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                              key.put(), nullptr);
    if (rc != ERROR_SUCCESS) return fail("写入注册表失败（可能权限不足）: " + win32Message(rc));
    if (hide) {
        const wchar_t empty[] = L"";
        // Only the value's presence counts, so its text is empty; the size still covers the
        // terminator, as REG_SZ data needs.
        rc = RegSetValueExW(key.get(), L"NoOpenWith", 0, REG_SZ, reinterpret_cast<const BYTE*>(empty), sizeof(empty));
        if (rc != ERROR_SUCCESS) return fail("隐藏失败（可能权限不足）: " + win32Message(rc));
        return {};
    }
    rc = RegDeleteValueW(key.get(), L"NoOpenWith");
    // A value that is already absent is the wanted state, so showing a visible program succeeds.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return fail("恢复显示失败（可能权限不足）: " + win32Message(rc));
    return {};
}

std::string cleanOpenWithTemplate(const std::string& tmpl) {
    std::string t = trim(tmpl);
    if (t.empty()) return t;
    t = expandWinEnv(t);
    // Such a template asks for a shell item list, which file paths cannot fill. It is dropped
    // whole, and the launch goes on with an empty template.
    if (lowerText(t).find("/idlist") != std::string::npos) return {};
    std::vector<std::string> tokens;
    bool removed = false;
    size_t i = 0;
    while (i < t.size()) {
        while (i < t.size() && isBlank(t[i])) ++i;
        size_t j = i;
        while (j < t.size() && !isBlank(t[j])) ++j;
        if (j > i) {
            std::string tok = t.substr(i, j - i);
            const std::string low = lowerText(tok);
            // Whole words are compared in any case, so "/DDE" goes while "/ddex" stays.
            if (low == "/dde" || low == "/ddeexec")
                removed = true;
            else
                tokens.push_back(std::move(tok));
        }
        i = j;
    }
    // With nothing removed the text goes back with its own spacing; only a rebuilt line has its
    // words joined by single blanks.
    if (!removed) return t;
    std::string out;
    for (const auto& tok : tokens) {
        if (!out.empty()) out += ' ';
        out += tok;
    }
    return out;
}

// Tries a direct start and then the shell's execute call. Blank paths are dropped before the
// checks, so a list of only blanks counts as no files.
Status launchOpenWith(const std::string& program, const std::string& tmpl, const std::vector<std::string>& files) {
    const std::string prog = trim(program);
    std::vector<std::string> paths;
    for (const auto& f : files)
        if (std::string p = trim(f); !p.empty()) paths.push_back(std::move(p));
    if (prog.empty()) return fail("打开方式：程序路径为空");
    if (paths.empty()) return fail("打开方式：没有要打开的文件");
    const std::string args = cleanOpenWithTemplate(tmpl);
    if (!isFile(prog)) return fail("程序不存在: " + prog);
    // The first file's folder is the working folder for all, even when the others lie elsewhere.
    const std::string dir = parentDir(paths.front());
    const TemplateValues values{paths, dir};
    // The direct start: the one template filler puts the quoted paths in (batch files get them
    // through the interpreter's environment, never in the line).
    Error direct;
    if (auto cmd = commandFromTemplate(prog, args, values, TemplateStyle::OpenWith)) {
        ProcessStart start;
        start.application = cmd->application;
        start.commandLine = cmd->commandLine;
        start.workDir = dir;
        start.env = cmd->env;
        auto started = startProcess(start);
        if (started) return {};
        // Kept for the end: when the shell fails too, the message is built from this error and the
        // shell's own is dropped.
        direct = started.error();
    } else {
        direct = cmd.error();
    }
    if (auto filled = fillTemplateArgs(args, values, TemplateStyle::OpenWith, TemplateTarget::Process)) {
        // The shell can show an elevation prompt, which a direct start cannot, so a program that
        // needs administrator rights gets its chance here. The mask asks for no process handle and
        // keeps the shell's error boxes away.
        if (shellExecuteMaskEx("open", prog, filled->text, dir, kMaskOpenFolder)) return {};
    }
    if (direct.is(errElevationRequiredTag))
        return fail("「" + baseName(prog) +
                    "」需要管理员权限：请在 UAC 提示里允许，或到它的「属性 → 兼容性」取消“以管理员身份运行”");
    return fail(Error::wrap("启动程序失败: " + direct.message(), direct));
}

// Brings extensions to the form ".png": "*.PNG" and "png" both end as ".png" and count once. No
// usable entry gives nullopt, not an empty list.
std::optional<std::vector<std::string>> normalizeOpenWithExts(const std::vector<std::string>& exts) {
    std::vector<std::string> out;
    for (const auto& raw : exts) {
        std::string e = lowerText(trim(raw));
        if (!e.empty() && e[0] == '*') e.erase(0, 1);
        // "*" has become empty and "*.*" has become ".*" by now; neither names a type.
        if (e.empty() || e == "." || e == "*" || e == ".*") continue;
        if (e[0] != '.') e.insert(0, ".");
        // These characters cannot stand in a Windows file name, so such an extension would match
        // nothing.
        if (e.find_first_of("\\/:*?\"<>|") != std::string::npos) continue;
        if (std::find(out.begin(), out.end(), e) != out.end()) continue;
        out.push_back(std::move(e));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Entries without a program are dropped; the rest keep their order, and two entries for one
// program both stay. A missing name is made from the file name, so C:\Tools\view.exe becomes
// "view".
std::vector<CustomOpenWith> normalizeCustomOpenWith(std::vector<CustomOpenWith> list) {
    std::vector<CustomOpenWith> out;
    for (auto& c : list) {
        c.exe = trim(c.exe);
        if (c.exe.empty()) continue;
        c.name = trim(c.name);
        if (c.name.empty()) {
            const std::string base = baseName(c.exe);
            c.name = stemOf(base);
            if (c.name.empty()) c.name = base;
        }
        c.args = trim(c.args);
        // A list in which no extension is usable turns into no list at all.
        c.exts = c.exts ? normalizeOpenWithExts(*c.exts) : std::nullopt;
        out.push_back(std::move(c));
    }
    return out;
}

// A failed folder lookup is stored, not reported: load() then answers an empty list and save()
// returns the stored error.
CustomOpenWithList::CustomOpenWithList(Result<std::string> folder) : folder_(std::move(folder)) {}

std::vector<CustomOpenWith> CustomOpenWithList::load() {
    if (!folder_) return {};
    auto bytes = file_.read(joinPath(*folder_, "open-with.json"));
    if (!bytes) return {};
    // With exceptions turned off, broken JSON gives a discarded value, which is no array and so
    // ends as an empty list.
    auto doc = nlohmann::ordered_json::parse(*bytes, nullptr, false);
    if (!doc.is_array()) return {};
    std::vector<CustomOpenWith> out;
    for (const auto& r : doc)
        if (r.is_object()) out.push_back(r.get<CustomOpenWith>());
    return out;
}

Status CustomOpenWithList::save(const std::vector<CustomOpenWith>& list) {
    if (!folder_) return std::unexpected(folder_.error());
    nlohmann::ordered_json doc = nlohmann::ordered_json::array();
    // Normalising happens on the way out only; load() returns the objects of the file without it.
    for (const auto& c : normalizeCustomOpenWith(list)) doc.push_back(c);
    return file_.write(joinPath(*folder_, "open-with.json"), doc.dump(2));
}

}  // namespace tarvok
