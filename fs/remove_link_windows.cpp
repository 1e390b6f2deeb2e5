#include "fs/remove_link_windows.h"

#include <winsock2.h>
#include <windows.h>

#include "base/handles.h"
#include "fs/file_identity_windows.h"
#include "fs/itemstat_windows.h"
#include "fs/oserror_windows.h"
#include "fs/paths.h"

namespace tarvok {

// Removes a junction, symbolic link or other reparse point itself, through a handle opened on the
// link. A system that opens the link's target instead (Wine does, for host links) would delete
// the target: the link is then left in place and the failure reported.
Status removeLink(const std::string& path) {
    const std::wstring w = longPathW(path);
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    UniqueFile link(CreateFileW(w.c_str(), DELETE | FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!link) return fail(lastFileError("无法删除链接 " + path));
    UniqueFile target(CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (target && identityOf(link.get()) && identityOf(link.get()) == identityOf(target.get()))
        return fail("无法删除链接 " + path + "：系统只能打开链接指向的位置，为保护其中的内容未删除");
    target.reset();
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(link.get(), FileDispositionInfo, &disposition, sizeof disposition))
        return fail(lastFileError("无法删除链接 " + path));
    link.reset();
    if (itemExists(path)) return fail("删除未生效：系统报告已完成，但 " + path + " 仍在原处");
    return {};
}

}  // namespace tarvok
