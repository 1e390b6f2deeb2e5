// The copy and move primitives on real temporary trees: byte progress, cancel
// in the middle, replace that never loses the user's file, the same file under
// other spellings, folders into themselves, in-use files, read-only files, and
// free names.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <cstring>
#include <thread>

#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/file_identity_windows.h"
#include "fs/fs_error.h"
#include "fs/listing_windows.h"
#include "fs/movecopy.h"
#include "fs/paths.h"
#include "fs/tree_walk_windows.h"
#include "tests/fs/browse_fixture.h"
#include "tests/fs/full_volume.h"
#include "tests/fs/held_file.h"
#include "tests/support/test_support.h"

using namespace tarvok;

namespace {

// Names in a folder that a copy left behind as temporary files.
std::vector<std::string> leftovers(const std::string& dir) {
    std::vector<std::string> out;
    auto entries = readLocalDir(dir);
    if (entries)
        for (const auto& e : *entries)
            if (e.name.starts_with(kCopyTempPrefix)) out.push_back(e.name);
    return out;
}

struct Call {
    std::string what;
    std::string name;
    int64_t n;
};

class RecordingSink : public ProgressSink {
public:
    void account(int64_t b) override { calls.push_back({"account", "", b}); }
    void addCur(int64_t b) override {
        calls.push_back({"addCur", "", b});
        if (onAdd) onAdd();
    }
    void beginCur(const std::string& name, int64_t size) override { calls.push_back({"beginCur", name, size}); }
    void finishCur(int64_t size) override { calls.push_back({"finishCur", "", size}); }
    std::vector<Call> calls;
    std::function<void()> onAdd;
};

// A sink that, at the first chunk, lets another thread cancel the token and waits until it has.
class CancelAfterFirstChunk : public ProgressSink {
public:
    explicit CancelAfterFirstChunk(CancelToken token) : canceller_([this, token] {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return chunkSeen_; });
        token.cancel();
        canceled_ = true;
        cv_.notify_all();
    }) {}
    ~CancelAfterFirstChunk() override {
        {
            std::lock_guard lock(mu_);
            chunkSeen_ = true;
        }
        cv_.notify_all();
        canceller_.join();
    }
    void addCur(int64_t) override {
        ++chunks;
        std::unique_lock lock(mu_);
        chunkSeen_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return canceled_; });
    }
    void account(int64_t) override {}
    void beginCur(const std::string&, int64_t) override {}
    void finishCur(int64_t) override { finished = true; }
    int chunks = 0;
    bool finished = false;

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool chunkSeen_ = false, canceled_ = false;
    std::thread canceller_;
};

std::string bigContent(size_t mib) {
    std::string s(mib << 20, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return s;
}

}  // namespace

TEST(FileCopy, ProgressReadOnlyAndExistingTargets) {
    test::ScratchDir dir("cf");
    test::makeFile(dir.file("empty"), "");
    RecordingSink sink;
    ASSERT_TRUE(copyFile(dir.file("empty"), dir.file("empty2"), IfTargetExists::Fail, &sink, {}));
    EXPECT_EQ(test::readText(dir.file("empty2")), "");
    ASSERT_EQ(sink.calls.size(), 2u);
    EXPECT_EQ(sink.calls[0].what, "beginCur");
    EXPECT_EQ(sink.calls[0].name, "empty");
    EXPECT_EQ(sink.calls[0].n, 0);
    EXPECT_EQ(sink.calls[1].what, "finishCur");
    EXPECT_EQ(sink.calls[1].n, 0);

    // 2.5 MiB: the size first, the bytes as they arrive in several chunks, then the finish with
    // the size.
    const std::string data = bigContent(3).substr(0, (5u << 20) / 2);
    test::makeFile(dir.file("data.bin"), data);
    RecordingSink chunks;
    ASSERT_TRUE(copyFile(dir.file("data.bin"), dir.file("copy.bin"), IfTargetExists::Fail, &chunks, {}));
    EXPECT_EQ(test::readText(dir.file("copy.bin")), data);
    ASSERT_GE(chunks.calls.size(), 4u);
    EXPECT_EQ(chunks.calls.front().what, "beginCur");
    EXPECT_EQ(chunks.calls.front().n, int64_t(data.size()));
    EXPECT_EQ(chunks.calls.back().what, "finishCur");
    EXPECT_EQ(chunks.calls.back().n, int64_t(data.size()));
    int64_t added = 0;
    for (size_t i = 1; i + 1 < chunks.calls.size(); ++i) {
        EXPECT_EQ(chunks.calls[i].what, "addCur");
        EXPECT_GT(chunks.calls[i].n, 0);
        added += chunks.calls[i].n;
    }
    EXPECT_EQ(added, int64_t(data.size()));

    // A read-only source gives a read-only copy.
    test::makeFile(dir.file("ro.txt"), "locked", FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(copyFile(dir.file("ro.txt"), dir.file("ro-copy.txt"), IfTargetExists::Fail, nullptr, {}));
    EXPECT_TRUE(GetFileAttributesW(longPathW(dir.file("ro-copy.txt")).c_str()) & FILE_ATTRIBUTE_READONLY);

    // Existing targets: kept without "replace"; a read-only one is refused as a permission error.
    test::makeFile(dir.file("keep.txt"), "mine");
    auto kept = copyFile(dir.file("data.bin"), dir.file("keep.txt"), IfTargetExists::Fail, nullptr, {});
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().message(), "已存在同名项目");
    EXPECT_EQ(test::readText(dir.file("keep.txt")), "mine");
    auto ro = copyFile(dir.file("data.bin"), dir.file("ro-copy.txt"), IfTargetExists::Replace, nullptr, {});
    ASSERT_FALSE(ro);
    EXPECT_TRUE(isPermissionError(ro.error())) << ro.error().message();
    EXPECT_EQ(test::readText(dir.file("ro-copy.txt")), "locked");

    // Replace: the new bytes arrive, nothing temporary is left.
    ASSERT_TRUE(copyFile(dir.file("data.bin"), dir.file("keep.txt"), IfTargetExists::Replace, nullptr, {}));
    EXPECT_EQ(test::readText(dir.file("keep.txt")), data);
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(FileCopy, CancelAfterTheFirstChunkLeavesNoPartialTargetAndTheOriginalIntact) {
    test::ScratchDir dir("cancel");
    const std::string data = bigContent(16);
    test::makeFile(dir.file("big.bin"), data);
    test::makeFile(dir.file("existing.bin"), "the user's own file");

    for (const char* target : {"existing.bin", "new.bin"}) {
        SCOPED_TRACE(target);
        auto token = CancelToken::make();
        Status r;
        int chunks = 0;
        bool finished = false;
        {
            CancelAfterFirstChunk sink(token);
            r = copyFile(dir.file("big.bin"), dir.file(target), IfTargetExists::Replace, &sink, token);
            chunks = sink.chunks;
            finished = sink.finished;
        }
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is(errOpCanceled));
        EXPECT_EQ(chunks, 1);
        EXPECT_FALSE(finished);
        EXPECT_TRUE(leftovers(dir.path()).empty());
    }
    EXPECT_EQ(test::readText(dir.file("existing.bin")), "the user's own file");
    EXPECT_FALSE(test::exists(dir.file("new.bin")));
}

TEST(FileCopy, TheSameFileUnderAnotherSpellingIsNeverReplaced) {
    test::ScratchDir dir("same");
    test::makeDir(dir.file("Folder With Long Name"));
    const std::string src = dir.file("Folder With Long Name\\Document Long Name.txt");
    test::makeFile(src, "precious content");
    ASSERT_TRUE(CreateHardLinkW(longPathW(dir.file("hardlink.txt")).c_str(), longPathW(src).c_str(), nullptr));

    std::vector<std::pair<std::string, std::string>> spellings = {
        {"letter case", dir.file("FOLDER WITH LONG NAME\\document long name.TXT")},
        {"hard link", dir.file("hardlink.txt")},
    };
    wchar_t shortBuf[MAX_PATH];
    if (DWORD n = GetShortPathNameW(toWide(src).c_str(), shortBuf, MAX_PATH); n && n < MAX_PATH) {
        std::string shortPath = toUtf8(shortBuf);
        if (shortPath != src) spellings.push_back({"short name", shortPath});
    }
    for (const auto& [what, spelled] : spellings) {
        SCOPED_TRACE(what + ": " + spelled);
        for (auto from : {src, spelled}) {
            auto to = from == src ? spelled : src;
            auto r = copyFile(from, to, IfTargetExists::Replace, nullptr, {});
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().is(errSameFileTag)) << r.error().message();
            EXPECT_EQ(test::readText(src), "precious content");
        }
    }
    EXPECT_GE(spellings.size(), 2u);
    EXPECT_TRUE(leftovers(dir.file("Folder With Long Name")).empty());
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

// A stream written to a file: the bytes in the pieces the source gives, an existing target kept
// or replaced whole, a source that fails part way leaving nothing behind, and a known size that
// ends the reading without asking a source that cannot say "end" again.
TEST(StreamCopy, BytesReplaceFailuresAndTheKnownEnd) {
    test::ScratchDir dir("stream");
    const std::string content = bigContent(3);
    const size_t odd = (5u << 20) / 2, even = 2u << 20;  // 2.5 MiB, and a size every chunk size divides
    const size_t device = 700'000, asked = std::string::npos;  // the largest piece the source gives
    struct Case {
        const char* what;
        const char* existing;  // the target's content before, or none
        size_t bytes;          // of the source
        bool sizeKnown;        // told to the copy
        size_t failAt;         // the source fails when asked past this many bytes (npos: never)
        size_t piece;
        IfTargetExists ifExists;
        bool ok;
    } cases[] = {
        {"new target, size unknown", nullptr, odd, false, std::string::npos, device, IfTargetExists::Fail, true},
        {"new target, size known", nullptr, odd, true, odd, device, IfTargetExists::Fail, true},
        // The last piece fills the buffer whole: the size still ends the reading.
        {"new target, size known, pieces as large as asked", nullptr, even, true, even, asked, IfTargetExists::Fail, true},
        {"replaced", "old", odd, true, std::string::npos, device, IfTargetExists::Replace, true},
        {"kept", "old", odd, true, std::string::npos, device, IfTargetExists::Fail, false},
        {"new target, source fails", nullptr, odd, false, 1u << 20, device, IfTargetExists::Fail, false},
        {"replaced, source fails", "old", odd, false, 1u << 20, device, IfTargetExists::Replace, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = content.substr(0, c.bytes);
        const std::string target = dir.file("target.bin");
        DeleteFileW(longPathW(target).c_str());
        if (c.existing) test::makeFile(target, c.existing);
        size_t pos = 0;
        // Pieces up to `piece` (smaller than asked, as a device's stream gives them).
        auto read = [&](char* buf, size_t n) -> Result<size_t> {
            if (pos >= c.failAt) return fail("读取设备文件失败：设备已断开");
            const size_t take = std::min({n, c.piece, data.size() - pos});
            std::memcpy(buf, data.data() + pos, take);
            pos += take;
            return take;
        };
        Status st = copyStreamToFile(read, c.sizeKnown ? int64_t(data.size()) : -1, target, c.ifExists, nullptr, {});
        EXPECT_EQ(bool(st), c.ok) << (st ? "" : st.error().message());
        if (c.ok) {
            const std::string got = test::readText(target);
            EXPECT_TRUE(got == data) << "wrote " << got.size() << " bytes of " << data.size();
        } else if (c.existing) {
            EXPECT_EQ(test::readText(target), c.existing);
        } else {
            EXPECT_FALSE(test::exists(target));
        }
        if (!st && c.failAt != std::string::npos) {
            EXPECT_EQ(st.error().message(), "读取设备文件失败：设备已断开");
        }
        EXPECT_TRUE(leftovers(dir.path()).empty());
    }
}

TEST(FileCopy, InUseFilesFailWithoutHarm) {
    test::ScratchDir dir("inuse");
    test::makeFile(dir.file("src.txt"), "new");
    test::makeFile(dir.file("dst.txt"), "old, held open by another program");
    {
        test::HeldFile held(dir.file("dst.txt"));
        ASSERT_TRUE(held.holding());
        auto r = copyFile(dir.file("src.txt"), dir.file("dst.txt"), IfTargetExists::Replace, nullptr, {});
        ASSERT_FALSE(r);
        EXPECT_FALSE(r.error().message().empty());
        EXPECT_TRUE(leftovers(dir.path()).empty());
    }
    EXPECT_EQ(test::readText(dir.file("dst.txt")), "old, held open by another program");
    {
        test::HeldFile held(dir.file("src.txt"));
        ASSERT_TRUE(held.holding());
        auto r = copyFile(dir.file("src.txt"), dir.file("fresh.txt"), IfTargetExists::Fail, nullptr, {});
        ASSERT_FALSE(r);
        EXPECT_FALSE(test::exists(dir.file("fresh.txt")));
    }
}

TEST(CopyItem, FoldersMergePartialFailuresAndIntoThemselves) {
    test::ScratchDir dir("ci");
    test::makeDir(dir.file("src"));
    test::makeDir(dir.file("src\\sub"));
    test::makeFile(dir.file("src\\a.txt"), "A");
    test::makeFile(dir.file("src\\sub\\b.txt"), "B");
    test::makeFile(dir.file("src\\sub\\held.txt"), "H");
    test::makeDir(dir.file("dst"));
    test::makeDir(dir.file("dst\\src"));
    test::makeFile(dir.file("dst\\src\\a.txt"), "old A");
    test::makeFile(dir.file("dst\\src\\other.txt"), "stays");

    // Without "replace" an existing folder is not touched.
    auto refused = copyItem(dir.file("src"), dir.file("dst"), "src", IfTargetExists::Fail, nullptr, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "已存在同名项目");
    EXPECT_EQ(test::readText(dir.file("dst\\src\\a.txt")), "old A");

    {
        test::HeldFile held(dir.file("src\\sub\\held.txt"));
        ASSERT_TRUE(held.holding());
        auto r = copyItem(dir.file("src"), dir.file("dst"), "src", IfTargetExists::Replace, nullptr, {});
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message().starts_with("部分文件复制失败（1 项）：" + dir.file("src\\sub\\held.txt") + ": "))
            << r.error().message();
    }
    EXPECT_EQ(test::readText(dir.file("dst\\src\\a.txt")), "A");
    EXPECT_EQ(test::readText(dir.file("dst\\src\\sub\\b.txt")), "B");
    EXPECT_EQ(test::readText(dir.file("dst\\src\\other.txt")), "stays");
    EXPECT_FALSE(test::exists(dir.file("dst\\src\\sub\\held.txt")));

    // Into itself or its own sub-folder, however spelled: refused before anything is written.
    const struct {
        std::string dstDir, name;
    } intoSelf[] = {
        {dir.file("src"), "src"},
        {dir.file("src\\sub"), "x"},
        {dir.file("SRC\\Sub"), "x"},
        {dir.path(), "SRC"},
        // Trailing dots and blanks, which the system drops from each element.
        {dir.file("src.\\sub"), "src"},
        {dir.file("Src. .\\sub"), "x"},
        {dir.file("src.."), "x"},
        {dir.file("src \\sub."), "x"},
    };
    for (const auto& c : intoSelf) {
        SCOPED_TRACE(c.dstDir + " / " + c.name);
        for (bool move : {false, true}) {
            auto r = move ? moveItem(dir.file("src"), c.dstDir, c.name, 0, IfTargetExists::Replace, nullptr, {})
                          : copyItem(dir.file("src"), c.dstDir, c.name, IfTargetExists::Replace, nullptr, {});
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().is(errIntoItselfTag)) << r.error().message();
        }
    }
    auto listing = readLocalDir(dir.file("src"));
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->size(), 2u);  // a.txt and sub, nothing added
    EXPECT_EQ(readLocalDir(dir.file("src\\sub"))->size(), 2u);
}

TEST(MoveItem, RenamesReplaceOnlyWhenAskedAndFallBackAcrossVolumes) {
    test::ScratchDir dir("mv");
    test::makeFile(dir.file("a.txt"), "moving");
    test::makeDir(dir.file("dst"));
    test::makeFile(dir.file("dst\\a.txt"), "already here");

    auto refused = moveItem(dir.file("a.txt"), dir.file("dst"), "a.txt", 6, IfTargetExists::Fail, nullptr, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "已存在同名项目");
    EXPECT_EQ(test::readText(dir.file("a.txt")), "moving");
    EXPECT_EQ(test::readText(dir.file("dst\\a.txt")), "already here");

    RecordingSink sink;
    ASSERT_TRUE(moveItem(dir.file("a.txt"), dir.file("dst"), "a.txt", 6, IfTargetExists::Replace, &sink, {}));
    EXPECT_EQ(test::readText(dir.file("dst\\a.txt")), "moving");
    EXPECT_FALSE(test::exists(dir.file("a.txt")));
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0].what, "account");
    EXPECT_EQ(sink.calls[0].n, 6);

    // A hard link of the same file is not "replaced" by itself.
    ASSERT_TRUE(CreateHardLinkW(longPathW(dir.file("link.txt")).c_str(), longPathW(dir.file("dst\\a.txt")).c_str(), nullptr));
    auto self = moveItem(dir.file("link.txt"), dir.file("dst"), "a.txt", 0, IfTargetExists::Replace, nullptr, {});
    ASSERT_FALSE(self);
    EXPECT_TRUE(self.error().is(errSameFileTag));
    EXPECT_EQ(test::readText(dir.file("dst\\a.txt")), "moving");

    // A folder onto an existing folder with "replace": merged, then the source is gone.
    test::makeDir(dir.file("tree"));
    test::makeFile(dir.file("tree\\x.txt"), "X");
    test::makeDir(dir.file("dst\\tree"));
    test::makeFile(dir.file("dst\\tree\\y.txt"), "Y");
    ASSERT_TRUE(moveItem(dir.file("tree"), dir.file("dst"), "tree", 1, IfTargetExists::Replace, nullptr, {}));
    EXPECT_EQ(test::readText(dir.file("dst\\tree\\x.txt")), "X");
    EXPECT_EQ(test::readText(dir.file("dst\\tree\\y.txt")), "Y");
    EXPECT_FALSE(test::exists(dir.file("tree")));
}

TEST(MoveItem, AcrossVolumesCopiesThenRemovesTheSource) {
    // Wine maps drive Z: to the host's root; /dev/shm is a memory file system, another volume than
    // the prefix's drive C:, so a rename between them fails and the copy path is taken.
    const std::string shm = "Z:\\dev\\shm";
    if (!isDirectory(shm)) GTEST_SKIP() << "no second volume here (" << shm << ")";
    test::ScratchDir dir("xv");
    test::makeDir(dir.file("tree"));
    test::makeDir(dir.file("tree\\sub"));
    test::makeFile(dir.file("tree\\sub\\f.txt"), "far away");
    const std::string other = shm + "\\tarvok-xv-" + std::to_string(GetCurrentProcessId());
    test::makeDir(other);
    ASSERT_TRUE(moveItem(dir.file("tree"), other, "tree", 8, IfTargetExists::Fail, nullptr, {}));
    EXPECT_EQ(test::readText(other + "\\tree\\sub\\f.txt"), "far away");
    EXPECT_FALSE(test::exists(dir.file("tree")));
    test::removeTree(other);
}

TEST(Primitives, SizesNamesAndFolders) {
    test::ScratchDir dir("names");
    test::makeFile(dir.file("a.txt"), "12345");
    test::makeDir(dir.file("t"));
    test::makeDir(dir.file("t\\u"));
    test::makeFile(dir.file("t\\one"), "1");
    test::makeFile(dir.file("t\\u\\two"), "22");
    EXPECT_EQ(totalSizeOf(dir.file("missing"), {}).value_or(-1), 0);
    EXPECT_EQ(totalSizeOf(dir.file("a.txt"), {}).value_or(-1), 5);
    EXPECT_EQ(totalSizeOf(dir.file("t"), {}).value_or(-1), 3);
    auto canceled = CancelToken::make();
    canceled.cancel();
    auto c = totalSizeOf(dir.file("t"), canceled);
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().is(errOpCanceled));

    EXPECT_TRUE(sameFolder("C:\\Data\\", "c:\\data"));
    EXPECT_TRUE(sameFolder("C:\\Daten\\Ä", "c:\\daten\\ä"));
    EXPECT_FALSE(sameFolder("C:\\Data", "C:\\Data2"));

    EXPECT_EQ(selfCopyName(dir.path(), "a.txt"), "a - 副本.txt");
    test::makeFile(dir.file("a - 副本.txt"));
    EXPECT_EQ(selfCopyName(dir.path(), "a.txt"), "a - 副本 (2).txt");
    EXPECT_EQ(selfCopyName(dir.path(), ".env"), " - 副本.env");
    EXPECT_EQ(selfCopyName(dir.path(), "Makefile"), "Makefile - 副本");

    test::makeFile(dir.file("a (2).txt"));
    EXPECT_EQ(uniqueNameInDir(dir.path(), "a.txt"), "a (3).txt");
    EXPECT_EQ(uniqueNameInDir(dir.path(), "free.txt"), "free.txt");
    EXPECT_EQ(uniqueTargetName(dir.path(), "a.txt"), "a (3).txt");
    EXPECT_EQ(uniqueTargetName(dir.path(), "free.txt"), "free (2).txt");
    EXPECT_EQ(uniqueTargetName(dir.path(), ".gitignore"), ".gitignore (2)");
    EXPECT_EQ(uniqueTargetName(dir.path(), "archive.tar.gz"), "archive.tar (2).gz");
}

TEST(TreeWalk, LinksToFoldersAreLeavesEverywhere) {
    test::ScratchDir dir("junction");
    test::makeDir(dir.file("outside"));
    test::makeFile(dir.file("outside\\precious.txt"), "must survive");
    test::makeDir(dir.file("tree"));
    test::makeFile(dir.file("tree\\own.txt"), "own");
    ASSERT_TRUE(test::makeJunction(dir.file("tree\\link"), dir.file("outside")));
    ASSERT_TRUE(GetFileAttributesW(longPathW(dir.file("tree\\link")).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    ASSERT_EQ(test::readText(dir.file("tree\\link\\precious.txt")), "must survive");  // the link leads there

    std::vector<std::string> seen;
    ASSERT_TRUE(walkTree(dir.file("tree"), WalkRoot::AsIs, {}, [&](const WalkEntry& e, const Error*) {
        seen.push_back(e.rel);
        return WalkStep::Continue;
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{".", "link", "own.txt"}));
    EXPECT_EQ(totalSizeOf(dir.file("tree"), {}).value_or(-1), 3);

    // A copy takes the rest of the tree, does not reach through the link and says so; the folder
    // behind the link stays whole. (Removing a tree with links in it: tests/fs/deleteop_test.cpp.)
    auto copied = copyItem(dir.file("tree"), dir.path(), "copy", IfTargetExists::Fail, nullptr, {});
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message(),
              "部分文件复制失败（1 项）：" + dir.file("tree\\link") + ": 文件夹链接（联接点或符号链接）不会被复制");
    EXPECT_EQ(test::readText(dir.file("copy\\own.txt")), "own");
    EXPECT_FALSE(test::exists(dir.file("copy\\link")));
    EXPECT_EQ(test::namesIn(dir.file("outside")), std::vector<std::string>{"precious.txt"});
}

namespace {

// Old last-write times (100 ns units since 1601), one day apart, so that each entry's own time
// can be told from its neighbours' and from the time of the copy.
int64_t oldTime(int i) { return 126000000000000000LL + i * 864000000000LL; }

void setLastWrite(const std::string& path, int64_t t) {
    UniqueFile h(CreateFileW(longPathW(path).c_str(), FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    FILETIME ft{static_cast<DWORD>(t), static_cast<DWORD>(uint64_t(t) >> 32)};
    EXPECT_TRUE(h && SetFileTime(h.get(), nullptr, nullptr, &ft)) << path;
}

// What a copy keeps of an item, as the disk has it.
struct Stamp {
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    int64_t lastWrite = 0;
    bool operator==(const Stamp&) const = default;
};
void PrintTo(const Stamp& s, std::ostream* os) { *os << "{attributes 0x" << std::hex << s.attributes << std::dec << ", time " << s.lastWrite << "}"; }

Stamp stampOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    if (!GetFileAttributesExW(longPathW(path).c_str(), GetFileExInfoStandard, &d)) return {};
    constexpr DWORD kShown = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                             FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_DIRECTORY;
    return {d.dwFileAttributes & kShown,
            int64_t((uint64_t(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime)};
}

// A tree whose every entry has its own old time, with a read-only file, a hidden and system
// file and a hidden folder. Gives the entries' paths relative to root, root itself first.
std::vector<std::string> makeStampedTree(const std::string& root) {
    const std::vector<std::string> rels = {".", "plain.txt", "ro.txt", "hidden", "hidden\\hs.sys", "hidden\\inner",
                                           "hidden\\inner\\deep.txt"};
    auto at = [&](const std::string& rel) { return rel == "." ? root : root + "\\" + rel; };
    for (const auto& rel : rels) {
        if (rel.find('.', 1) == std::string::npos || rel == ".") test::makeDir(at(rel));
        else test::makeFile(at(rel), rel);
    }
    // Innermost first: an entry made or timed inside a folder would change the folder's time.
    for (int i = int(rels.size()) - 1; i >= 0; --i) setLastWrite(at(rels[i]), oldTime(i));
    EXPECT_TRUE(SetFileAttributesW(longPathW(at("ro.txt")).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(SetFileAttributesW(longPathW(at("hidden\\hs.sys")).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    EXPECT_TRUE(SetFileAttributesW(longPathW(at("hidden")).c_str(), FILE_ATTRIBUTE_HIDDEN));
    // The fixture itself holds: otherwise a copy that drops everything would compare equal.
    EXPECT_EQ(stampOf(at("ro.txt")).attributes & FILE_ATTRIBUTE_READONLY, DWORD(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(stampOf(at("hidden\\hs.sys")).attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
              DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    EXPECT_EQ(stampOf(at("hidden")).attributes & FILE_ATTRIBUTE_HIDDEN, DWORD(FILE_ATTRIBUTE_HIDDEN));
    for (size_t i = 0; i < rels.size(); ++i) EXPECT_EQ(stampOf(at(rels[i])).lastWrite, oldTime(int(i))) << rels[i];
    return rels;
}

}  // namespace

TEST(CopyKeeps, TimesAndAttributesOfFilesFoldersReplacedFilesAndMovesAcrossVolumes) {
    test::ScratchDir dir("stamps");
    const std::string src = dir.file("src");
    const auto rels = makeStampedTree(src);
    auto at = [](const std::string& root, const std::string& rel) { return rel == "." ? root : root + "\\" + rel; };
    std::map<std::string, Stamp> want;
    for (const auto& rel : rels) want[rel] = stampOf(at(src, rel));

    // A folder copy: every file and folder, the folders' times set after their contents.
    ASSERT_TRUE(copyItem(src, dir.path(), "copy", IfTargetExists::Fail, nullptr, {}));
    for (const auto& rel : rels) EXPECT_EQ(stampOf(at(dir.file("copy"), rel)), want[rel]) << "folder copy: " << rel;

    // A file copy onto a free name, and one replacing an existing file (written under a temporary
    // name and renamed over it).
    ASSERT_TRUE(copyFile(at(src, "ro.txt"), dir.file("ro-copy.txt"), IfTargetExists::Fail, nullptr, {}));
    EXPECT_EQ(stampOf(dir.file("ro-copy.txt")), want["ro.txt"]);
    test::makeFile(dir.file("existing.sys"), "old");
    ASSERT_TRUE(copyFile(at(src, "hidden\\hs.sys"), dir.file("existing.sys"), IfTargetExists::Replace, nullptr, {}));
    EXPECT_EQ(stampOf(dir.file("existing.sys")), want["hidden\\hs.sys"]);
    EXPECT_EQ(test::readText(dir.file("existing.sys")), "hidden\\hs.sys");
    EXPECT_TRUE(leftovers(dir.path()).empty());

    // A move to another volume is a copy and the removal of the source, read-only entries too.
    const std::string shm = "Z:\\dev\\shm";
    if (!isDirectory(shm)) GTEST_SKIP() << "no second volume here (" << shm << ")";
    const std::string other = shm + "\\tarvok-stamps-" + std::to_string(GetCurrentProcessId());
    test::makeDir(other);
    auto moved = moveItem(dir.file("copy"), other, "tree", 0, IfTargetExists::Fail, nullptr, {});
    EXPECT_TRUE(moved) << moved.error().message();
    for (const auto& rel : rels) EXPECT_EQ(stampOf(at(other + "\\tree", rel)), want[rel]) << "moved: " << rel;
    EXPECT_FALSE(test::exists(dir.file("copy")));
    test::removeTree(other);
}

TEST(FullVolume, EveryFailedEntryCarriesTheDiskFullTextAndNoPartialTargetStays) {
    test::ScratchDir dir("full");
    test::FullVolume vol(dir.file("vol"), 1 << 20);
    if (!vol.mounted()) GTEST_SKIP() << "no small volume could be mounted: " << vol.reason();
    const std::string big = bigContent(2);
    test::makeFile(dir.file("big.bin"), big);
    test::makeDir(dir.file("src"));
    test::makeFile(dir.file("src\\a.txt"), "A");
    test::makeFile(dir.file("src\\big.bin"), big);
    test::makeFile(dir.file("src\\c.txt"), "C");
    test::makeFile(vol.file("old.txt"), "the user's own file");
    const std::string diskFull = fsError(ERROR_DISK_FULL).message();
    ASSERT_NE(diskFull, win32Message(0));

    const struct {
        const char* what;
        std::function<Status()> run;
        std::string message;  // the whole text; a folder's failures are "path: text" after the colon
    } cases[] = {
        {"a new file", [&] { return copyFile(dir.file("big.bin"), vol.file("big.bin"), IfTargetExists::Fail, nullptr, {}); },
         diskFull},
        {"replacing a file",
         [&] { return copyFile(dir.file("big.bin"), vol.file("old.txt"), IfTargetExists::Replace, nullptr, {}); }, diskFull},
        {"a folder", [&] { return copyItem(dir.file("src"), vol.path(), "src", IfTargetExists::Fail, nullptr, {}); },
         "部分文件复制失败（1 项）：" + dir.file("src\\big.bin") + ": " + diskFull},
        {"a folder moved onto the volume",
         [&] { return moveItem(dir.file("src"), vol.path(), "moved", 0, IfTargetExists::Fail, nullptr, {}); },
         "部分文件复制失败（1 项）：" + dir.file("src\\big.bin") + ": " + diskFull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Status r = c.run();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_TRUE(leftovers(vol.path()).empty());
    }
    // Nothing partial stays: the big file is nowhere on the volume, what fitted is whole, the
    // user's file and the moved folder's source are untouched.
    EXPECT_FALSE(test::exists(vol.file("big.bin")));
    EXPECT_EQ(test::readText(vol.file("old.txt")), "the user's own file");
    for (const char* copy : {"src", "moved"}) {
        SCOPED_TRACE(copy);
        EXPECT_EQ(test::readText(vol.file(std::string(copy) + "\\a.txt")), "A");
        EXPECT_EQ(test::readText(vol.file(std::string(copy) + "\\c.txt")), "C");
        EXPECT_FALSE(test::exists(vol.file(std::string(copy) + "\\big.bin")));
    }
    EXPECT_EQ(test::readText(dir.file("src\\big.bin")), big);

    // Folders beyond the entries a volume can hold: each failed one carries the disk-full text.
    test::FullVolume few(dir.file("few"), 1 << 20, 3);
    ASSERT_TRUE(few.mounted()) << few.reason();
    test::makeDir(dir.file("tree"));
    for (const char* d : {"tree\\d1", "tree\\d2", "tree\\d3", "tree\\d4"}) test::makeDir(dir.file(d));
    Status r = copyItem(dir.file("tree"), few.path(), "tree", IfTargetExists::Fail, nullptr, {});
    ASSERT_FALSE(r);
    const std::string text = r.error().message();
    ASSERT_TRUE(text.starts_with("部分文件复制失败（")) << text;
    const std::string list = text.substr(text.find("：") + std::string("：").size());
    size_t from = 0, entries = 0;
    for (;;) {
        size_t to = list.find("; ", from);
        std::string entry = list.substr(from, to == std::string::npos ? std::string::npos : to - from);
        EXPECT_TRUE(entry.ends_with(": " + diskFull)) << entry;
        ++entries;
        if (to == std::string::npos) break;
        from = to + 2;
    }
    EXPECT_GE(entries, 1u);
}
