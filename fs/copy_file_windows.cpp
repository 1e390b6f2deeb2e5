#include "fs/copy_file_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <memory>

#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/file_identity_windows.h"
#include "fs/fs_error.h"
#include "fs/paths.h"

namespace tarvok {

namespace {

constexpr DWORD kChunk = 1 << 20;

// The file this copy created (a new target or a temporary one); removed unless kept.
class CreatedFile {
public:
    CreatedFile(UniqueFile handle, std::wstring path) : handle_(std::move(handle)), path_(std::move(path)) {}
    ~CreatedFile() {
        handle_.reset();
        if (!kept_) DeleteFileW(path_.c_str());
    }
    HANDLE get() const { return handle_.get(); }
    const std::wstring& path() const { return path_; }
    void close() { handle_.reset(); }
    void keep() { kept_ = true; }

private:
    UniqueFile handle_;
    std::wstring path_;
    bool kept_ = false;
};

UniqueFile createExclusive(const std::wstring& path) {
    return UniqueFile(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

// A temporary file beside `dst`, created exclusively.
Result<std::unique_ptr<CreatedFile>> createTempBeside(const std::string& dst) {
    static std::atomic<unsigned> counter{0};
    const std::string dir = parentDir(dst);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = std::string(kCopyTempPrefix) + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(++counter) + ".part";
        std::wstring path = longPathW(joinPath(dir, name));
        UniqueFile h = createExclusive(path);
        if (h) return std::make_unique<CreatedFile>(std::move(h), std::move(path));
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return fail(fsLastError());
    }
    return fail(fsError(ERROR_FILE_EXISTS));
}

// What stands at dst when the copy has to replace it: refused when it is the source itself, a
// folder, or read-only.
Status checkReplaceable(const std::string& dst, const std::optional<FileIdentity>& source) {
    std::wstring w = longPathW(dst);
    DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return {};
    if (auto id = identityOfPath(dst, Links::Follow); id && source && *id == *source)
        return fail(Error("源文件和目标是同一个文件，不能用它自己替换自己：" + dst, &errSameFileTag));
    if (a & FILE_ATTRIBUTE_DIRECTORY) return fail(Error("目标位置已有同名文件夹，不能用文件替换：" + dst));
    if (a & FILE_ATTRIBUTE_READONLY) return fail(fsError(ERROR_ACCESS_DENIED));
    return {};
}

}  // namespace

Status copyFile(const std::string& src, const std::string& dst, IfTargetExists ifExists, ProgressSink* sink,
                const CancelToken& token) {
    UniqueFile in(CreateFileW(longPathW(src).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in) return fail(fsLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(in.get(), &info)) return fail(fsLastError());
    const auto source = identityOf(in.get());
    const int64_t size = static_cast<int64_t>((uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    const bool readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;

    // A free target is created exclusively and written in place; only an existing one, which the
    // caller allowed to be replaced, takes the detour through a temporary file.
    const std::wstring dstW = longPathW(dst);
    std::unique_ptr<CreatedFile> out;
    bool replacing = false;
    if (UniqueFile h = createExclusive(dstW)) {
        out = std::make_unique<CreatedFile>(std::move(h), dstW);
    } else {
        DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS && code != ERROR_ACCESS_DENIED)
            return fail(fsError(code));
        DWORD a = GetFileAttributesW(dstW.c_str());
        if (a == INVALID_FILE_ATTRIBUTES) return fail(fsError(code));
        if (ifExists == IfTargetExists::Fail) return fail(targetExistsError());
        if (auto r = checkReplaceable(dst, source); !r) return r;
        auto temp = createTempBeside(dst);
        if (!temp) return fail(std::move(temp.error()));
        out = std::move(*temp);
        replacing = true;
    }

    if (sink) sink->beginCur(baseName(src), size);
    // One 1 MiB buffer per copying thread, reused for every file: a folder of many small files
    // must not pay for allocating and clearing a fresh megabyte each time.
    thread_local const std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (;;) {
        if (token.canceled()) return fail(errOpCanceled);
        DWORD got = 0;
        if (!ReadFile(in.get(), buffer.get(), kChunk, &got, nullptr)) return fail(fsLastError());
        if (got == 0) break;
        DWORD put = 0;
        if (!WriteFile(out->get(), buffer.get(), got, &put, nullptr) || put != got) return fail(fsLastError());
        if (sink) sink->addCur(got);
    }
    out->close();
    in.reset();

    if (replacing) {
        // The only moment the old target goes: the complete copy takes its place in one rename.
        if (!MoveFileExW(out->path().c_str(), dstW.c_str(), MOVEFILE_REPLACE_EXISTING)) return fail(fsLastError());
    }
    out->keep();
    if (readOnly && !SetFileAttributesW(dstW.c_str(), FILE_ATTRIBUTE_READONLY)) return fail(fsLastError());
    if (sink) sink->finishCur(size);
    return {};
}

}  // namespace tarvok
