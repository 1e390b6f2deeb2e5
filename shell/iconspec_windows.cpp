/*
 * Turns icon locations and command lines into 32-pixel icon text. A location is unquoted, expanded
 * and split at its last comma; a numeric tail leads to extractModuleIconBase64, and anything else
 * is treated as a file with its own shell icon. Bare names go through searchPathResolve first,
 * because loadAsDataFile accepts full paths only. Failures come back as empty strings, which the
 * callers use to move on to the next source.
 */
#include "shell/iconspec_windows.h"

#include <charconv>
#include <cstdint>
#include <cwctype>

#include "base/handles.h"
#include "base/paths.h"
#include "base/registry_windows.h"
#include "base/text.h"
#include "shell/shell_windows.h"

namespace tarvok {

namespace {

std::string stripQuotes(std::string s) {
    while (!s.empty() && s.front() == '"') s.erase(s.begin());
    while (!s.empty() && s.back() == '"') s.pop_back();
    return s;
}

bool isExistingFile(const std::string& path) {
    if (path.empty()) return false;
    const DWORD attrs = GetFileAttributesW(toWide(path).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// Accepts a drive letter with colon and separator, or two leading separators. "C:x.dll" and
// "\x.dll" fail, since both still depend on the current drive or folder.
bool isAbsolutePath(std::string_view p) {
    return (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) ||
           (p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/'));
}

bool hasSeparator(std::string_view s) { return s.find_first_of("\\/") != std::string_view::npos; }

std::string systemRoot() { return envVar("SystemRoot").value_or(std::string()); }

// The module as a data file; nullptr unless `path` is a full path that loads.
HMODULE loadAsDataFile(const std::string& path) {
    // Given a relative name, LoadLibraryExW would search for the file itself, so such names stop
    // before the call.
    if (!isAbsolutePath(path)) return nullptr;
    const std::wstring w = toWide(path);
    HMODULE m = LoadLibraryExW(w.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!m) m = LoadLibraryExW(w.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    return m;
}

}  // namespace

std::string iconSpecToBase64(const std::string& spec) {
    // Only the outer quotes go here. In "C:\a b\x.dll",-3 the closing quote sits before the comma
    // and survives until the file part is stripped below.
    const std::string text = trim(expandWinEnv(stripQuotes(spec)));
    const size_t comma = text.rfind(',');
    if (comma != std::string::npos && comma > 0 && comma + 1 < text.size()) {
        const std::string tail = trim(std::string_view(text).substr(comma + 1));
        const bool digits = !tail.empty() && tail.find_first_not_of("0123456789") == std::string::npos;
        const bool negative = tail.starts_with("-") && !hasSeparator(tail);
        if (digits || negative) {
            const std::string file = stripQuotes(trim(std::string_view(text).substr(0, comma)));
            int32_t number = 0;
            const auto [end, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), number);
            // The whole tail must parse and fit 32 bits. "-1a" or 99999999999 fails this and falls
            // through to the plain file check.
            if (ec == std::errc() && end == tail.data() + tail.size()) return extractModuleIconBase64(file, number);
        }
    }
    // A comma may belong to the file name: "C:\icons\a,b.ico" has no numeric tail and is looked up
    // whole.
    return isExistingFile(text) ? getShellIconBase64(text, 32) : std::string();
}

std::string extractModuleIconBase64(const std::string& module, int number) {
    const bool bare = !hasSeparator(module);
    const std::string full = bare ? searchPathResolve(module) : module;
    // Widened before negating, because the lowest 32-bit value has no positive counterpart. The
    // sign is dropped, so 5 and -5 ask for the same resource.
    const int64_t id = number < 0 ? -int64_t(number) : int64_t(number);
    if (const UniqueModule m(loadAsDataFile(full)); m) {
        std::string text;
        // Resource ids have 16 bits; without the upper limit the WORD cast would turn 65537 into
        // 1.
        if (id > 0 && id <= 0xFFFF) {
            if (const UniqueIcon icon(static_cast<HICON>(LoadImageW(m.get(), MAKEINTRESOURCEW(WORD(id)), IMAGE_ICON, 32, 32, 0)));
                icon)
                text = hiconToPNGBase64(icon.get());
        }
        if (!text.empty()) return text;
    }
    if (isAbsolutePath(full)) {
        if (std::string text = getShellIconBase64(full, 32); !text.empty()) return text;
    }
    const std::string root = systemRoot();
    // Last resort for a bare name, whether the search found no file or the file found gave no
    // icon. The System32 path is passed on without an existence check.
    if (bare && !root.empty()) return getShellIconBase64(joinPath(joinPath(root, "System32"), module), 32);
    return {};
}

std::string defaultMenuIconBase64() {
    // The system's own picture: read at the first use and unchanged for the process.
    static const std::string icon = [] {
        // The first location that yields a picture wins. If none does, the empty result is kept
        // too and not tried again.
        for (const char* spec : {"imageres.dll,-1024", "imageres.dll,-1002", "shell32.dll,0"})
            if (std::string found = iconSpecToBase64(spec); !found.empty()) return found;
        return std::string();
    }();
    return icon;
}

std::string resolveMenuIcon(HKEY key, const std::string& command) {
    for (const wchar_t* name : {L"Icon", L"IconResource"}) {
        const std::string spec = regStringOr(key, name);
        if (spec.empty()) continue;
        // A value that is present but gives no picture does not end the search; the next source
        // still gets its turn.
        if (std::string icon = iconSpecToBase64(spec); !icon.empty()) return icon;
    }
    return commandExeIcon(command);
}

std::string commandExeIcon(const std::string& command) {
    const std::wstring w = toWide(trim(expandWinEnv(command)));
    size_t end = 0;
    while (end < w.size() && !std::iswspace(w[end])) ++end;
    const std::string program = stripQuotes(toUtf8(std::wstring_view(w).substr(0, end)));
    if (program.empty()) return {};
    // A program written with a separator comes back unchecked, so the existence test below is
    // still needed.
    const std::string path = searchPathResolve(program);
    return isExistingFile(path) ? getShellIconBase64(path, 32) : std::string();
}

HMODULE loadModuleAsDataFile(const std::string& module) {
    // An unresolved bare name becomes an empty string, which loadAsDataFile refuses.
    return loadAsDataFile(hasSeparator(module) ? module : searchPathResolve(module));
}

std::string searchPathResolve(const std::string& name) {
    if (name.empty()) return {};
    if (isAbsolutePath(name) || hasSeparator(name)) return name;
    std::vector<std::string> candidates;
    const std::string root = systemRoot();
    if (!root.empty()) {
        candidates.push_back(joinPath(joinPath(root, "System32"), name));
        candidates.push_back(joinPath(root, name));
    }
    const std::string path = envVar("PATH").value_or(std::string());
    size_t start = 0;
    // The bound includes path.size() so that the last entry, which has no semicolon after it, ends
    // the loop cleanly: for "a;b" start goes 0, 2, 4. Empty entries are skipped.
    while (start <= path.size()) {
        size_t semi = path.find(';', start);
        if (semi == std::string::npos) semi = path.size();
        const std::string entry = trim(std::string_view(path).substr(start, semi - start));
        // Only absolute entries: a relative one would search the working folder.
        if (!entry.empty() && isAbsolutePath(entry)) candidates.push_back(joinPath(entry, name));
        start = semi + 1;
    }
    for (const auto& c : candidates)
        if (isExistingFile(c)) return c;
    return {};
}

}  // namespace tarvok
