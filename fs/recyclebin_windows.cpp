/*
 * Moves items to the Windows recycle bin, but refuses where the shell would delete them for good.
 * Every path is first checked for form, length, links and whether its volume's bin can take it;
 * only when all pass does one shell call move the whole batch. Afterwards each path is looked up
 * again, because a reported success is not taken as proof.
 */
#include "fs/recyclebin_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <fmt/format.h>

#include "base/handles.h"
#include "base/registry_windows.h"
#include "base/text.h"
#include "fs/fileop_state.h"
#include "fs/inuse_retry.h"
#include "fs/itemstat_windows.h"
#include "fs/fs_error.h"
#include "fs/fs_test_seam.h"
#include "fs/paths.h"
#include "fs/remove_link_windows.h"
#include "fs/tree_walk_windows.h"

namespace tarvok {

// Marks the refusal in recycle(), letting a caller tell "would be deleted permanently" from other
// failures without reading the message.
const ErrorTag errNoRecycleBinTag{"no recycle bin"};

namespace {

// A volume can be mounted in a folder, so the system is asked first. If that fails, a drive path
// falls back to its first three characters, "C:\x" to "C:\"; any other path gives an empty result.
std::wstring volumeRootOf(const std::string& path) {
    wchar_t root[MAX_PATH + 1] = {};
    if (GetVolumePathNameW(toWide(path).c_str(), root, MAX_PATH)) return root;
    if (path.size() >= 3 && path[1] == ':') return toWide(path.substr(0, 3));
    return {};
}

// The per-volume settings of the bin under the current user: NukeOnDelete and MaxCapacity (MiB).
struct BinSettings {
    bool nukeOnDelete = false;
    int64_t maxBytes = -1;  // -1: not set
};

// A step that fails leaves the defaults, so missing settings read as "bin in use, size not set".
BinSettings binSettingsOf(const std::wstring& root) {
    BinSettings s;
    wchar_t volName[MAX_PATH] = {};
    if (!GetVolumeNameForVolumeMountPointW(root.c_str(), volName, MAX_PATH)) return s;
    std::wstring vol = volName;  // "\\?\Volume{GUID}\"
    size_t open = vol.find(L'{'), close = vol.find(L'}');
    if (open == std::wstring::npos || close == std::wstring::npos) return s;
    std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\BitBucket\\Volume\\" +
                       vol.substr(open, close - open + 1);
    const UniqueHKey k = regOpen(HKEY_CURRENT_USER, key);
    if (const auto nuke = regDword(k.get(), L"NukeOnDelete")) s.nukeOnDelete = *nuke != 0;
    if (const auto megabytes = regDword(k.get(), L"MaxCapacity")) s.maxBytes = int64_t(*megabytes) * 1024 * 1024;
    return s;
}

// The system's default bin size where the volume has no setting yet: a tenth of the first 40 GB
// of the volume and a twentieth of the rest.
int64_t defaultBinBytes(const std::wstring& root) {
    ULARGE_INTEGER total{};
    if (!GetDiskFreeSpaceExW(root.c_str(), nullptr, &total, nullptr)) return -1;
    const int64_t forty = int64_t(40) << 30;
    int64_t t = int64_t(total.QuadPart);
    // A volume of 100 GB gives 4 GB for the first 40 and 3 GB for the other 60, so 7 GB.
    return t <= forty ? t / 10 : forty / 10 + (t - forty) / 20;
}

RecycleCheck systemCheck(const std::string& path, int64_t size) {
    if (path.starts_with("\\\\")) return {false, "网络位置没有回收站"};
    std::wstring root = volumeRootOf(path);
    if (root.empty()) return {false, "无法确定所在的卷"};
    switch (GetDriveTypeW(root.c_str())) {
        case DRIVE_REMOTE: return {false, "网络驱动器没有回收站"};
        case DRIVE_REMOVABLE: return {false, "可移动磁盘没有回收站"};
        case DRIVE_CDROM: return {false, "光盘没有回收站"};
        case DRIVE_NO_ROOT_DIR:
        case DRIVE_UNKNOWN: return {false, "无法确定所在的卷"};
        default: break;
    }
    SHQUERYRBINFO info{};
    info.cbSize = sizeof(info);
    if (FAILED(SHQueryRecycleBinW(root.c_str(), &info))) return {false, "该驱动器没有回收站"};
    BinSettings s = binSettingsOf(root);
    if (s.nukeOnDelete) return {false, "该驱动器的回收站设置为“不将文件移到回收站”"};
    // A configured size of 0 counts as set. If neither the setting nor the volume size can be
    // read, cap is -1 and the size test is skipped.
    int64_t cap = s.maxBytes >= 0 ? s.maxBytes : defaultBinBytes(root);
    if (cap >= 0 && size > cap)
        return {false, fmt::format("项目大小（{} 字节）超过回收站容量（{} 字节）", size, cap)};
    return {};
}

}  // namespace

RecycleCheck recycleBinCheck(const std::string& path, int64_t size) {
    const auto seam = fsTestSeam();
    return seam->recycleBin ? seam->recycleBin(path, size) : systemCheck(path, size);
}

// SHFileOperationW has return codes of its own that differ from the system's error codes, so the
// system's message lookup could give unrelated text. Unlisted codes appear in hexadecimal, for
// example 183 as 0xB7.
std::string deMessage(unsigned code) {
    switch (code) {
        case 2: return "找不到文件";
        case 3: return "路径不存在";
        case 5:
        case 120: return "拒绝访问（文件可能正在使用或只读）";
        case 32: return "文件正在使用中（可能被其它程序或正在进行的文件操作占用）";
        case 33: return "文件被锁定";
        case 124: return "路径过长";
        case 145: return "目录非空";
        case 1026: return "操作被中止";
        default: return fmt::format("系统错误码 0x{:X}", code);
    }
}

// Denied access and files in use are wrapped around a recognisable cause, so callers can react to
// the kind of error; other codes carry text only.
Error recycleBinErr(unsigned code) {
    std::string text = "移入回收站失败：" + deMessage(code);
    if (code == 5 || code == 120) {
        Error cause("permission denied", &errPermissionTag);
        return Error::wrap(text + ": " + cause.message(), cause);
    }
    if (code == 32 || code == 33) {
        Error cause = errFileInUse;
        return Error::wrap(text + ": " + cause.message(), cause);
    }
    return Error(text);
}

namespace {

Status recycle(const std::vector<std::string>& paths, const std::vector<int64_t>& knownSizes) {
    if (paths.empty()) return {};
    std::wstring list;
    for (const auto& p : paths) {
        // The shell takes one list separated by null characters, so a null inside a path would
        // split it into two different paths.
        if (p.find('\0') != std::string::npos) return fail("移入回收站失败：路径包含空字符：" + p);
        // The shell takes plain paths, and the system's conversion of an over-long plain path overruns.
        if (Status len = checkPathLength(p); !len) return fail(Error::wrap("移入回收站失败：" + len.error().message(), len.error()));
        auto st = statNoFollow(p);
        if (!st) return fail(Error::wrap("移入回收站失败：" + st.error().message(), st.error()));
        // `p` refers to an element of `paths`, so its address gives the index of the matching
        // known size.
        const size_t i = size_t(&p - paths.data());
        // A size given by the caller wins. Otherwise a real folder is measured as a tree, counting
        // as 0 if that fails, while files and links keep the size from their own entry.
        int64_t size = st->size;
        if (i < knownSizes.size()) size = knownSizes[i];
        else if (st->isDir && !st->isReparse) size = treeSize(p, WalkRoot::AsIs, {}).value_or(0);
        // The shell would move what a link points to where the system cannot reach the link alone.
        if (isLinkItem(p, st->attributes)) {
            if (Status alone = linkReachableAlone(p); !alone)
                return fail(Error("无法将链接移到回收站：" + p + "：" + alone.error().message() +
                                  "，为保护其中的内容未移动"));
        }
        RecycleCheck check = recycleBinCheck(p, size);
        if (!check.available)
            return fail(Error("无法移到回收站（" + check.reason + "），移入回收站将会永久删除：" + p, &errNoRecycleBinTag));
        list += toWide(p);
        list.push_back(L'\0');
    }
    // The extra null ends the list; without a double null the shell would read on past the last
    // path.
    list.push_back(L'\0');

    ComApartment apartment;
    SHFILEOPSTRUCTW op{};
    op.hwnd = nullptr;
    op.wFunc = FO_DELETE;
    op.pFrom = list.c_str();
    // FOF_ALLOWUNDO is what sends deleted items to the bin. The other flags suppress the dialogs,
    // so nobody would be asked before a permanent deletion and the checks above must decide.
    op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI;
    int code = SHFileOperationW(&op);
    if (code != 0) return fail(recycleBinErr(unsigned(code)));
    // An aborted operation can still return code 0, so the flag is tested separately.
    if (op.fAnyOperationsAborted) return fail("移入回收站被中止");
    // Shells (and servers behind them) can answer success for items they never moved.
    for (const auto& p : paths)
        if (itemExists(p)) return fail("移入回收站失败：系统报告已完成，但项目仍在原处：" + p);
    return {};
}

}  // namespace

Status moveToRecycleBinMulti(const std::vector<std::string>& paths) { return recycle(paths, {}); }
Status moveToRecycleBin(const std::string& path) { return recycle({path}, {}); }
// Passing a known size spares walking a folder's whole tree again.
Status moveToRecycleBin(const std::string& path, int64_t size) { return recycle({path}, {size}); }

}  // namespace tarvok
