// Local copies of device files: the cache (one copy per path, size and date, its limits with a
// small injected size, least recent first out), files whose size and date are unknown, failed
// fetches, open copies that are copies of their own, and whole-file reads up to 30 MiB.
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "tests/fixtures/devfolder/devfolder_fixture.h"
#include "tests/support/test_files.h"
#include "tests/transfer/device_bed.h"
#include "transfer/item_streams_windows.h"
#include "transfer/mtp_shell_windows.h"

using namespace tarvok;
using namespace std::chrono_literals;
namespace fx = tarvok::test::devfolder;

namespace {

// Counts the executor's copies; can fail a copy after it wrote its target.
class CountingOps final : public DeviceFileOps {
public:
    explicit CountingOps(std::shared_ptr<DeviceFileOps> inner) : inner_(std::move(inner)) {}
    Status transfer(const std::string& op, const DeviceOpItem& item, const DeviceOpItem& dst, const std::string& name) override {
        ++copies;
        Status st = inner_->transfer(op, item, dst, name);
        if (st && failAfterWrite) return fail("执行失败：传输中断");
        return st;
    }
    Status remove(IShellItem* item) override { return inner_->remove(item); }
    Status rename(IShellItem* item, const std::string& n) override { return inner_->rename(item, n); }
    Status newItem(IShellItem* f, const std::string& n, bool d) override { return inner_->newItem(f, n, d); }
    std::atomic<int> copies{0};
    std::atomic<bool> failAfterWrite{false};

private:
    std::shared_ptr<DeviceFileOps> inner_;
};

struct Bed {
    std::shared_ptr<CountingOps> ops;
    test::DeviceBed bed;
    explicit Bed(int64_t fileLimit = 256ll << 20, int64_t totalLimit = 512ll << 20)
        : bed({"缓存夹具", [this, fileLimit, totalLimit](DeviceDeps& d) {
                   ops = std::make_shared<CountingOps>(d.ops);
                   d.ops = ops;
                   d.cacheFileLimit = fileLimit;
                   d.cacheTotalLimit = totalLimit;
               }}) {}
};

uint64_t mtimeTicks(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &d);
    return (uint64_t(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime;
}

void setMtime(const std::string& path, uint64_t ticks) {
    UniqueFile f(CreateFileW(toWide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    FILETIME ft{DWORD(ticks), DWORD(ticks >> 32)};
    SetFileTime(f.get(), nullptr, &ft, &ft);
}

uint64_t nowTicks() {
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

constexpr uint64_t kHour = 3600ull * 10'000'000;

}  // namespace

TEST(DeviceCache, ASecondFetchReusesTheCopyAndRenewsItsTime) {
    Bed b;
    b.bed.write("DCIM/p.jpg", "picture");
    auto first = b.bed.devices().cachedFile(" " + b.bed.dev("DCIM/p.jpg") + " ");
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(parentDir(*first), b.bed.cacheDir());
    EXPECT_TRUE(baseName(*first).ends_with(".jpg"));
    EXPECT_EQ(test::readText(*first), "picture");
    EXPECT_EQ(test::namesIn(b.bed.cacheDir()).size(), 1u);  // no part file left
    setMtime(*first, nowTicks() - kHour);
    const uint64_t old = mtimeTicks(*first);
    auto second = b.bed.devices().cachedFile(b.bed.dev("DCIM/p.jpg"));
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(b.ops->copies, 1);
    EXPECT_GT(mtimeTicks(*first), old + kHour / 2);
    // A change of the file on the device gives a key of its own.
    b.bed.write("DCIM/p.jpg", "another picture");
    auto third = b.bed.devices().cachedFile(b.bed.dev("DCIM/p.jpg"));
    ASSERT_TRUE(third);
    EXPECT_NE(*third, *first);
    EXPECT_EQ(test::readText(*third), "another picture");
    EXPECT_EQ(b.ops->copies, 2);

    auto local = b.bed.devices().cachedFile("C:\\a\\b.txt");
    ASSERT_TRUE(local);
    EXPECT_EQ(*local, "C:\\a\\b.txt");
    auto root = b.bed.devices().cachedFile(b.bed.root());
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().message(), "设备根目录不是文件");
}

TEST(DeviceCache, AFileAboveItsLimitIsRefusedAndTheLeastRecentGoFirst) {
    Bed b(1000, 1000);
    b.bed.write("big.bin", std::string(1536, 'b'));
    auto big = b.bed.devices().cachedFile(b.bed.dev("big.bin"));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message(), "「big.bin」有 1.5 KB，请先复制到本地磁盘再打开");
    EXPECT_EQ(b.ops->copies, 0);

    std::vector<std::string> cached;
    for (const char* n : {"f1.bin", "f2.bin", "f3.bin"}) {
        b.bed.write(n, std::string(400, 'x'));
        setMtime(b.bed.host(n), nowTicks() - 1000 * kHour);  // old pictures: their own dates come first
        auto c = b.bed.devices().cachedFile(b.bed.dev(n));
        ASSERT_TRUE(c) << c.error().message();
        cached.push_back(*c);
        if (cached.size() < 3) setMtime(*c, nowTicks() - (3 - cached.size()) * kHour);  // f1 used first
    }
    EXPECT_FALSE(test::exists(cached[0]));
    EXPECT_TRUE(test::exists(cached[1]));
    EXPECT_TRUE(test::exists(cached[2]));  // the file just fetched is the most recent one
    EXPECT_EQ(test::namesIn(b.bed.cacheDir()).size(), 2u);
}

TEST(DeviceCache, AFailedFetchLeavesNeitherPartNorCacheFile) {
    Bed b;
    b.bed.write("p.jpg", "picture");
    b.ops->failAfterWrite = true;
    auto r = b.bed.devices().cachedFile(b.bed.dev("p.jpg"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "执行失败：传输中断");
    EXPECT_TRUE(test::namesIn(b.bed.cacheDir()).empty());
}

// A copy whose key would carry no size or date could never be told stale: it is fetched afresh.
TEST(DeviceCache, FilesOfUnknownSizeAndDateAreNotCached) {
    Bed b;
    b.bed.fixture().setDword(fx::kValNoDetails, 1);
    b.bed.write("p.txt", "one");
    auto first = b.bed.devices().cachedFile(b.bed.dev("p.txt"));
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(test::readText(*first), "one");
    b.bed.write("p.txt", "two");
    auto second = b.bed.devices().cachedFile(b.bed.dev("p.txt"));
    ASSERT_TRUE(second);
    EXPECT_EQ(test::readText(*second), "two");
    EXPECT_EQ(baseName(*second), "p.txt");
    EXPECT_TRUE(test::namesIn(b.bed.cacheDir()).empty());
}

TEST(DeviceOpenCopies, AreCopiesOfTheirOwnUnderTheFilesName) {
    Bed b;
    b.bed.write("DCIM/p.jpg", "picture");
    createDirs(b.bed.openDir());
    ASSERT_TRUE(writeFileAtomic(joinPath(b.bed.openDir(), "stale.txt"), "s"));
    ASSERT_TRUE(writeFileAtomic(joinPath(b.bed.openDir(), "recent.txt"), "r"));
    setMtime(joinPath(b.bed.openDir(), "stale.txt"), nowTicks() - 3 * kHour);
    setMtime(joinPath(b.bed.openDir(), "recent.txt"), nowTicks() - kHour);

    auto opened = b.bed.devices().openLocalPath(b.bed.dev("DCIM/p.jpg"));
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened, joinPath(b.bed.openDir(), "p.jpg"));
    EXPECT_FALSE(test::exists(joinPath(b.bed.openDir(), "stale.txt")));
    EXPECT_TRUE(test::exists(joinPath(b.bed.openDir(), "recent.txt")));
    // The program that opens it may write to it: the cached copy stays as the device has it.
    ASSERT_TRUE(writeFileAtomic(*opened, "edited"));
    auto cached = b.bed.devices().cachedFile(b.bed.dev("DCIM/p.jpg"));
    ASSERT_TRUE(cached);
    EXPECT_EQ(test::readText(*cached), "picture");
    UniqueFile f(CreateFileW(toWide(*cached).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(GetFileInformationByHandle(f.get(), &info));
    EXPECT_EQ(info.nNumberOfLinks, 1u);
    // Opening again gives a fresh copy; the device file was fetched once.
    auto again = b.bed.devices().openLocalPath(b.bed.dev("DCIM/p.jpg"));
    ASSERT_TRUE(again);
    EXPECT_EQ(test::readText(*again), "picture");
    EXPECT_EQ(b.ops->copies, 1);
}

TEST(DeviceReads, WholeFilesUpTo30MiB) {
    Bed b;
    b.bed.write("exact.bin", std::string(size_t(kDeviceReadLimit), 'e'));
    b.bed.write("over.bin", std::string(size_t(kDeviceReadLimit) + 1, 'o'));
    b.bed.write("empty.bin", "");
    b.bed.write("broken.bin", std::string(200 * 1024, 'b'));  // its stream fails after 64 KiB
    b.bed.fixture().set(fx::kValBreakReadItem, "broken.bin");
    b.bed.mkdir("DCIM");
    auto exact = b.bed.devices().readBytes(b.bed.dev("exact.bin"));
    ASSERT_TRUE(exact) << exact.error().message();
    EXPECT_EQ(exact->size(), size_t(kDeviceReadLimit));
    struct Case {
        const char* rel;
        std::string message;
    } cases[] = {
        {"broken.bin", "读取设备文件失败：" + win32HResultText(HRESULT_FROM_WIN32(ERROR_GEN_FAILURE))},
        {"over.bin", "文件超过 30.0 MB，请先复制到本地磁盘"},
        {"empty.bin", "设备返回了空内容"},
        {"DCIM", "这是一个文件夹"},
        {"none.bin", "设备中找不到「none.bin」"},
    };
    for (const auto& c : cases) {
        auto r = b.bed.devices().readBytes(b.bed.dev(c.rel));
        ASSERT_FALSE(r) << c.rel;
        EXPECT_EQ(r.error().message(), c.message) << c.rel;
    }
}

// What another program gets for a device file on the clipboard or in a drag: the item's own stream
// straight from the device, no staged copy.
TEST(DeviceReads, ItemStreamsComeStraightFromTheDevice) {
    Bed b;
    b.bed.write("DCIM/p.jpg", "picture bytes");
    ComApartment com(COINIT_MULTITHREADED);
    auto stream = streamForItem(b.bed.shared().get(), b.bed.dev("DCIM/p.jpg"));
    ASSERT_TRUE(stream) << stream.error().message();
    char buf[64] = {};
    ULONG got = 0;
    (*stream)->Read(buf, sizeof buf, &got);
    (*stream)->Release();
    EXPECT_EQ(std::string(buf, got), "picture bytes");
    EXPECT_EQ(b.ops->copies, 0);
}
