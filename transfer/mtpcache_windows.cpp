// Local copies of device files: the size-limited cache keyed by path, size and date, the open
// copies under the file's own name, opening device items, and whole-file reads into memory.
#include "transfer/mtpdev_windows.h"

#include <shellapi.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/diag_windows.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/tree_walk_windows.h"

namespace tarvok {

namespace {

constexpr uint64_t kTwoHoursTicks = 2ull * 3600 * 10'000'000;

uint64_t nowTicks() {
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

uint64_t ticksOf(const FILETIME& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

int64_t fileSizeOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(longPathW(path).c_str(), GetFileExInfoStandard, &data)) return -1;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
    return int64_t((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

// Access and modification times set to now; errors ignored.
void touchFile(const std::string& path) {
    UniqueFile f(CreateFileW(longPathW(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!f) return;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    SetFileTime(f.get(), nullptr, &now, &now);
}

// Removes the entries of `dir` last written more than 2 hours ago: files only, or sub-folders too.
void cleanOlderThanTwoHours(const std::string& dir, bool folders) {
    WIN32_FIND_DATAW fd{};
    UniqueFind h(FindFirstFileW(longPathW(joinPath(dir, "*")).c_str(), &fd));
    if (!h) return;
    const uint64_t now = nowTicks();
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        const bool isDir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (isDir != folders || ticksOf(fd.ftLastWriteTime) + kTwoHoursTicks >= now) continue;
        const std::string full = joinPath(dir, toUtf8(name));
        if (isDir) (void)removeTree(full);
        else DeleteFileW(longPathW(full).c_str());
    } while (FindNextFileW(h.get(), &fd));
}

// Copies a local file; a failed copy leaves no target.
Status copyFileLocal(const std::string& source, const std::string& target) {
    if (CopyFileW(longPathW(source).c_str(), longPathW(target).c_str(), FALSE)) return {};
    Error e = lastError("复制文件失败");
    DeleteFileW(longPathW(target).c_str());
    return fail(std::move(e));
}

bool plainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

}  // namespace

std::shared_ptr<std::mutex> Devices::fetchLockFor(const std::string& path) {
    std::lock_guard lock(fetchLocksMu_);
    auto& slot = fetchLocks_[trim(path)];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

void Devices::trimCache() {
    struct CacheFile {
        std::string name;
        int64_t size;
        uint64_t mtime;
    };
    std::vector<CacheFile> files;
    WIN32_FIND_DATAW fd{};
    UniqueFind h(FindFirstFileW(longPathW(joinPath(deps_.cacheDir, "*")).c_str(), &fd));
    if (!h) return;
    int64_t total = 0;
    do {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const int64_t size = int64_t((uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
        files.push_back({toUtf8(fd.cFileName), size, ticksOf(fd.ftLastWriteTime)});
        total += size;
    } while (FindNextFileW(h.get(), &fd));
    if (total <= deps_.cacheTotalLimit) return;
    std::sort(files.begin(), files.end(), [](const CacheFile& a, const CacheFile& b) { return a.name < b.name; });
    std::stable_sort(files.begin(), files.end(), [](const CacheFile& a, const CacheFile& b) { return a.mtime < b.mtime; });
    for (const auto& f : files) {
        if (total <= deps_.cacheTotalLimit) break;
        if (DeleteFileW(longPathW(joinPath(deps_.cacheDir, f.name)).c_str())) total -= f.size;
    }
}

Result<std::string> Devices::cachedFile(const std::string& rawPath) {
    const std::string path = trim(rawPath);
    if (!isMtpPath(path)) return path;
    const std::string name = mtpBaseName(path);
    if (name.empty()) return fail("设备根目录不是文件");
    int64_t size = 0, modified = 0;
    bool known = false;
    if (auto p = props(path, false)) {
        size = p->size;
        modified = p->modified;
        known = size != 0 || modified != 0;
    }
    if (size > deps_.cacheFileLimit) return fail(fmt::format("「{}」有 {}，请先复制到本地磁盘再打开", name, humanBytes(size)));

    auto copyInto = [&](const std::string& dir, const std::string& targetName) -> Status {
        return runOnOwnSta([&]() -> Status {
            return mtpShellSession([&](IShellFolder* desktop) -> Status {
                return transferOne(desktop, "copy", path, dir, targetName);
            });
        });
    };

    if (!known) {
        // Without the item's size and date a cached copy could never be told stale: the file is
        // fetched afresh into a folder of its own.
        cleanOlderThanTwoHours(deps_.fetchDir, true);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        const std::string dir = joinPath(deps_.fetchDir, fmt::format("f{}", ns));
        if (Status st = createDirs(dir); !st) return fail(st.error());
        if (Status st = copyInto(dir, name); !st) {
            (void)removeTree(dir);
            return fail(st.error());
        }
        return joinPath(dir, name);
    }

    const std::string key = mtpCacheKey(path, name, size, modified);
    const std::string cacheFile = joinPath(deps_.cacheDir, key);
    if (fileSizeOf(cacheFile) > 0) {
        touchFile(cacheFile);
        return cacheFile;
    }
    auto lockPtr = fetchLockFor(path);
    std::lock_guard lock(*lockPtr);
    if (fileSizeOf(cacheFile) > 0) {
        touchFile(cacheFile);
        return cacheFile;
    }
    if (Status st = createDirs(deps_.cacheDir); !st) return fail(st.error());
    const std::string partName = key + ".part";
    const std::string part = joinPath(deps_.cacheDir, partName);
    DeleteFileW(longPathW(part).c_str());
    if (Status st = copyInto(deps_.cacheDir, partName); !st) {
        DeleteFileW(longPathW(part).c_str());
        return fail(st.error());
    }
    if (!MoveFileExW(longPathW(part).c_str(), longPathW(cacheFile).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        Error e = lastError("缓存文件改名失败");
        DeleteFileW(longPathW(part).c_str());
        return fail(std::move(e));
    }
    // The fetch is this copy's latest use: a copy may keep the device file's own date, which would
    // otherwise make the file just fetched the first that trimming removes.
    touchFile(cacheFile);
    trimCache();
    return cacheFile;
}

Result<std::string> Devices::openLocalPath(const std::string& path) {
    auto cached = cachedFile(path);
    if (!cached) return cached;
    const std::string name = mtpBaseName(path);
    if (!plainFileName(name)) return cached;
    if (!createDirs(deps_.openDir)) return cached;
    cleanOlderThanTwoHours(deps_.openDir, false);
    const std::string target = joinPath(deps_.openDir, name);
    DeleteFileW(longPathW(target).c_str());
    // A copy of its own, never a link: the program that opens it may write to it, and the cached
    // copy must stay what the device holds.
    if (copyFileLocal(*cached, target)) return target;
    return cached;
}

Status Devices::open(const std::string& path) {
    auto p = props(path, true);
    if (p && p->isDir) {
        return mtpShellSession([&](IShellFolder* desktop) -> Status {
            auto item = resolve(desktop, path, true);
            if (!item) return fail(item.error());
            SHELLEXECUTEINFOW info{};
            info.cbSize = sizeof info;
            info.fMask = SEE_MASK_IDLIST | SEE_MASK_FLAG_NO_UI;
            info.lpIDList = item->abs.get();
            info.nShow = SW_SHOWNORMAL;
            SetLastError(0);
            if (!ShellExecuteExW(&info)) {
                const DWORD code = GetLastError();
                return fail(win32Error("ShellExecuteExW", code ? code : 1));
            }
            UniqueHandle process(info.hProcess);  // set only when asked for: closed should a shell set it anyway
            return {};
        });
    }
    auto local = openLocalPath(path);
    if (!local) return fail(local.error());
    if (!deps_.opener) return fail("无法打开本地副本：没有打开它的程序");
    return deps_.opener(*local);
}

Result<std::string> Devices::readBytes(const std::string& path) {
    std::string out;
    Status st = mtpShellSession([&](IShellFolder* desktop) -> Status {
        auto item = resolve(desktop, path, true);
        if (!item) return fail(item.error());
        if (item->isDir) return fail("这是一个文件夹");
        if (auto shellItem = shellItemOf(item->abs.get()); !shellItem)
            return fail("无法打开设备条目：" + shellItem.error().message());
        auto stream = shellItemStream(item->abs.get());
        if (!stream) return fail("无法读取设备文件：" + stream.error().message());
        ShellPtr<IStream> owned(*stream);
        std::string chunk(64 * 1024, '\0');
        // A failed read is the device's error, never the file's end: a part of the file must not
        // be shown (or edited) as if it were all of it.
        for (;;) {
            auto got = shellStreamRead(owned.get(), chunk.data(), chunk.size());
            if (!got) return fail(got.error());
            out.append(chunk.data(), *got);
            if (int64_t(out.size()) > kDeviceReadLimit)
                return fail(fmt::format("文件超过 {}，请先复制到本地磁盘", humanBytes(kDeviceReadLimit)));
            if (*got == 0) break;
        }
        if (out.empty()) return fail("设备返回了空内容");
        return {};
    });
    if (!st) return fail(st.error());
    return out;
}

}  // namespace tarvok
