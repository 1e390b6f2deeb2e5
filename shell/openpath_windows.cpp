/*
 * Picks a folder to open or a file to reveal out of command-line arguments, and hands out the
 * stored start-up folder once. Both scans take the first argument that fits and answer an empty
 * string when none does; they ask the file system, so a path that does not exist is passed over.
 */
#include "shell/openpath_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <mutex>

#include "base/paths.h"
#include "base/text.h"

namespace tarvok {

namespace {

// A drive root handed over as "C:\" arrives as C:" because the backslash escapes the closing quote:
// drop the quote and give the root its backslash back.
std::string withoutTrailingQuote(std::string s) {
    if (s.empty() || s.back() != '"') return s;
    s.pop_back();
    if (s.size() == 2 && s[1] == ':' && isalpha(static_cast<unsigned char>(s[0]))) s += '\\';
    return s;
}

bool iequalsPath(const std::string& a, const std::string& b) {
    return CompareStringOrdinal(toWide(a).c_str(), -1, toWide(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool isExistingFile(const std::string& path) {
    DWORD a = GetFileAttributesW(toWide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}
}  // namespace

std::string extractOpenPath(const std::vector<std::string>& args) {
    for (const auto& raw : args) {
        // Trimmed first so that the quote is the last character, and again for blanks that stood
        // in front of it.
        std::string a = trim(withoutTrailingQuote(trim(raw)));
        if (a.empty() || a[0] == '-') continue;
        if (isDirectory(a)) return a;
    }
    return {};
}

std::string extractRevealPath(const std::vector<std::string>& args) {
    const std::string self = exePath();
    for (const auto& raw : args) {
        std::string a = trim(raw);
        // The prefix has 8 characters, so "/SELECT,C:\a.txt" leaves "C:\a.txt".
        if (a.size() >= 8 && CompareStringOrdinal(toWide(a.substr(0, 8)).c_str(), -1, L"/select,", -1, TRUE) == CSTR_EQUAL) {
            a = trim(std::string_view(a).substr(8));
        } else if (!a.empty() && (a[0] == '-' || a[0] == '/')) {
            continue;
        }
        a = withoutTrailingQuote(a);
        if (a.empty() || (!self.empty() && iequalsPath(a, self))) continue;
        if (isExistingFile(a)) return a;
    }
    return {};
}

std::string StartupOpenPath::take() {
    // The lock makes reading and emptying one step, so two simultaneous calls cannot both get the
    // path.
    std::lock_guard lock(mu_);
    return std::exchange(path_, std::string());
}

}  // namespace tarvok
