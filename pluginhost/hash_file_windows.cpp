#include "pluginhost/hash_file_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/digests.h"
#include "base/handles.h"
#include "fs/paths.h"

namespace tarvok {

namespace {

// Blocks read ahead of the digest by a reader task: a ring of buffers, each either free or
// holding one block (its length, 0 at the end of the file).
class ReadAhead {
public:
    static constexpr size_t kSlots = 4;

    explicit ReadAhead(HANDLE file) : file_(file), buffers_(kSlots, std::vector<char>(kHashReadBlock)) {
        reader_ = std::thread([this] { run(); });
    }
    ~ReadAhead() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        reader_.join();
    }

    // The next block (empty at the end of the file), or the read error.
    Result<std::string_view> next() {
        std::unique_lock lock(mu_);
        if (taken_) {  // the block handed out last is free again
            taken_ = false;
            head_ = (head_ + 1) % kSlots;
            --filled_;
            cv_.notify_all();
        }
        cv_.wait(lock, [&] { return filled_ > 0 || failed_; });
        if (filled_ == 0) return fail(error_);
        taken_ = true;
        return std::string_view(buffers_[head_].data(), lengths_[head_]);
    }

private:
    void run() {
        size_t tail = 0;
        for (;;) {
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [&] { return stop_ || filled_ < kSlots; });
                if (stop_) return;
            }
            DWORD got = 0;
            const BOOL ok = ReadFile(file_, buffers_[tail].data(), DWORD(kHashReadBlock), &got, nullptr);
            std::lock_guard lock(mu_);
            if (!ok) {
                error_ = Error(win32Message(GetLastError()));
                failed_ = true;
                cv_.notify_all();
                return;
            }
            lengths_[tail] = got;
            tail = (tail + 1) % kSlots;
            ++filled_;
            cv_.notify_all();
            if (got == 0) return;  // the end: an empty block
        }
    }

    HANDLE file_;
    std::vector<std::vector<char>> buffers_;
    size_t lengths_[kSlots] = {};
    std::mutex mu_;
    std::condition_variable cv_;
    size_t head_ = 0, filled_ = 0;
    bool taken_ = false, failed_ = false, stop_ = false;
    Error error_;
    std::thread reader_;
};

// The file's size and last-write time as its handle reports them.
struct Stamp {
    uint64_t size = 0, written = 0;
    bool operator==(const Stamp&) const = default;
};
Stamp stampOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return {(uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
            (uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime};
}

}  // namespace

Result<FileDigest> hashOneFile(const std::string& path, const std::string& algorithm,
                               const std::function<void(uint64_t done, uint64_t size)>& progress) {
    auto kind = digestKindNamed(algorithm);
    if (!kind) return fail("不支持的算法：" + algorithm + "（可选 md5/sha1/sha256/sha512/crc32）");
    auto resolved = resolveChangePath(path);
    if (!resolved) return fail(resolved.error());
    // Folders open too (backup semantics), so that one is told apart from a file that is missing.
    UniqueFile file(CreateFileW(longPathW(*resolved).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return fail(lastError("open " + path));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) return fail(lastError("stat " + path));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail("目标是目录");
    const Stamp opened = stampOf(info);
    const uint64_t size = opened.size;
    // A file written to while it is read gives the digest of no version of it: the bytes read
    // must be the size it had when it was opened, and its size and last-write time must be the
    // same at the end.
    const Error changed(kHashFileChanged);

    auto digest = makeStreamDigest(*kind);
    uint64_t done = 0, reported = 0;
    ReadAhead blocks(file.get());
    for (;;) {
        auto block = blocks.next();
        if (!block) return fail(Error::wrap("read " + path + ": " + block.error().message(), block.error()));
        if (block->empty()) break;
        if (block->size() > size - done) return fail(changed);  // it grew
        digest->add(*block);
        done += block->size();
        if (done - reported >= kHashProgressStep) {
            progress(done, size);
            reported = done;
        }
    }
    if (done != size) return fail(changed);  // it shrank
    if (!GetFileInformationByHandle(file.get(), &info)) return fail(lastError("stat " + path));
    if (!(stampOf(info) == opened)) return fail(changed);
    progress(done, size);
    return FileDigest{digest->finishHex(), size};
}

}  // namespace tarvok
