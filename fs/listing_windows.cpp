/*
 * Reads one Windows folder through the find API into entries and puts entries into display order.
 * `readLocalDir` returns them as the system yields them, so a caller that wants display order
 * passes the result to `sortEntries`. The sort compares keys made by `lowerName`, while the icons
 * document is recognised by ASCII folding alone.
 */
#include "fs/listing_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <numeric>

#include "base/handles.h"
#include "base/text.h"
#include "fs/paths.h"

namespace tarvok {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string lowerName(std::string_view name) {
    std::string key(name);
    bool ascii = true;
    for (auto& c : key) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
        c = lowerAscii(c);
    }
    if (ascii) return key;
    // Starts again from `name`, because `key` may already be lower-cased up to the first non-ASCII
    // byte.
    std::wstring w = toWide(name);
    CharLowerBuffW(w.data(), static_cast<DWORD>(w.size()));
    return toUtf8(w);
}

namespace {

uint64_t ticksOf(const FILETIME& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

bool isDotOrDotDot(const wchar_t* n) { return n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0)); }

bool folderExists(const std::string& dir) {
    // INVALID_FILE_ATTRIBUTES has every bit set, so without its own test a missing path would pass
    // as a directory.
    DWORD a = GetFileAttributesW(longPathW(dir).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool isDirIconsFile(std::string_view name) {
    constexpr std::string_view doc = "tarvok_icons.json";
    // Only the start of the name is compared, so "Tarvok_Icons.json.tmp" matches too; this length
    // check keeps the loop inside shorter names.
    if (name.size() < doc.size()) return false;
    for (size_t i = 0; i < doc.size(); ++i)
        if (lowerAscii(name[i]) != doc[i]) return false;
    return true;
}

Result<std::vector<Entry>> readLocalDir(const std::string& dir, const ReadObserver& observer) {
    std::wstring pattern = longPathW(dir);
    if (pattern.empty() || pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';

    std::vector<Entry> out;
    WIN32_FIND_DATAW fd;
    UniqueFind find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH));
    if (!find) {
        // Saved first, since `folderExists` makes system calls that can overwrite the last error.
        DWORD code = GetLastError();
        // A drive root has no "." entry: an empty one reads as "nothing found".
        if (code == ERROR_FILE_NOT_FOUND && folderExists(dir)) return out;
        return fail(win32Error("无法打开文件夹 " + dir, code));
    }

    std::string prefix = dir;
    if (prefix.back() != '\\') prefix += '\\';
    size_t read = 0;
    do {
        // In a do-while, `continue` still evaluates the condition, so the read moves on to the
        // next item.
        if (isDotOrDotDot(fd.cFileName)) continue;
        Entry e;
        e.name = toUtf8(std::wstring_view(fd.cFileName, wcsnlen(fd.cFileName, MAX_PATH)));
        if (isDirIconsFile(e.name)) continue;
        e.path.reserve(prefix.size() + e.name.size());
        e.path.append(prefix).append(e.name);
        e.isDir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        e.size = static_cast<int64_t>((uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
        e.modified = unixSecondsFromFileTime(ticksOf(fd.ftLastWriteTime));
        e.extension = std::string(extensionOf(e.name));
        e.hidden = (fd.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
        out.push_back(std::move(e));
        if (observer) observer(++read);
    } while (FindNextFileW(find.get(), &fd));

    // Still the code of the FindNextFileW call that ended the loop. Anything but the normal end
    // discards the entries gathered so far.
    DWORD code = GetLastError();
    if (code != ERROR_NO_MORE_FILES) return fail(win32Error("读取文件夹 " + dir + " 失败", code));
    return out;
}

void sortEntries(std::vector<Entry>& entries) {
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const auto& e : entries) keys.push_back(lowerName(e.name));
    std::vector<uint32_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0u);
    // Sorting indices keeps `keys` and `entries` aligned: "b.txt", folder "Docs", "A.txt" gives
    // the order 1, 2, 0.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        if (entries[a].isDir != entries[b].isDir) return entries[a].isDir;
        return keys[a] < keys[b];  // std::string compares as unsigned bytes
    });
    std::vector<Entry> sorted;
    sorted.reserve(entries.size());
    for (uint32_t i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

}  // namespace tarvok
