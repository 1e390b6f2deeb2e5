/*
 * Packs an item into a zip archive and reads an archive back into memory. Packing writes a
 * temporary file next to the target, walks folders depth first, finishes and flushes the archive,
 * closes it and then renames it over the target, so a failure part way leaves an earlier archive
 * as it was. Reading limits both the archive file and the running total of its members, and turns
 * the zip layer's tagged errors into the archive browser's texts.
 */
#include "shell/zip_archive.h"

#include <winsock2.h>
#include <windows.h>

#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/zip_file.h"
#include "fs/itemstat_windows.h"
#include "fs/paths.h"

namespace tarvok {

namespace {

Status addFile(ZipWriter& zip, const std::string& name, const std::string& path, const FILETIME& modified) {
    // Sharing write access lets a file be packed while another program holds it open for writing,
    // such as a log in use.
    UniqueFile in(CreateFileW(longPathW(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in) return fail(lastError("无法读取 " + path));
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(in.get(), &size)) return fail(lastError("读取失败 " + path));
    return zip.addFile(name, in.get(), path, uint64_t(size.QuadPart), modified);
}

// Adds a folder's contents below `prefix` (which ends with "/"); reparse points are leaves.
Status addTree(ZipWriter& zip, const std::string& dir, const std::string& prefix) {
    WIN32_FIND_DATAW fd;
    UniqueFind find(FindFirstFileExW(longPathW(joinPath(dir, "*")).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                     nullptr, 0));
    if (!find) {
        const DWORD err = GetLastError();
        // The root of an empty drive has not even a "." entry, so finding nothing counts as an
        // empty folder and not as a failure.
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_NO_MORE_FILES) return {};
        return fail(win32Error("无法读取目录 " + dir, err));
    }
    do {
        const std::wstring wname = fd.cFileName;
        if (wname == L"." || wname == L"..") continue;
        const std::string name = toUtf8(wname);
        const std::string path = joinPath(dir, name);
        const bool isDir = fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        const bool isLink = fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
        Status ok;
        if (isDir) {
            ok = zip.addFolder(prefix + name + "/", fd.ftLastWriteTime);
            // A linked folder gets its own entry but is not entered; a junction pointing at one of
            // its parents would otherwise recurse without end.
            if (ok && !isLink) ok = addTree(zip, path, prefix + name + "/");
        } else if (isLink) {
            continue;  // a link to a file is not followed out of the packed tree
        } else {
            ok = addFile(zip, prefix + name, path, fd.ftLastWriteTime);
        }
        if (!ok) return ok;
    } while (FindNextFileW(find.get(), &fd));
    return {};
}

// The archive browser's own texts for the faults of an archive, and of its member `name`.
Error archiveFault(const Error& e, const std::string& zipPath) {
    if (e.is(errZipNotArchiveTag)) return Error("不是 zip 压缩包: " + zipPath);
    if (e.is(errZipDirectoryTag)) return Error("压缩包目录损坏");
    return e;
}
Error memberFault(const Error& e, const std::string& name) {
    if (e.is(errZipMethodTag)) return Error("不支持的压缩方式: " + name);
    if (e.is(errZipSizeTag)) return Error("压缩包条目大小不符: " + name);
    if (e.is(errZipCrcTag)) return Error("压缩包条目校验失败: " + name);
    // Any fault without one of the three tags above is reported as a damaged entry, and its
    // original text is dropped.
    return Error("压缩包条目损坏: " + name);
}

}  // namespace

Status writeZip(const std::string& item, const std::string& zipPath) {
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (!GetFileAttributesExW(longPathW(item).c_str(), GetFileExInfoStandard, &info)) return fail(lastError(item));
    const std::string tmp = zipPath + ".tmp-" + std::to_string(GetCurrentProcessId());
    Status ok;
    {
        // The file is opened without sharing, so the handle must be closed by the end of this
        // block; the rename and the delete below would otherwise fail with a sharing violation.
        UniqueFile out(CreateFileW(longPathW(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
        // Returning here skips the delete on purpose: CREATE_NEW fails when the name is taken, and
        // that file was not made by this call.
        if (!out) return fail(lastError("无法创建 " + tmp));
        ZipWriter zip(out.get(), zipPath);
        const std::string name = baseName(item);
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            ok = zip.addFolder(name + "/", info.ftLastWriteTime);
            if (ok && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) ok = addTree(zip, item, name + "/");
        } else {
            ok = addFile(zip, name, item, info.ftLastWriteTime);
        }
        if (ok) ok = zip.finish();
        if (ok && !FlushFileBuffers(out.get())) ok = fail(lastError("写入失败 " + zipPath));
    }
    if (ok && !MoveFileExW(longPathW(tmp).c_str(), longPathW(zipPath).c_str(), MOVEFILE_REPLACE_EXISTING))
        ok = fail(lastError("无法写入 " + zipPath));
    if (!ok) DeleteFileW(longPathW(tmp).c_str());
    return ok;
}

Result<std::vector<ZipEntry>> readZip(const std::string& zipPath, uint64_t maxTotal) {
    UniqueFile in(CreateFileW(longPathW(zipPath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!in) return fail(lastError(zipPath));
    LARGE_INTEGER size{};
    // With the default maxTotal of 1 GiB, an archive file of up to 1088 MiB passes; a larger one
    // is refused before its directory is read.
    if (!GetFileSizeEx(in.get(), &size) || uint64_t(size.QuadPart) > maxTotal + (64u << 20)) return fail("压缩包过大: " + zipPath);
    auto zip = ZipReader::open(std::move(in), zipPath);
    if (!zip) return fail(archiveFault(zip.error(), zipPath));
    std::vector<ZipEntry> out;
    uint64_t total = 0;
    ZipBuffers buffers;
    for (const ZipMember& m : zip->members()) {
        // The total stays at or below maxTotal, so this subtraction cannot wrap, while total +
        // m.size could. With a limit of 100 and 70 already used, a member of 40 exceeds the
        // remaining 30 and is refused before it is inflated.
        if (m.size > maxTotal - total) return fail("压缩包内容过大");
        total += m.size;
        auto data = zip->read(m, buffers);
        if (!data) return fail(memberFault(data.error(), m.name));
        out.push_back({m.name, std::move(*data), m.isFolder()});
    }
    return out;
}

Result<std::string> compressToZip(const std::string& item) {
    const std::string path = trim(item);
    std::string target = path + ".zip";
    if (itemExists(target)) {
        SYSTEMTIME st;
        GetLocalTime(&st);
        char stamp[32];
        // The stamp is 20 characters plus its terminator, which fits the buffer of 32. It uses
        // local time, to the second.
        snprintf(stamp, sizeof stamp, " %04u%02u%02u-%02u%02u%02u.zip", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                 st.wSecond);
        target = path + stamp;
    }
    if (auto ok = writeZip(path, target); !ok) return fail(Error::wrap("压缩失败: " + ok.error().message(), ok.error()));
    return target;
}

}  // namespace tarvok
