#include "fs/rename_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <cwchar>

#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/file_identity_windows.h"
#include "fs/itemstat_windows.h"
#include "fs/fs_error.h"
#include "fs/paths.h"
#include "fs/remove_link_windows.h"

namespace tarvok {

namespace {

// The last element of `path` as the file system spells it; empty when it cannot be found.
std::string storedName(const std::string& path) {
    WIN32_FIND_DATAW fd;
    UniqueFind find(FindFirstFileExW(longPathW(path).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0));
    if (!find) return {};
    return toUtf8(std::wstring_view(fd.cFileName, wcsnlen(fd.cFileName, MAX_PATH)));
}

}  // namespace

Status renameVerified(const std::string& from, const std::string& to) {
    if (Status own = refuseLinkMove(from, "重命名"); !own) return own;
    // The same name in another letter case, or another name of the same item. An unknown identity
    // is never the same item: a different name then never takes the case-only road.
    const bool caseOnly = textEqualsLoose(from, to) || sameItem(from, to, Links::NoFollow);
    if (!caseOnly && itemExists(to)) return fail("已存在同名项目：" + to);
    auto before = statNoFollow(from);
    if (!MoveFileExW(longPathW(from).c_str(), longPathW(to).c_str(), 0))
        return fail(lastFileError("无法将 " + baseName(from) + " 改名为 " + baseName(to)));
    auto after = statNoFollow(to);
    bool moved = after.has_value();
    if (moved && before && before->fileIndex != 0)
        moved = after->volume == before->volume && after->fileIndex == before->fileIndex;
    if (moved && caseOnly) moved = storedName(to) == baseName(to);
    if (moved && !caseOnly) moved = !itemExists(from);
    if (!moved) return fail("改名未生效：系统报告已完成，但 " + from + " 没有变为 " + to);
    return {};
}

}  // namespace tarvok
