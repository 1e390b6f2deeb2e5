#include "fs/itemprops_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <cwchar>

#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/paths.h"

namespace tarvok {

namespace {

uint64_t ticksOf(const FILETIME& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

// A drive root ("X:\"), a share root ("\\server\share") or a server ("\\server", "\\server\"):
// the find functions give no entry for these.
bool isRootPath(const std::string& p) {
    if (p.size() == 3 && p[1] == ':') return true;
    if (!p.starts_with("\\\\")) return false;
    size_t server = p.find('\\', 2);
    if (server == std::string::npos || server + 1 == p.size()) return true;
    return p.find('\\', server + 1) == std::string::npos;
}

std::string lastElement(const std::string& p) {
    if (p.size() == 3 && p[1] == ':') return p;  // a drive root is named by itself
    auto cut = p.find_last_of('\\');
    return cut == std::string::npos ? p : p.substr(cut + 1);
}

}  // namespace

Result<FileProps> localProperties(const std::string& path) {
    const std::wstring wide = longPathW(path);
    FileProps props;
    props.path = path;
    DWORD attrs = 0;
    // Wildcards (including the find functions' "<", ">" and '"') would make a search out of the
    // name; such names, and roots, are examined by attributes alone.
    if (!isRootPath(path) && path.find_first_of("*?<>\"") == std::string::npos) {
        WIN32_FIND_DATAW fd;
        UniqueFind find(FindFirstFileExW(wide.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0));
        if (!find) return fail(lastError("无法读取 " + path + " 的属性"));
        props.name = toUtf8(std::wstring_view(fd.cFileName, wcsnlen(fd.cFileName, MAX_PATH)));
        attrs = fd.dwFileAttributes;
        props.size = static_cast<int64_t>((uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
        props.modified = unixSecondsFromFileTime(ticksOf(fd.ftLastWriteTime));
    } else {
        WIN32_FILE_ATTRIBUTE_DATA ad;
        if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &ad))
            return fail(lastError("无法读取 " + path + " 的属性"));
        props.name = lastElement(path);
        attrs = ad.dwFileAttributes;
        props.size = static_cast<int64_t>((uint64_t(ad.nFileSizeHigh) << 32) | ad.nFileSizeLow);
        props.modified = unixSecondsFromFileTime(ticksOf(ad.ftLastWriteTime));
    }
    props.isDir = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
    props.extension = std::string(extensionOf(props.name));
    props.created = props.modified;
    // A folder opens only with backup semantics, which this read does not ask for: its creation
    // time stays its last-write time (some systems would open it anyway, hence the explicit test).
    if (!props.isDir) {
        if (int64_t created = fileCreatedTime(path); created > 0) props.created = created;
    }
    return props;
}

bool isHiddenFile(const std::string& path) {
    DWORD a = GetFileAttributesW(longPathW(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_HIDDEN);
}

int64_t fileCreatedTime(const std::string& path) {
    UniqueFile h(CreateFileW(longPathW(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr));
    if (!h) return 0;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h.get(), &info)) return 0;
    int64_t t = unixSecondsFromFileTime(ticksOf(info.ftCreationTime));
    return t > 0 ? t : 0;
}

}  // namespace tarvok
