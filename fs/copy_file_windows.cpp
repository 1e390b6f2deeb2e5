#include "fs/copy_file_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/file_identity_windows.h"
#include "fs/fs_error.h"
#include "fs/paths.h"
#include "fs/write_all_windows.h"

namespace tarvok {

namespace {

// A file is read 256 KiB at a time (each read a chance to cancel and a step of progress) and
// written 64 KiB at a time. The system's cache can size the pages it takes for a file after the
// writes that fill them, and large pages are costly to find when memory is scattered: written
// 256 KiB or 1 MiB at a time, a large file was copied in up to three times the time of the same
// copy written in 64 KiB pieces on a busy machine, where 64 KiB costs next to nothing in calls.
constexpr DWORD kChunk = 256 << 10;
constexpr DWORD kWritePiece = 64 << 10;

// The buffer of one copy, taken from the buffers earlier copies gave back (a folder of many small
// files must not pay for allocating a fresh one each time) and given back when the copy ends.
// There are never more than copies ran at once, and they are kept for the process's life. Each is
// pages of its own, beginning on a page as the system's cached pages it is copied from and to do.
// (Not one buffer per thread: the runtime ends a thread's own objects after it has let go of
// their storage, so their destructors would free whatever has taken its place by then.)
class ChunkBuffer {
public:
    ChunkBuffer() {
        {
            std::lock_guard lock(pool().mutex);
            if (!pool().free.empty()) {
                bytes_ = pool().free.back();
                pool().free.pop_back();
            }
        }
        if (!bytes_) bytes_ = static_cast<char*>(VirtualAlloc(nullptr, kChunk, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    }
    ~ChunkBuffer() {
        if (!bytes_) return;
        std::lock_guard lock(pool().mutex);
        pool().free.push_back(bytes_);
    }
    ChunkBuffer(const ChunkBuffer&) = delete;
    ChunkBuffer& operator=(const ChunkBuffer&) = delete;

    char* get() const { return bytes_; }

private:
    struct Pool {
        std::mutex mutex;
        std::vector<char*> free;
    };
    // Never destroyed: a copy may still end while the process does.
    static Pool& pool() {
        static Pool* const p = new Pool;
        return *p;
    }

    char* bytes_ = nullptr;
};

// The attributes a copy carries over. The others (folder, reparse point, compressed, sparse,
// encrypted...) describe how the item is stored, which the target's volume decides.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Gives the item open as `h` (with FILE_WRITE_ATTRIBUTES) the last-write time and kept attributes
// of `from`; its creation and access times stay as the system set them. `whenNone` is what is set
// when `from` has none of the kept attributes (0 leaves the item's own).
Status setTimeAndAttributes(HANDLE h, const FILE_BASIC_INFO& from, DWORD whenNone) {
    FILE_BASIC_INFO to{};
    to.LastWriteTime = from.LastWriteTime;
    to.FileAttributes = from.FileAttributes & kKeptAttributes;
    if (to.FileAttributes == 0) to.FileAttributes = whenNone;
    if (!SetFileInformationByHandle(h, FileBasicInfo, &to, sizeof to)) return fail(fsLastError());
    return {};
}

// Renames the file open as `h` (with DELETE access) over `to` (a "\\?\" path), through the handle
// already open rather than by opening it again by its name.
Status renameOver(HANDLE h, const std::wstring& to) {
    // The call takes the system's own form of the path: "\??\" where the file API has "\\?\".
    std::wstring nt = to;
    if (!nt.starts_with(L"\\\\?\\")) return fail(fsError(ERROR_INVALID_NAME));
    nt[1] = L'?';
    const size_t bytes = nt.size() * sizeof(wchar_t);
    std::vector<char> buf(sizeof(FILE_RENAME_INFO) + bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(info->FileName, nt.data(), bytes);
    if (!SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buf.size()))) return fail(fsLastError());
    return {};
}

// What stands at dst (attributes `a`) when the copy has to replace it: refused when it is the
// source itself (when the source is a file open as `source`), a folder, or read-only.
Status checkReplaceable(const std::string& dst, DWORD a, HANDLE source) {
    if (auto id = source ? identityOfPath(dst, Links::Follow) : std::nullopt) {
        if (auto self = identityOf(source); self && *id == *self)
            return fail(Error("源文件和目标是同一个文件，不能用它自己替换自己：" + dst, &errSameFileTag));
    }
    if (a & FILE_ATTRIBUTE_DIRECTORY) return fail(Error("目标位置已有同名文件夹，不能用文件替换：" + dst));
    if (a & FILE_ATTRIBUTE_READONLY) return fail(fsError(ERROR_ACCESS_DENIED));
    return {};
}

// The file a copy writes: the target itself when its name was free (created exclusively), else
// a temporary file beside it that takes its place only once complete. Whatever was created is
// removed again unless the copy got to the end.
class CopyTarget {
public:
    CopyTarget() = default;
    CopyTarget(const CopyTarget&) = delete;
    CopyTarget& operator=(const CopyTarget&) = delete;
    ~CopyTarget() { discard(); }

    Status open(const std::string& dst, HANDLE source, IfTargetExists ifExists) {
        dst_ = longPathW(dst);
        handle_.reset(CreateFileW(dst_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (handle_) {
            path_ = dst_;
            return {};
        }
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS && code != ERROR_ACCESS_DENIED)
            return fail(fsError(code));
        const DWORD a = GetFileAttributesW(dst_.c_str());
        if (a == INVALID_FILE_ATTRIBUTES) return fail(fsError(code));
        if (ifExists == IfTargetExists::Fail) return fail(targetExistsError());
        if (auto r = checkReplaceable(dst, a, source); !r) return r;
        return openTemporaryBeside(dst);
    }

    Status write(const char* data, DWORD n) {
        for (DWORD at = 0; at < n; at += kWritePiece) {
            const DWORD piece = std::min(kWritePiece, n - at);
            if (auto r = writeAllBytes(handle_.get(), std::string_view(data + at, piece)); !r) return r;
        }
        return {};
    }

    // The bytes are all written: the copy gets the source's time and attributes and, when it was
    // written under a temporary name, takes the old target's place. A failure to set the time or
    // attributes is returned, but the complete copy stays. A source with neither (a stream) leaves
    // the file as it was created.
    Status finish(const FILE_BASIC_INFO& source) {
        Status kept;
        if (source.LastWriteTime.QuadPart != 0 || (source.FileAttributes & kKeptAttributes) != 0) {
            attributesTouched_ = true;
            kept = setTimeAndAttributes(handle_.get(), source, FILE_ATTRIBUTE_NORMAL);
        }
        // The only moment the old target goes: the complete copy takes its place in one rename.
        if (temporary_) {
            if (auto r = renameOver(handle_.get(), dst_); !r) return r;
        }
        handle_.reset();
        done_ = true;
        return kept;
    }

private:
    Status openTemporaryBeside(const std::string& dst) {
        static std::atomic<unsigned> counter{0};
        const std::string dir = parentDir(dst);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = std::string(kCopyTempPrefix) + std::to_string(GetCurrentProcessId()) + "-" +
                                     std::to_string(++counter) + ".part";
            std::wstring path = longPathW(joinPath(dir, name));
            // DELETE access: the finished copy is renamed over the target through this handle.
            handle_.reset(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
            if (handle_) {
                path_ = std::move(path);
                temporary_ = true;
                return {};
            }
            const DWORD code = GetLastError();
            if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return fail(fsError(code));
        }
        return fail(fsError(ERROR_FILE_EXISTS));
    }

    void discard() {
        if (done_ || path_.empty()) return;
        // A copy that was made read-only could not be deleted: make it plain again first.
        if (attributesTouched_ && handle_) {
            FILE_BASIC_INFO plain{};
            plain.FileAttributes = FILE_ATTRIBUTE_NORMAL;
            SetFileInformationByHandle(handle_.get(), FileBasicInfo, &plain, sizeof plain);
        }
        handle_.reset();
        DeleteFileW(path_.c_str());
    }

    UniqueFile handle_;
    std::wstring dst_;   // the target
    std::wstring path_;  // what this copy created: the target or the temporary file
    bool temporary_ = false;
    bool attributesTouched_ = false;
    bool done_ = false;
};

}  // namespace

Status copyFile(const std::string& src, const std::string& dst, IfTargetExists ifExists, ProgressSink* sink,
                const CancelToken& token) {
    UniqueFile in(CreateFileW(longPathW(src).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in) return fail(fsLastError());
    // Time, attributes and size from the open handle. (The identity, which costs a volume query,
    // is read only when there is an existing target to compare it with.)
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(in.get(), FileBasicInfo, &basic, sizeof basic)) return fail(fsLastError());
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(in.get(), FileStandardInfo, &standard, sizeof standard))
        return fail(fsLastError());
    const int64_t size = standard.EndOfFile.QuadPart;

    const ChunkBuffer chunk;
    char* const buffer = chunk.get();
    if (!buffer) return fail(fsError(ERROR_NOT_ENOUGH_MEMORY));
    CopyTarget out;
    if (auto r = out.open(dst, in.get(), ifExists); !r) return r;

    if (sink) sink->beginCur(baseName(src), size);
    int64_t copied = 0;
    for (;;) {
        if (token.canceled()) return fail(errOpCanceled);
        DWORD got = 0;
        if (!ReadFile(in.get(), buffer, kChunk, &got, nullptr)) return fail(fsLastError());
        if (got == 0) break;
        if (auto r = out.write(buffer, got); !r) return r;
        copied += got;
        if (sink) sink->addCur(got);
        // A short read once the size seen at the start is reached is the end of the file: the
        // read that would only say so again is saved.
        if (got < kChunk && copied >= size) break;
    }
    in.reset();
    Status kept = out.finish(basic);
    if (kept && sink) sink->finishCur(size);
    return kept;
}

Status copyStreamToFile(const ChunkReader& read, int64_t size, const std::string& dst, IfTargetExists ifExists,
                        ProgressSink* sink, const CancelToken& token, uint64_t writeTime) {
    const ChunkBuffer chunk;
    char* const buffer = chunk.get();
    if (!buffer) return fail(fsError(ERROR_NOT_ENOUGH_MEMORY));
    CopyTarget out;
    if (auto r = out.open(dst, nullptr, ifExists); !r) return r;
    if (sink) sink->beginCur(baseName(dst), size < 0 ? 0 : size);
    int64_t copied = 0;
    for (;;) {
        if (token.canceled()) return fail(errOpCanceled);
        auto got = read(buffer, kChunk);
        if (!got) return fail(got.error());
        if (*got == 0) break;
        if (auto r = out.write(buffer, DWORD(*got)); !r) return r;
        copied += int64_t(*got);
        if (sink) sink->addCur(int64_t(*got));
        // The known size ends the reading, also when the last piece filled the buffer whole: a
        // source that cannot say "end" is never asked past its last byte.
        if (size >= 0 && copied >= size) break;
    }
    FILE_BASIC_INFO times{};
    times.LastWriteTime.QuadPart = static_cast<LONGLONG>(writeTime);
    Status kept = out.finish(times);
    if (kept && sink) sink->finishCur(copied);
    return kept;
}

Status keepFolderTimeAndAttributes(const std::string& src, const std::string& dst) {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    if (!GetFileAttributesExW(longPathW(src).c_str(), GetFileExInfoStandard, &d)) return fail(fsLastError());
    UniqueFile h(CreateFileW(longPathW(dst).c_str(), FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return fail(fsLastError());
    FILE_BASIC_INFO from{};
    from.LastWriteTime.LowPart = d.ftLastWriteTime.dwLowDateTime;
    from.LastWriteTime.HighPart = static_cast<LONG>(d.ftLastWriteTime.dwHighDateTime);
    from.FileAttributes = d.dwFileAttributes;
    // A folder this copy made has no attributes of its own to clear.
    return setTimeAndAttributes(h.get(), from, 0);
}

}  // namespace tarvok
