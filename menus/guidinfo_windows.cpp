/*
 * Turns an INI-like text into a lookup from class identifiers to display texts and icon locations,
 * and turns such a location into icon data. Storing and asking both go through normalizeGuidKey,
 * so braces and letter case of an identifier make no difference. An icon request runs from
 * guidInfoIcon through resolveIconSpec, which settles file and number, to a module extractor, with
 * the shell's icon as fallback. Separately, handlerFilePath searches the registry for a handler's
 * server file, the file that relative icon locations are resolved against.
 */
#include "menus/guidinfo_windows.h"

#include <charconv>

#include "base/paths.h"
#include "base/registry_windows.h"
#include "base/text.h"
#include "menus/pe_icons.h"
#include "shell/iconspec_windows.h"
#include "shell/shell_windows.h"

namespace tarvok {

namespace {

// Touches only the bytes A to Z, so the bytes of multi-byte UTF-8 characters pass through
// unchanged.
std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Each end is handled on its own, so an unpaired quote goes too. resolveIconSpec relies on this
// when only the file part of a location is quoted.
std::string stripOuterQuotes(std::string s) {
    if (!s.empty() && s.front() == '"') s.erase(s.begin());
    if (!s.empty() && s.back() == '"') s.pop_back();
    return s;
}

bool isExistingFile(const std::string& path) {
    if (path.empty()) return false;
    const DWORD attrs = GetFileAttributesW(toWide(path).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::string normalizeGuidKey(std::string_view text) {
    std::string key = lowerAscii(trimView(text));
    if (!key.empty() && key.front() == '{') key.erase(key.begin());
    if (!key.empty() && key.back() == '}') key.pop_back();
    return key;
}

// Going through the key first makes "ab-12" and "{AB-12}" both come out as "{AB-12}".
std::string bracedClsid(std::string_view text) {
    std::string key = normalizeGuidKey(text);
    if (key.empty()) return {};
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return "{" + key + "}";
}

std::string directDisplayText(std::string_view text) {
    std::string t = trim(text);
    return t.empty() || t.front() == '@' ? std::string() : t;
}

GuidInfoDic parseGuidInfoIni(std::string_view text) {
    GuidInfoDic dic;
    dic.reserve(256);
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::unordered_map<std::string, bool> seen;
    GuidInfoEntry* current = nullptr;  // nullptr: lines are ignored
    size_t start = 0;
    // The "<=" gives a last line without a newline its turn; start then becomes size + 1, which
    // ends the loop. An empty text makes one pass over an empty line.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trimView(line);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            // Cleared before the header is checked, so lines under a malformed or repeated header
            // are dropped instead of landing in the section before it.
            current = nullptr;
            const size_t close = line.find(']');
            if (close == std::string_view::npos || close < 1) continue;
            std::string key = normalizeGuidKey(line.substr(1, close - 1));
            // The first section of an identifier wins; a later one is skipped whole, not merged.
            if (key.empty() || seen.contains(key)) {
                if (!key.empty()) seen[key] = true;
                continue;
            }
            seen[key] = true;
            // The pointer stays valid while later sections are added, because unordered_map does
            // not move its elements on a rehash.
            current = &dic[key];
            continue;
        }
        const size_t eq = line.find('=');
        if (!current || eq == std::string_view::npos || eq < 1) continue;
        const std::string key = lowerAscii(trimView(line.substr(0, eq)));
        const std::string value = trim(line.substr(eq + 1));
        if (key == "text" || key.ends_with("-text")) {
            // The first usable text wins. An "@" value leaves the field empty, so a later "*-text"
            // line of the same section can still fill it.
            if (current->text.empty()) current->text = directDisplayText(value);
        } else if (key == "icon") {
            if (current->iconSpec.empty()) current->iconSpec = value;
        }
    }
    return dic;
}

const GuidInfoDic& loadGuidInfoDic() {
    // A memo of the text compiled into the program: built at the first use, never changed.
    static const GuidInfoDic dic = parseGuidInfoIni(embeddedGuidInfoText());
    return dic;
}

std::string guidInfoText(const std::string& clsid) {
    const auto& dic = loadGuidInfoDic();
    const auto it = dic.find(normalizeGuidKey(clsid));
    return it == dic.end() ? std::string() : it->second.text;
}

std::string guidInfoIcon(const std::string& clsid, const std::string& serverFile) {
    const auto& dic = loadGuidInfoDic();
    const auto it = dic.find(normalizeGuidKey(clsid));
    if (it == dic.end() || it->second.iconSpec.empty()) return {};
    return guidInfoIconSpecBase64(it->second.iconSpec, serverFile);
}

ResolvedIconSpec resolveIconSpec(const std::string& spec, const std::string& serverFile) {
    ResolvedIconSpec out;
    std::string text = trim(expandWinEnv(stripOuterQuotes(spec)));
    if (text.empty()) return out;
    std::string file = text;
    const size_t comma = text.rfind(',');
    // Splitting at the last comma keeps commas in folder names, and the split counts only if the
    // whole tail is an integer. "C:\a,b\x.dll,-5" gives file "C:\a,b\x.dll", number -5 and byId
    // true; "x.dll,abc" stays one file name with number 0.
    if (comma != std::string::npos && comma >= 1) {
        const std::string tail = trim(std::string_view(text).substr(comma + 1));
        int number = 0;
        const auto [end, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), number);
        if (!tail.empty() && ec == std::errc() && end == tail.data() + tail.size()) {
            out.number = number;
            out.byId = number < 0;
            // A quoted file followed by its number ("\"C:\x.dll\",-5") loses its quotes too.
            file = stripOuterQuotes(trim(std::string_view(text).substr(0, comma)));
        }
    }
    const std::string base = parentDir(serverFile);
    // Each "../" removed stands for one step up from the server file's folder. With the server
    // "C:\a\b\c\s.dll", "..\..\res\x.dll" counts two climbs, goes from "C:\a\b\c" to "C:\a" and
    // ends as "C:\a\res\x.dll".
    if (file.starts_with("..\\") || file.starts_with("../")) {
        std::replace(file.begin(), file.end(), '\\', '/');
        int climbs = 0;
        for (size_t at; (at = file.find("../")) != std::string::npos;) {
            file.erase(at, 3);
            ++climbs;
        }
        std::string dir = base;
        for (int i = 0; i < climbs; ++i) dir = parentDir(dir);
        std::replace(file.begin(), file.end(), '/', '\\');
        file = joinPath(dir, file);
    } else if (file.starts_with(".\\") || file.starts_with("./")) {
        file = joinPath(base, file.substr(2));
    } else if (file.starts_with("*")) {
        // The star stands for the server file itself: "*,3" has lost its number by now, so it
        // becomes the server's path with number 3.
        file = serverFile + file.substr(1);
    }
    // Only a bare name with a dot is looked up. If the search finds nothing, the name is kept as
    // it is.
    if (file.find_first_of("\\/") == std::string::npos && baseName(file).find('.') != std::string::npos) {
        if (std::string found = searchPathResolve(file); !found.empty()) file = found;
    }
    out.file = file;
    return out;
}

std::string guidInfoIconSpecBase64(const std::string& spec, const std::string& serverFile) {
    const ResolvedIconSpec r = resolveIconSpec(spec, serverFile);
    if (r.file.empty()) return {};
    // A negative number is passed on with its sign; without a number the location means position
    // 0.
    std::string icon = r.byId ? extractModuleIconBase64(r.file, r.number) : extractOrderedIconBase64(r.file, r.number);
    if (icon.empty()) icon = getShellIconBase64(r.file, 32);
    return icon;
}

std::string readHandlerFileFrom(const std::vector<HKEY>& roots, const std::wstring& clsidKeyPath) {
    for (HKEY root : roots) {
        // All three subkeys of one root are tried before the next root. A missing key, a blank
        // value or a value naming no existing file just moves the search on.
        for (const wchar_t* sub : {L"InprocServer32", L"InprocServer", L"LocalServer32"}) {
            UniqueHKey key = regOpen(root, clsidKeyPath + L"\\" + sub, KEY_QUERY_VALUE);
            const std::string value = regStringOr(key.get(), nullptr);
            if (trimView(value).empty()) continue;
            const std::string path = stripOuterQuotes(trim(expandWinEnv(value)));
            if (isExistingFile(path)) return path;
        }
    }
    return {};
}

std::string handlerFilePath(const std::string& clsid) {
    const std::string braced = bracedClsid(clsid);
    if (braced.empty()) return {};
    for (const wchar_t* base : {L"Software\\Classes\\CLSID", L"Software\\Classes\\WOW6432Node\\CLSID",
                                L"Software\\WOW6432Node\\Classes\\CLSID"}) {
        // For each base path the current user's entry is preferred to the machine's, and both are
        // tried before the next base.
        std::string found = readHandlerFileFrom({HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE},
                                                std::wstring(base) + L"\\" + toWide(braced));
        if (!found.empty()) return found;
    }
    return {};
}

}  // namespace tarvok
