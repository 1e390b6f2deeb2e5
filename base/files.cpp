/*
 * Reads whole files, replaces them through a temporary file, and appends to them under a lock.
 * Failures come back as Errors naming the path, and UniqueFile closes the handle on every return.
 * The order of steps matters in both writers: the temporary file is closed before it is moved, and
 * an append seeks to the end only once it holds the lock.
 */
#include "base/files.h"

#include "base/handles.h"
#include "base/paths.h"
#include "base/plain_files.h"
#include "base/text.h"

namespace tarvok {

const ErrorTag errFileTooLargeTag{"fileTooLarge"};

Result<std::string> readFile(const std::string& path) { return readFileLimited(path, SIZE_MAX); }

Result<std::string> readFileLimited(const std::string& path, size_t maxBytes) {
    UniqueFile f(CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return fail(lastError("open " + path));
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(f.get(), &size)) return fail(lastError("stat " + path));
    // Checked before allocating, so an oversized file costs no memory; the tag lets callers
    // recognise this case with Error::is.
    if (static_cast<uint64_t>(size.QuadPart) > maxBytes) return fail(Error("文件过大：" + path, &errFileTooLargeTag));
    std::string out;
    out.resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    while (done < out.size()) {
        DWORD got = 0;
        DWORD want = static_cast<DWORD>(std::min<size_t>(out.size() - done, 1 << 20));
        if (!ReadFile(f.get(), out.data() + done, want, &got, nullptr)) return fail(lastError("read " + path));
        // The file shrank after its size was taken; the resize below drops the unread tail. Bytes
        // added after that point aren't read.
        if (got == 0) break;
        done += got;
    }
    out.resize(done);
    return out;
}

Status writeFileAtomic(const std::string& path, std::string_view bytes, FileSync sync) {
    if (auto s = createDirs(parentDir(path)); !s) return s;
    // Being in the same folder, the temporary file can be renamed over the target without a copy
    // across volumes.
    const std::string tmp = path + ".tmp";
    {
        // Share mode 0 keeps others from opening the half-written file, and CREATE_ALWAYS empties
        // one left by an earlier run.
        UniqueFile f(CreateFileW(toWide(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!f) return fail(lastError("create " + tmp));
        if (auto s = writeAllTo(f.get(), bytes, tmp); !s) {
            // The open handle shares nothing, so the delete would fail unless it is closed first.
            f.reset();
            DeleteFileW(toWide(tmp).c_str());
            return s;
        }
        if (sync == FileSync::Flush) FlushFileBuffers(f.get());
    }
    const DWORD moveFlags = MOVEFILE_REPLACE_EXISTING | (sync == FileSync::Flush ? MOVEFILE_WRITE_THROUGH : 0);
    if (!MoveFileExW(toWide(tmp).c_str(), toWide(path).c_str(), moveFlags)) {
        // Captured before DeleteFileW, which may change the thread's last error.
        Error e = lastError("replace " + path);
        DeleteFileW(toWide(tmp).c_str());
        return fail(std::move(e));
    }
    return {};
}

Status appendFile(const std::string& path, std::string_view bytes) {
    // A plain append handle is not enough: Wine (and some network file systems) compute the
    // end of the file and write in two steps, so concurrent appenders overwrite each other.
    // An exclusive byte-range lock around seek-to-end and write makes each line land whole,
    // also between processes.
    UniqueFile f(CreateFileW(toWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return fail(lastError("open " + path));
    OVERLAPPED whole{};
    // Waits until the lock is granted. The zeroed OVERLAPPED starts the range at byte 0, so all
    // appenders contend for the same range.
    if (!LockFileEx(f.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) return fail(lastError("lock " + path));
    Status result;
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(f.get(), zero, nullptr, FILE_END)) {
        result = fail(lastError("seek " + path));
    } else {
        // The outcome is kept rather than returned, so the unlock below runs after a failed seek
        // or write too.
        result = writeAllTo(f.get(), bytes, path);
    }
    OVERLAPPED again{};
    UnlockFileEx(f.get(), 0, MAXDWORD, MAXDWORD, &again);
    return result;
}

}  // namespace tarvok
