/*
 * Works on names and relative paths as plain text, without asking a server or the disk. Relative
 * paths use "/" and are trimmed at both ends before they are split or joined, so the root is the
 * empty text. A member name on its way to a local folder goes through localNameForRemote, which
 * cleans it first and then lets validateName decide.
 */
#include "remote/webdav_names.h"

#include <algorithm>

#include "base/text.h"
#include "fs/names.h"

namespace tarvok {

const ErrorTag errLocalNameTooLongTag{"localNameTooLong"};

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

namespace {

// Only the part before the first dot counts, without its trailing blanks: "NUL .txt" gives "nul"
// and is reserved. "COM1.log" is reserved too, while "com10" is not, its stem being five
// characters long.
bool reservedDeviceStem(std::string_view name) {
    std::string stem = lowerAscii(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    static const char* const fixed[] = {"con", "prn", "aux", "nul", "conin$", "conout$", "clock$"};
    for (const char* f : fixed)
        if (stem == f) return true;
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '0' && stem[3] <= '9';
}

}  // namespace

// The result points into the caller's text and must not outlive it. A text of slashes alone
// becomes empty.
std::string_view webdavTrimSlashes(std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

std::string webdavBaseName(std::string_view rel) {
    rel = webdavTrimSlashes(rel);
    const size_t slash = rel.rfind('/');
    return std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
}

std::string webdavChildRel(std::string_view dirRel, std::string_view name) {
    dirRel = webdavTrimSlashes(dirRel);
    return dirRel.empty() ? std::string(name) : std::string(dirRel) + "/" + std::string(name);
}

void sortWebDavEntries(std::vector<Entry>& entries) {
    // Each name is lowered once, not in every comparison (listings run to many thousands).
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) keys.emplace_back(lowerAscii(entries[i].name), i);
    // The comparison reads `isDir` from `entries` through the stored index, so no entry may be
    // moved before the sort has ended.
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        const bool da = entries[a.second].isDir, db = entries[b.second].isDir;
        if (da != db) return da;
        return a.first < b.first;
    });
    std::vector<Entry> sorted;
    sorted.reserve(entries.size());
    for (const auto& k : keys) sorted.push_back(std::move(entries[k.second]));
    entries = std::move(sorted);
}

// A leading dot counts here, so ".profile" gives "profile", while webdavUniqueName takes such a
// name as all stem. "a.d/file" gives nothing, as its dot lies before the slash.
std::string webdavExtensionOf(std::string_view name) {
    const size_t sep = name.find_last_of("/\\");
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep) || dot + 1 == name.size())
        return {};
    return std::string(name.substr(dot + 1));
}

// `name` itself is not tried, so callers ask only once it is known to be in use. With "a (2).txt"
// taken, "a.txt" becomes "a (3).txt"; ".env" becomes ".env (2)". The comparison with `taken` is
// exact, letter case included.
std::string webdavUniqueName(const std::set<std::string>& taken, const std::string& name) {
    const size_t dot = name.rfind('.');
    const bool hasExt = dot != std::string::npos && dot != 0;
    const std::string stem = hasExt ? name.substr(0, dot) : name;
    const std::string ext = hasExt ? name.substr(dot) : std::string();
    for (int n = 2;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
        if (!taken.contains(candidate)) return candidate;
    }
}

bool webdavMemberNameUsable(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

Result<std::string> localNameForRemote(std::string_view name) {
    auto refuse = [&] { return fail("服务器返回了无法在本地使用的名称「" + std::string(name) + "」"); };
    if (name.empty() || name == "." || name == "..") return refuse();
    std::string out;
    out.reserve(name.size());
    for (unsigned char c : name) {
        // Bytes from 0x80 up pass unchanged, which keeps multi-byte UTF-8 characters whole.
        const bool bad = c < 0x20 || c == 0x7f || std::string_view("\\/:*?\"<>|").find(char(c)) != std::string_view::npos;
        out += bad ? '_' : char(c);
    }
    for (size_t i = out.size(); i > 0 && (out[i - 1] == '.' || out[i - 1] == ' '); --i) out[i - 1] = '_';
    // "CON" becomes "CON_" and "nul.txt" becomes "nul_.txt": the "_" goes before the first dot, or
    // at the end when there is none.
    if (reservedDeviceStem(out)) out.insert(std::min(out.find('.'), out.size()), "_");
    // The one name check of new local items has the last word.
    auto valid = validateName(out);
    // A name that validateName would accept only in altered form is refused too, so the name
    // returned is exactly the one checked.
    if (!valid || *valid != out) return refuse();
    // The system would answer such a name as a path it cannot find.
    if (const size_t units = toWide(out).size(); units > kLocalNameMaxUnits)
        return fail(Error("名称过长（" + std::to_string(units) + " 个字符，本地文件夹最多允许 " +
                              std::to_string(kLocalNameMaxUnits) + " 个）：" + std::string(name),
                          &errLocalNameTooLongTag));
    return out;
}

}  // namespace tarvok
