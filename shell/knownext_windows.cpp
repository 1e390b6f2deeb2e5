/*
 * Builds the list of registered file extensions by merging the ".ext" keys of the user's and the
 * machine's classes. A scan first collects the key names from all roots, then drops those that
 * can't be plain extensions or whose class asks to stay visible. The resulting list is cached
 * behind a once-flag.
 */
#include "shell/knownext_windows.h"

#include <algorithm>
#include <set>

#include "base/handles.h"
#include "base/registry_windows.h"
#include "base/text.h"

namespace tarvok {

namespace {

std::string lowerAscii(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // UTF-8 bytes above 0x7F would be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

}  // namespace

std::vector<HKEY> classesRoots() {
    std::vector<HKEY> roots;
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        // A hive whose key can't be opened is left out, so the result may hold fewer than two
        // roots or none.
        if (auto key = regOpen(hive, L"Software\\Classes", KEY_READ)) roots.push_back(key.release());
    }
    return roots;  // kept open: the program's list is read once
}

bool progIDAlwaysShowsExt(const std::vector<HKEY>& roots, const std::string& extKey) {
    const std::wstring ext = toWide(extKey);
    std::wstring progId;
    for (HKEY root : roots) {
        if (auto key = regOpen(root, ext)) {
            progId = toWide(regStringOr(key.get(), nullptr));
            // The first root with a non-empty default value decides the class, so the user's
            // choice hides the machine's.
            if (!progId.empty()) break;
        }
    }
    if (progId.empty()) return false;
    // The class is looked up in all roots again, since a ProgID named under one hive may be
    // defined under the other.
    for (HKEY root : roots) {
        if (regHasValue(regOpen(root, progId).get(), L"AlwaysShowExt")) return true;
    }
    return false;
}

std::vector<std::string> scanKnownExtensions(const std::vector<HKEY>& roots) {
    std::set<std::string> names;  // extension key names as written, merged over the roots
    for (HKEY root : roots) {
        for (const auto& name : regSubKeyNames(root))
            if (name.size() > 1 && name[0] == L'.') names.insert(toUtf8(name));
    }
    std::set<std::string> out;
    for (const auto& name : names) {
        std::string ext = lowerAscii(name.substr(1));
        if (ext.find_first_of("\\*?") != std::string::npos) continue;
        if (progIDAlwaysShowsExt(roots, name)) continue;
        // The set merges spellings that differ in case: ".TXT" in one root and ".txt" in the other
        // leave a single "txt".
        out.insert(std::move(ext));
    }
    return {out.begin(), out.end()};
}

std::vector<std::string> KnownExtensions::list() {
    // If the scan throws, the flag stays unset and the next call scans again. Once it has
    // succeeded list_ is never written, so it can be copied without a lock.
    std::call_once(once_, [this] { list_ = scanKnownExtensions(classesRoots()); });
    return list_;
}

}  // namespace tarvok
