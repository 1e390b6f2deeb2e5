#include "fs/remove_link_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <cwchar>
#include <optional>
#include <string_view>

#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/file_identity_windows.h"
#include "fs/fs_error.h"
#include "fs/itemstat_windows.h"
#include "fs/paths.h"

namespace tarvok {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The last element of a full path.
std::wstring leafOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Whether the folder lists an entry spelled exactly `name`, letter case counting.
bool listsExactly(const std::string& folder, const std::wstring& name) {
    WIN32_FIND_DATAW fd;
    UniqueFind find(FindFirstFileExW(longPathW(joinPath(folder, toUtf8(name))).c_str(), FindExInfoBasic, &fd,
                                     FindExSearchNameMatch, nullptr, 0));
    if (!find) return false;
    do {
        if (name == std::wstring_view(fd.cFileName, wcsnlen(fd.cFileName, MAX_PATH))) return true;
    } while (FindNextFileW(find.get(), &fd));
    return false;
}

// True when a handle opened on the item itself leads elsewhere than its folder joined with its
// name (or with the short name of what it opened): the system opened what a link points to.
// A name that differs from the opened one in letter case only is the item itself when the folder
// holds no entry of its exact spelling (the user typed another case); when the folder lists both
// spellings, they are two entries, and the one given is a link to the other ("x.txt -> X.txt").
// False when that cannot be told (the item or its folder cannot be opened or asked).
bool opensElsewhere(const std::string& path) {
    const std::string folder = parentDir(path);
    if (folder.empty() || folder == path) return false;
    auto item = openedPathOf(path, Links::NoFollow);
    if (!item) return false;
    auto dir = openedPathOf(folder, Links::Follow);
    if (!dir) return false;
    std::wstring prefix = *dir;
    if (prefix.empty() || prefix.back() != L'\\') prefix += L'\\';
    const std::wstring given = toWide(baseName(path));
    const std::wstring folded = nameFoldKey(toUtf8(*item));
    if (nameFoldKey(toUtf8(prefix + given)) == folded) {
        const std::wstring opened = leafOf(*item);
        return opened != given && listsExactly(folder, given) && listsExactly(folder, opened);
    }
    // Named by its short (8.3) name: the same item when that is the short name of what was opened.
    std::wstring shortPath(MAX_PATH + 1, L'\0');
    DWORD n = GetShortPathNameW(item->c_str(), shortPath.data(), DWORD(shortPath.size()));
    if (n > 0 && n < shortPath.size()) {
        shortPath.resize(n);
        if (nameFoldKey(toUtf8(leafOf(shortPath))) == nameFoldKey(toUtf8(given)) &&
            nameFoldKey(toUtf8(prefix + leafOf(*item))) == folded)
            return false;
    }
    return true;
}

}  // namespace

bool isLinkItem(const std::string& path, unsigned long attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
    return opensElsewhere(path);
}

Status linkReachableAlone(const std::string& path) {
    const Error refused("系统只能打开链接指向的位置");
    if (opensElsewhere(path)) return fail(refused);
    const std::wstring w = longPathW(path);
    UniqueFile link(CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    UniqueFile target(CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (link && target) {
        auto a = identityOf(link.get()), b = identityOf(target.get());
        if (a && b && *a == *b) return fail(refused);
    }
    return {};
}

Status refuseLinkMove(const std::string& path, const char* verb) {
    const DWORD a = GetFileAttributesW(longPathW(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !isLinkItem(path, a)) return {};
    if (Status alone = linkReachableAlone(path); !alone)
        return fail(Error(std::string("无法") + verb + "链接 " + path + "：" + alone.error().message() +
                          "，为保护其中的内容未" + verb));
    return {};
}

// Removes the link through a handle opened on the link. A system that opens the link's target
// instead (Wine does, for host links) would delete the target: the link is then left in place and
// the failure reported.
Status removeLink(const std::string& path) {
    if (Status alone = linkReachableAlone(path); !alone)
        return fail(Error("无法删除链接 " + path + "：" + alone.error().message() + "，为保护其中的内容未删除"));
    UniqueFile link(CreateFileW(longPathW(path).c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!link) return fail(lastFileError("无法删除链接 " + path));
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(link.get(), FileDispositionInfo, &disposition, sizeof disposition))
        return fail(lastFileError("无法删除链接 " + path));
    link.reset();
    if (itemExists(path)) return fail("删除未生效：系统报告已完成，但 " + path + " 仍在原处");
    return {};
}

Status removeEntry(const std::string& path, unsigned long attributes) {
    if (isLinkItem(path, attributes)) return removeLink(path);
    const std::wstring w = longPathW(path);
    const bool dirLike = attributes & FILE_ATTRIBUTE_DIRECTORY;
    auto attempt = [&]() -> bool { return dirLike ? RemoveDirectoryW(w.c_str()) : DeleteFileW(w.c_str()); };
    if (!attempt()) {
        DWORD code = GetLastError();
        if (code == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY)) {
            SetFileAttributesW(w.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
            if (!attempt()) {
                code = GetLastError();
                SetFileAttributesW(w.c_str(), attributes);
                return fail(fileError("无法删除 " + path, code));
            }
        } else {
            return fail(fileError("无法删除 " + path, code));
        }
    }
    if (itemExists(path)) return fail("删除未生效：系统报告已完成，但 " + path + " 仍在原处");
    return {};
}

}  // namespace tarvok
