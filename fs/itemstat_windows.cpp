/*
 * Reads an item's kind, size, time and identity without following links. statNoFollow builds on
 * entryStatNoFollow and then opens the item for its identity, while itemExists asks only for
 * attributes and sorts the error code on failure.
 */
#include "fs/itemstat_windows.h"

#include <winsock2.h>
#include <windows.h>

#include "base/handles.h"
#include "fs/file_identity_windows.h"
#include "fs/paths.h"

namespace tarvok {

namespace {

int64_t ticksOf(const FILETIME& ft) { return int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime); }

// The codes taken to mean that nothing is there, including malformed names and a network path that
// is not found. Any other code, such as access denied, makes itemExists answer true.
bool isAbsence(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
           code == ERROR_BAD_PATHNAME || code == ERROR_INVALID_DRIVE || code == ERROR_BAD_NETPATH;
}

}  // namespace

Result<ItemStat> entryStatNoFollow(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA ad;
    if (!GetFileAttributesExW(longPathW(path).c_str(), GetFileExInfoStandard, &ad))
        return fail(lastError("无法读取 " + path + " 的属性"));
    ItemStat st;
    st.attributes = ad.dwFileAttributes;
    st.isDir = (ad.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    st.isReparse = (ad.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // Joins two 32-bit halves: high 1 and low 5 give 4294967301 bytes.
    st.size = st.isDir ? 0 : int64_t((uint64_t(ad.nFileSizeHigh) << 32) | ad.nFileSizeLow);
    st.modifiedNs = ticksOf(ad.ftLastWriteTime);
    return st;
}

Result<ItemStat> statNoFollow(const std::string& path) {
    auto st = entryStatNoFollow(path);
    if (!st) return st;
    // No access rights asked for: an item held open without sharing can still be identified.
    UniqueFile h(CreateFileW(longPathW(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // An item that cannot be opened or identified still counts as examined; both numbers stay 0.
    if (auto id = h ? identityOf(h.get()) : std::nullopt) {
        st->volume = id->volumeSerial;
        st->fileIndex = id->fileIndex;
    }
    return st;
}

bool itemExists(const std::string& path) {
    if (GetFileAttributesW(longPathW(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    return !isAbsence(GetLastError());
}

bool isDriveRoot(const std::string& path) { return path.size() == 3 && path[1] == ':'; }

}  // namespace tarvok
