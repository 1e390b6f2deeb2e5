/*
 * Reads small files whole through one open handle and replaces a file's content by way of a
 * temporary file beside it. openForRead fills an OpenedFile whose examined size then bounds
 * readOpened and readHead. replaceFileContents first clears stale temporary files, then writes,
 * flushes and closes a new one, copies the attributes, moves it over the target and checks the
 * result on disk. The name built by randomTempName and the pattern tested by isTempNameOf must
 * stay in step, or leftovers are no longer recognised.
 */
#include "fs/wholefile_windows.h"

#include <bcrypt.h>

#include <algorithm>

#include "base/text.h"
#include "fs/entry.h"
#include "fs/fs_error.h"
#include "fs/paths.h"
#include "fs/write_all_windows.h"

namespace tarvok {

namespace {
int64_t unixNs(const FILETIME& ft) {
    return unixNanosFromFileTime(int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime));
}
}  // namespace

Result<OpenedFile> openForRead(const std::string& path) {
    OpenedFile f;
    // Sharing read, write and delete lets other programs go on using the file while it is open
    // here. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
    f.handle.reset(CreateFileW(longPathW(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!f.handle) return fail(fsLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(f.handle.get(), &info)) return fail(fsLastError());
    f.attributes = info.dwFileAttributes;
    f.isDir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    f.size = int64_t((uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    f.modifiedUnixNs = unixNs(info.ftLastWriteTime);
    return f;
}

Result<std::string> readOpened(OpenedFile& file) {
    LARGE_INTEGER zero{};
    // Rewinding first makes the result independent of earlier reads through the same handle, such
    // as readHead.
    if (!SetFilePointerEx(file.handle.get(), zero, nullptr, FILE_BEGIN)) return fail(fsLastError());
    std::string out;
    out.resize(static_cast<size_t>(file.size));
    size_t done = 0;
    while (done < out.size()) {
        DWORD got = 0;
        // One call asks for at most 4 MiB, which always fits a DWORD: a 10 MiB file is read as 4,
        // 4 and 2 MiB.
        DWORD want = static_cast<DWORD>(std::min<size_t>(out.size() - done, size_t(1) << 22));
        if (!ReadFile(file.handle.get(), out.data() + done, want, &got, nullptr)) return fail(fsLastError());
        // Zero bytes mean the file ended early because it shrank after it was examined; the resize
        // below then keeps only what was read.
        if (got == 0) break;
        done += got;
    }
    out.resize(done);
    return out;
}

Result<std::string> readHead(OpenedFile& file, size_t limit) {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(file.handle.get(), zero, nullptr, FILE_BEGIN)) return fail(fsLastError());
    // The buffer is the smaller of the limit and the examined size, so a 100-byte file with a
    // limit of 512 gives 100 bytes. It is filled by a single ReadFile, so the limit has to fit a
    // DWORD.
    std::string out(std::min<size_t>(limit, size_t(std::max<int64_t>(file.size, 0))), '\0');
    DWORD got = 0;
    if (!out.empty() && !ReadFile(file.handle.get(), out.data(), DWORD(out.size()), &got, nullptr)) return fail(fsLastError());
    out.resize(got);
    return out;
}

std::string randomTempName(const std::string& dir, std::string_view prefix) {
    unsigned char bytes[8] = {};
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        // Never a fixed name: fall back to the clock and the thread, which differ between callers.
        LARGE_INTEGER t{};
        QueryPerformanceCounter(&t);
        uint64_t v = uint64_t(t.QuadPart) ^ (uint64_t(GetCurrentThreadId()) << 40);
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
    }
    std::string name(prefix);
    // Eight bytes give the 16 digits that isTempNameOf counts; it accepts only lower-case letters
    // among them.
    name += toHex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
    name += ".tmp";
    std::string d = dir;
    if (!d.empty() && d.back() != '\\') d += '\\';
    return d + name;
}

namespace {

bool isTempNameOf(std::wstring_view name, std::wstring_view prefix) {
    constexpr size_t kHexDigits = 16;
    constexpr std::wstring_view kSuffix = L".tmp";
    // The wildcard search also finds longer or shorter names. The exact length, for example 2 + 16
    // + 4 = 22 for a two-character prefix, rules those out and keeps the substr below in range.
    if (name.size() != prefix.size() + kHexDigits + kSuffix.size()) return false;
    if (!name.starts_with(prefix) || !name.ends_with(kSuffix)) return false;
    for (wchar_t c : name.substr(prefix.size(), kHexDigits))
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
    return true;
}

}  // namespace

int removeStaleTempFiles(const std::string& dir, std::string_view prefix, int64_t minAgeSeconds) {
    // Without a prefix, temporary files of other owners with 16 hex digits in their names would
    // match too.
    if (prefix.empty()) return 0;
    std::wstring base = longPathW(dir);
    if (base.empty() || base == kRefusedLongPath) return 0;
    if (base.back() != L'\\') base += L'\\';
    const std::wstring wprefix = toWide(prefix);
    WIN32_FIND_DATAW fd{};
    UniqueFind find(FindFirstFileExW((base + wprefix + L"*.tmp").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                     nullptr, 0));
    if (!find) return 0;
    FILETIME nowFt{};
    GetSystemTimeAsFileTime(&nowFt);
    const int64_t now = int64_t((uint64_t(nowFt.dwHighDateTime) << 32) | nowFt.dwLowDateTime);
    int removed = 0;
    do {
        if (fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY))
            continue;
        if (!isTempNameOf(fd.cFileName, wprefix)) continue;
        const int64_t written = int64_t((uint64_t(fd.ftLastWriteTime.dwHighDateTime) << 32) | fd.ftLastWriteTime.dwLowDateTime);
        // File times count 100-nanosecond units, so the default 60 seconds are 600,000,000 units.
        // A write time in the future gives a negative age, and that file stays.
        if (now - written < minAgeSeconds * 10'000'000LL) continue;
        // Opened alone and deleted on close: a file that anyone still has open is left as it is.
        UniqueFile stale(CreateFileW((base + fd.cFileName).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!stale) continue;
        // Closing the handle is what deletes the file, so the check for its absence has to come
        // after this.
        stale.reset();
        if (GetFileAttributesW((base + fd.cFileName).c_str()) == INVALID_FILE_ATTRIBUTES) ++removed;
    } while (FindNextFileW(find.get(), &fd));
    return removed;
}

std::expected<void, ReplaceFailure> replaceFileContents(const std::string& path, std::string_view bytes,
                                                        std::string_view tempPrefix, bool replace) {
    auto failAt = [](ReplaceStep step, Error e) { return std::unexpected(ReplaceFailure{step, std::move(e)}); };
    const size_t cut = path.find_last_of('\\');
    const std::string dir = cut == std::string::npos ? std::string() : path.substr(0, cut);
    removeStaleTempFiles(dir, tempPrefix);
    const std::string temp = randomTempName(dir, tempPrefix);
    const std::wstring tempW = longPathW(temp), pathW = longPathW(path);

    // CREATE_NEW refuses a name that already exists, and share mode 0 keeps the cleanup of another
    // run from opening the file while it is being written.
    UniqueFile h(CreateFileW(tempW.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return failAt(ReplaceStep::Create, fsLastError());
    // The handle is closed first, because a file open without sharing cannot be deleted through
    // its name.
    auto dropTemp = [&] {
        h.reset();
        DeleteFileW(tempW.c_str());
    };
    if (auto written = writeAllBytes(h.get(), bytes); !written) {
        dropTemp();
        return failAt(ReplaceStep::Write, written.error());
    }
    // The data is flushed before the move, so the final name does not come to stand for content
    // that is still unwritten.
    if (!FlushFileBuffers(h.get())) {
        // The error is taken before dropTemp, whose own system calls may overwrite the last error.
        Error e = fsLastError();
        dropTemp();
        return failAt(ReplaceStep::Flush, e);
    }
    // The file must be closed before the move, since the unshared handle would block renaming it.
    if (!h.close()) {
        Error e = fsLastError();
        dropTemp();
        return failAt(ReplaceStep::Close, e);
    }

    if (replace) {
        // The file keeps its attributes (hidden, system, archive); read-only is the caller's refusal.
        DWORD attrs = GetFileAttributesW(pathW.c_str());
        // A target that does not exist yet has no attributes to carry over, and the temporary file
        // keeps its own.
        if (attrs != INVALID_FILE_ATTRIBUTES) {
            attrs &= FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
            if (attrs && !SetFileAttributesW(tempW.c_str(), attrs)) {
                Error e = fsLastError();
                dropTemp();
                return failAt(ReplaceStep::Attributes, e);
            }
        }
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails when something already has the target name,
    // which is how `replace` == false protects it.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(tempW.c_str(), pathW.c_str(), flags)) {
        Error e = fsLastError();
        dropTemp();
        return failAt(ReplaceStep::Move, e);
    }
    // The disk must show the new content under the file's name and no temporary file beside it.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    const bool tempGone = GetFileAttributesW(tempW.c_str()) == INVALID_FILE_ATTRIBUTES;
    if (!GetFileAttributesExW(pathW.c_str(), GetFileExInfoStandard, &data) || !tempGone ||
        ((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow) != bytes.size()) {
        dropTemp();
        return failAt(ReplaceStep::Verify, Error("文件系统报告已替换，但文件内容没有改变"));
    }
    return {};
}

}  // namespace tarvok
