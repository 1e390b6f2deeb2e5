/*
 * Writes a download to disk so that the target name appears only once the content is complete. The
 * bytes go to a temporary file in the target's folder, which gets the server's time, is closed and
 * is then moved into place; on an error or a cancellation the target is left untouched.
 * localFileFacts() reads back the size and time that such a file carries.
 */
#include "remote/webdav_localfile_windows.h"

#include <winsock2.h>
#include <windows.h>

#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/copy_file_windows.h"
#include "fs/entry.h"
#include "fs/fs_error.h"
#include "fs/paths.h"
#include "fs/rename_windows.h"
#include "fs/write_all_windows.h"

namespace tarvok {

namespace {

constexpr size_t kChunk = 1024 * 1024;

FILETIME fileTimeOfUnix(int64_t seconds) {
    const uint64_t ticks = fileTimeFromUnixSeconds(seconds);
    FILETIME ft;
    ft.dwLowDateTime = DWORD(ticks);
    ft.dwHighDateTime = DWORD(ticks >> 32);
    return ft;
}

// Removes the temporary file unless it was handed over.
struct TempFile {
    std::string path;
    bool kept = false;
    ~TempFile() {
        if (!kept && !path.empty()) DeleteFileW(longPathW(path).c_str());
    }
};

}  // namespace

// Directories and reparse points count as absent, so the caller never takes one for a usable copy.
// The size joins two 32-bit halves: high 1 and low 5 make 4294967301.
std::optional<LocalFileFacts> localFileFacts(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    if (!GetFileAttributesExW(longPathW(path).c_str(), GetFileExInfoStandard, &d)) return std::nullopt;
    if (d.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return std::nullopt;
    LocalFileFacts f;
    f.size = int64_t((uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
    f.mtime = unixSecondsFromFileTime((uint64_t(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime);
    return f;
}

Status streamToLocalFile(WebDavStream& stream, const std::string& target, bool replace, int64_t mtime,
                         const DownloadSink& sink) {
    return streamToLocalFile([&stream](char* buf, size_t n) { return stream.read(buf, n); }, target, replace, mtime,
                             sink);
}

Status streamToLocalFile(const ByteReader& read, const std::string& target, bool replace, int64_t mtime,
                         const DownloadSink& sink) {
    const std::string dir = parentDir(target);
    TempFile temp;
    // Declared after `temp` so that it closes first: the file is opened without sharing and could
    // not be deleted while the handle is open.
    UniqueFile out;
    // CREATE_NEW fails on a name that is taken instead of opening that file, so another random
    // name is tried; any other error is returned at once.
    for (int attempt = 0; attempt < 8 && !out; ++attempt) {
        temp.path = joinPath(dir, std::string(kCopyTempPrefix) + webdavRandHex(12) + ".tmp");
        out.reset(CreateFileW(longPathW(temp.path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!out && GetLastError() != ERROR_FILE_EXISTS) {
            const DWORD code = GetLastError();
            temp.path.clear();
            return fail(fileError("无法写入 " + target, code));
        }
    }
    if (!out) return fail("无法写入 " + target + "：临时文件名不断被占用");

    std::string buf(kChunk, '\0');
    for (;;) {
        if (sink.cancel.canceled()) return fail(errOpCanceled);
        auto got = read(buf.data(), buf.size());
        if (!got) return fail(got.error());
        // A read of 0 bytes is the only way to finish; a reader's error returns before the target
        // is touched.
        if (*got == 0) break;
        if (auto s = writeAllBytes(out.get(), std::string_view(buf.data(), *got)); !s)
            return fail(Error::wrap("无法写入 " + target + ": " + s.error().message(), s.error()));
        if (sink.progress) sink.progress->addCur(int64_t(*got));
    }
    // Set after the last write, as writing would change the time again. With 0 or less the file
    // keeps its local time.
    if (mtime > 0) {
        const FILETIME ft = fileTimeOfUnix(mtime);
        SetFileTime(out.get(), nullptr, nullptr, &ft);
    }
    // Must come before the move, which the open, unshared handle would block.
    if (!out.close()) return fail(lastFileError("无法写入 " + target));

    if (replace) {
        if (!MoveFileExW(longPathW(temp.path).c_str(), longPathW(target).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return fail(lastFileError("无法替换 " + target));
    } else if (Status st = renameVerified(temp.path, target); !st) {
        return fail(st.error());
    }
    temp.kept = true;
    return {};
}

}  // namespace tarvok
