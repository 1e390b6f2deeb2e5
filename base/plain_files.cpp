#include "base/plain_files.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>

#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"

namespace tarvok {

namespace {

Error linkRefused(const std::string& path) { return Error("拒绝使用链接或联接点：" + path); }

// A reparse point shows in the attributes of the path (Wine shows its host links there only) or of
// an open handle (on Windows, the only answer that can't change after the check).
bool pathIsReparsePoint(const std::string& path) {
    const DWORD a = GetFileAttributesW(toWide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

Status checkHandle(HANDLE h, const std::string& path, bool wantDirectory) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return fail(lastError("读取文件信息 " + path));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail(linkRefused(path));
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return fail(linkRefused(path));
    const bool isDirectory = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    if (isDirectory != wantDirectory)
        return fail(Error((wantDirectory ? "不是文件夹：" : "不是普通文件：") + path));
    if (!wantDirectory && info.nNumberOfLinks > 1) return fail(Error("拒绝使用有多个链接名的文件：" + path));
    if (pathIsReparsePoint(path)) return fail(linkRefused(path));
    return {};
}

// The folder of `path`, opened without delete sharing: while it is held, the folder can be neither
// renamed nor removed, so the checked folder is the one the file is opened in.
Result<UniqueFile> holdFolderOf(const std::string& path) {
    const std::string folder = parentDir(path);
    UniqueFile dir(CreateFileW(toWide(folder).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr));
    if (!dir) return fail(lastError("打开文件夹 " + folder));
    if (auto s = checkHandle(dir.get(), folder, true); !s) return fail(std::move(s.error()));
    return dir;
}

}  // namespace

Status writeAllTo(HANDLE h, std::string_view bytes, const std::string& path) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD put = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
        if (!WriteFile(h, bytes.data() + done, want, &put, nullptr) || put == 0) return fail(lastError("写入 " + path));
        done += put;
    }
    return {};
}

Status replacePlainFile(const std::string& path, std::string_view bytes) {
    auto folder = holdFolderOf(path);
    if (!folder) return fail(std::move(folder.error()));
    // The link itself is opened, never its target; an existing link is then refused below.
    UniqueFile f(CreateFileW(toWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!f) return fail(lastError("打开 " + path));
    if (auto s = checkHandle(f.get(), path, false); !s) return s;
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(f.get(), zero, nullptr, FILE_BEGIN) || !SetEndOfFile(f.get()))
        return fail(lastError("清空 " + path));
    if (auto s = writeAllTo(f.get(), bytes, path); !s) return s;
    FlushFileBuffers(f.get());
    return {};
}

Result<std::string> readPlainFile(const std::string& path, size_t limit) {
    auto folder = holdFolderOf(path);
    if (!folder) return fail(std::move(folder.error()));
    UniqueFile f(CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!f) return fail(lastError("打开 " + path));
    if (auto s = checkHandle(f.get(), path, false); !s) return fail(std::move(s.error()));
    std::string out(limit, '\0');
    size_t done = 0;
    while (done < limit) {
        DWORD got = 0;
        if (!ReadFile(f.get(), out.data() + done, static_cast<DWORD>(limit - done), &got, nullptr))
            return fail(lastError("读取 " + path));
        if (got == 0) break;
        done += got;
    }
    out.resize(done);
    return out;
}

}  // namespace tarvok
