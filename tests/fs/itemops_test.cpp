// Names, new items, renames and the single Recycle Bin delete on real folders,
// the in-use retry against access denied, and renames where identity is unknown.
#include <gtest/gtest.h>

#include <thread>

#include "base/paths.h"
#include "fs/batchrename.h"
#include "fs/file_identity_windows.h"
#include "fs/itemops.h"
#include "fs/names.h"
#include "fs/inuse_retry.h"
#include "fs/fs_error.h"
#include "fs/paths.h"
#include "fs/recyclebin_windows.h"
#include "fs/undo.h"
#include "tests/fs/browse_fixture.h"
#include "tests/fs/fileops_fixture.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_support.h"

using namespace tarvok;

// Outer blanks and tabs are stripped first and the rest is judged afterwards, so blanks alone
// count as empty. The special names "." and ".." get that same empty-name error, while the inner
// dots of "a.b.c" are left alone.
TEST(Names, ValidateNameTrimsAndRefuses) {
    struct Case {
        const char* in;
        const char* want;  // trimmed name, or the error text
        bool ok;
    };
    const Case cases[] = {
        {"  新建文件夹 \t", "新建文件夹", true},
        {"a.b.c", "a.b.c", true},
        {"..", "名称不能为空", false},
        {".", "名称不能为空", false},
        {"   ", "名称不能为空", false},
        {"a:b", "名称包含非法字符 (\\ / : * ? \" < > |)", false},
        {"x/y", "名称包含非法字符 (\\ / : * ? \" < > |)", false},
        {"what?", "名称包含非法字符 (\\ / : * ? \" < > |)", false},
        {"pipe|", "名称包含非法字符 (\\ / : * ? \" < > |)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto r = validateName(c.in);
        // This must stop the case on a mismatch: the next line reads either the value or the
        // error, and which of the two exists depends on c.ok being right.
        ASSERT_EQ(r.has_value(), c.ok);
        EXPECT_EQ(c.ok ? *r : r.error().message(), c.want);
    }
}

TEST(Names, UniqueTargetNameNumbersBeforeTheExtension) {
    test::ScratchDir dir("names");
    // Folds value and error into one string, so an unexpected failure shows up as its error text
    // in the comparison instead of reading a missing value.
    auto name = [&](const char* n) {
        auto r = uniqueTargetName(dir.path(), n);
        return r ? *r : r.error().message();
    };
    // The leading dot does not start an extension, so the number goes to the end of the whole
    // name. For "archive.tar.gz" just the last suffix is split off, giving "archive.tar" + " (2)"
    // + ".gz".
    EXPECT_EQ(name(".gitignore"), ".gitignore (2)");
    EXPECT_EQ(name("archive.tar.gz"), "archive.tar (2).gz");
    EXPECT_EQ(name("README"), "README (2)");
    // The name itself is never returned, even when free; taken numbers are skipped (any case).
    test::makeFile(dir.file("A (2).TXT"));
    // A folder takes a number as well as a file does. With 2 taken by the file and 3 by this
    // folder, "a.txt" gets 4, although "a.txt" itself does not exist here.
    test::makeDir(dir.file("a (3).txt"));
    EXPECT_EQ(name("a.txt"), "a (4).txt");
}

TEST(Names, AllNumberedNamesTakenIsAnErrorNotATakenName) {
    test::TestFileSystem fs;
    test::ScratchDir dir("full");
    // Takes every number from 2 up to and including kMaxNameNumber, but leaves "f.txt" itself
    // free. The call below must still fail, because it hands out numbered names and does not fall
    // back to the plain one.
    for (int n = 2; n <= kMaxNameNumber; ++n) test::makeFile(dir.file("f (" + std::to_string(n) + ").txt"));
    auto r = uniqueTargetName(dir.path(), "f.txt");
    ASSERT_FALSE(r) << "returned " << *r;
    EXPECT_NE(r.error().message().find("都已被占用"), std::string::npos) << r.error().message();
    // A new file of that name therefore fails instead of opening a numbered file that exists.
    test::makeFile(dir.file("f.txt"), "keep");
    auto created = CreateFileItem(*fs.locations, *fs.undo, dir.path(), "f.txt");
    EXPECT_FALSE(created);
    // The old text shows that the failed create neither truncated nor replaced the file that was
    // there.
    EXPECT_EQ(test::readText(dir.file("f.txt")), "keep");
}

// A folder name that is taken is an error, unlike CreateFileItem, which moves on to a numbered
// name.
TEST(ItemOps, CreateFolderTrimsAndRefusesAnExistingName) {
    test::TestFileSystem fs;
    test::ScratchDir dir("mkdir");
    auto made = CreateFolder(*fs.locations, *fs.undo, dir.path(), "  新建文件夹  ");
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(*made, dir.file("新建文件夹"));
    EXPECT_TRUE(isDirectory(*made));

    test::makeFile(dir.file("taken"), "data");
    // Files and folders share one set of names within a directory: the folder just made, a file,
    // and that file in other letter case all block the new folder.
    for (const char* name : {"新建文件夹", "taken", "TAKEN"}) {
        SCOPED_TRACE(name);
        auto again = CreateFolder(*fs.locations, *fs.undo, dir.path(), name);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message(), "已存在同名项目");
    }
    EXPECT_EQ(test::readText(dir.file("taken")), "data");
    // Three refusals that do not depend on a taken name: an illegal character, a parent that does
    // not exist (it is not created on the way), and a parent path that is not absolute.
    EXPECT_FALSE(CreateFolder(*fs.locations, *fs.undo, dir.path(), "a*b"));
    EXPECT_FALSE(CreateFolder(*fs.locations, *fs.undo, dir.file("missing-parent"), "x"));
    EXPECT_FALSE(CreateFolder(*fs.locations, *fs.undo, "relative\\dir", "x"));
}

// With "a.txt" and "a (2).txt" both present, the first free number is 3. The new file is empty and
// both older files keep their text.
TEST(ItemOps, CreateFileNeverOpensAnExistingFile) {
    test::TestFileSystem fs;
    test::ScratchDir dir("mkfile");
    test::makeFile(dir.file("a.txt"), "first");
    test::makeFile(dir.file("a (2).txt"), "second");
    auto made = CreateFileItem(*fs.locations, *fs.undo, dir.path(), "a.txt");
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(*made, dir.file("a (3).txt"));
    EXPECT_EQ(test::readText(*made), "");
    EXPECT_EQ(test::readText(dir.file("a.txt")), "first");
    EXPECT_EQ(test::readText(dir.file("a (2).txt")), "second");

    auto fresh = CreateFileItem(*fs.locations, *fs.undo, dir.path(), " b.md ");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, dir.file("b.md"));
    // A folder of that name is not opened either.
    test::makeDir(dir.file("c"));
    auto beside = CreateFileItem(*fs.locations, *fs.undo, dir.path(), "c");
    ASSERT_TRUE(beside);
    EXPECT_EQ(*beside, dir.file("c (2)"));
}

TEST(ItemOps, RenameNeverReplacesAnotherItem) {
    test::TestFileSystem fs;
    test::ScratchDir dir("rename");
    test::makeFile(dir.file("src.txt"), "source");
    test::makeFile(dir.file("dst.txt"), "precious");
    test::makeDir(dir.file("folder"));
    test::makeFile(dir.file("folder\\inner.txt"), "inner");
    struct Case {
        const char* from;
        const char* to;
    };
    // Covers file onto file, the same in other letter case, folder onto file and file onto folder.
    // Each refusal has to leave its source in place, since "src.txt" is used again by later cases
    // and by the successful rename further down.
    for (const Case& c : {Case{"src.txt", "dst.txt"}, Case{"src.txt", "DST.TXT"}, Case{"folder", "dst.txt"},
                          Case{"src.txt", "folder"}}) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        auto r = RenameItem(*fs.locations, *fs.undo, dir.file(c.from), c.to);
        ASSERT_FALSE(r) << *r;
        EXPECT_EQ(r.error().message(), "已存在同名项目");
    }
    EXPECT_EQ(test::readText(dir.file("src.txt")), "source");
    EXPECT_EQ(test::readText(dir.file("dst.txt")), "precious");
    EXPECT_EQ(test::readText(dir.file("folder\\inner.txt")), "inner");

    auto moved = RenameItem(*fs.locations, *fs.undo, dir.file("src.txt"), "renamed.txt");
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(*moved, dir.file("renamed.txt"));
    EXPECT_FALSE(test::exists(dir.file("src.txt")));
    EXPECT_EQ(test::readText(*moved), "source");
    EXPECT_FALSE(RenameItem(*fs.locations, *fs.undo, dir.file("gone.txt"), "x.txt"));
    // The new name is a single name and not a path, so a separator in it is refused instead of
    // moving the item into another folder.
    EXPECT_FALSE(RenameItem(*fs.locations, *fs.undo, dir.file("renamed.txt"), "a/b"));
}

// On a file system that ignores case, the target of a case-only rename already exists: it is the
// source itself. That must not count as a name conflict, and a rename to the identical name
// succeeds without doing anything.
TEST(ItemOps, RenameOfLetterCaseOnlyAndToTheSameName) {
    test::TestFileSystem fs;
    test::ScratchDir dir("case");
    test::makeFile(dir.file("readme.md"), "r");
    // Starts from an empty history, so the counts 0 and 1 checked below come from these two
    // renames alone.
    fs.undo->clear();
    auto same = RenameItem(*fs.locations, *fs.undo, dir.file("readme.md"), "readme.md");
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, dir.file("readme.md"));
    EXPECT_EQ(fs.undo->state()["count"], 0);

    auto r = RenameItem(*fs.locations, *fs.undo, dir.file("readme.md"), "README.md");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, dir.file("README.md"));
    // The folder is listed because an existence check would succeed for either spelling; the
    // listing shows the letter case actually stored.
    auto listed = test::namesIn(dir.path());
    EXPECT_EQ(listed, std::vector<std::string>{"README.md"});
    auto state = fs.undo->state();
    EXPECT_EQ(state["count"], 1);
    EXPECT_EQ(state["top"]["label"], "重命名 README.md");
}

TEST(ItemOps, DeleteItemMovesIntoTheRecycleBinAndBlocksUndo) {
    test::TestFileSystem fs;
    ASSERT_FALSE(test::trashDir().empty()) << "the test run gives Wine a scratch trash";
    test::ScratchDir dir("delete");
    // The checks below find the item in the bin by its name, so the name must not match anything
    // else that was put there.
    const std::string name = test::uniqueName("recycle-me") + ".txt";
    test::makeFile(dir.file(name), "restorable");
    test::makeFile(dir.file("keep.txt"), "k");
    // Puts an undoable rename into the history first, so there is something for the delete to
    // block.
    ASSERT_TRUE(RenameItem(*fs.locations, *fs.undo, dir.file("keep.txt"), "kept.txt"));

    Status st = DeleteItem(*fs.undo, dir.file(name));
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_FALSE(test::exists(dir.file(name)));
    EXPECT_TRUE(test::trashHolds(name)) << "not in " << test::trashDir();
    EXPECT_EQ(test::readText(test::trashDir() + "\\files\\" + name), "restorable");
    // The delete is a barrier: the earlier rename can no longer be undone.
    auto state = fs.undo->state();
    // One rename and one delete leave a count of 1 with the delete on top: the rename entry is
    // gone, and the entry that remains cannot be undone.
    EXPECT_EQ(state["count"], 1);
    EXPECT_EQ(state["top"]["op"], "delete");
    EXPECT_EQ(state["top"]["undoable"], false);

    auto root = DeleteItem(*fs.undo, "C:\\");
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().message(), "不能删除驱动器根目录");
    EXPECT_FALSE(DeleteItem(*fs.undo, dir.file("missing.txt")));
}

TEST(ItemOps, DeleteItemRefusesWhereTheVolumeHasNoRecycleBin) {
    test::TestFileSystem fs;
    // Network shares and removable drives cannot be made here: the check is replaced for one folder.
    test::ScratchDir dir("nobin");
    test::makeFile(dir.file("precious.txt"), "p");
    const std::string prefix = dir.path();
    // The replacement stays in force while noBin lives, which is the rest of this test. Both
    // lambdas hold their own copy of the prefix, and paths outside the folder get a default
    // RecycleCheck.
    test::ScopedFsTestSeam noBin([prefix](FsTestSeam& s) {
        s.recycleBin = [prefix](const std::string& path, int64_t) {
            if (path.starts_with(prefix)) return RecycleCheck{false, "网络位置没有回收站"};
            return RecycleCheck{};
        };
    });
    auto st = DeleteItem(*fs.undo, dir.file("precious.txt"));
    ASSERT_FALSE(st);
    // The tag lets a caller recognise this failure without comparing message text. The file must
    // still be there afterwards: a missing bin does not turn the delete into a permanent one.
    EXPECT_TRUE(st.error().is(errNoRecycleBinTag));
    EXPECT_NE(st.error().message().find("网络位置没有回收站"), std::string::npos);
    EXPECT_EQ(test::readText(dir.file("precious.txt")), "p");
}

TEST(RecycleBin, CheckOfRealVolumes) {
    test::ScratchDir dir("check");
    test::makeFile(dir.file("f.txt"), "x");
    // The second argument is the item's size in bytes. One byte fits in the bin, so the answer for
    // this file depends on the volume; the same file is asked about again below with a huge size.
    RecycleCheck local = recycleBinCheck(dir.file("f.txt"), 1);
    EXPECT_TRUE(local.available) << local.reason;
    RecycleCheck share = recycleBinCheck("\\\\server\\share\\f.txt", 1);
    EXPECT_FALSE(share.available);
    EXPECT_EQ(share.reason, "网络位置没有回收站");
    // Larger than any bin of this volume could hold.
    RecycleCheck huge = recycleBinCheck(dir.file("f.txt"), int64_t(1) << 62);
    EXPECT_FALSE(huge.available);
    EXPECT_NE(huge.reason.find("超过回收站容量"), std::string::npos) << huge.reason;
}

TEST(RecycleBin, ErrorTexts) {
    EXPECT_EQ(deMessage(2), "找不到文件");
    EXPECT_EQ(deMessage(120), "拒绝访问（文件可能正在使用或只读）");
    EXPECT_EQ(deMessage(1026), "操作被中止");
    // A code without a text of its own is shown in hexadecimal: 1223 = 4 * 256 + 12 * 16 + 7 =
    // 0x4C7.
    EXPECT_EQ(recycleBinErr(1223).message(), "移入回收站失败：系统错误码 0x4C7");
    // 5 is the Windows code for access denied and 32 the one for a sharing violation. Both must
    // stay recognisable through the added prefix, because the in-use retry tells them apart by the
    // kind of error.
    Error denied = recycleBinErr(5);
    EXPECT_EQ(denied.message(), "移入回收站失败：拒绝访问（文件可能正在使用或只读）: permission denied");
    EXPECT_TRUE(isPermissionError(denied));
    Error busy = recycleBinErr(32);
    const std::string inUse = "文件正在使用中（可能被其它程序或正在进行的文件操作占用）";
    // The in-use text is expected twice, once as the readable reason and once as the message of
    // the underlying error after the colon.
    EXPECT_EQ(busy.message(), "移入回收站失败：" + inUse + ": " + inUse);
    EXPECT_TRUE(isInUseErr(busy));
    EXPECT_FALSE(isInUseErr(recycleBinErr(2)));
}

TEST(RecycleBin, InUseRetryWaitsForAFileToBeReleased) {
    test::ScratchDir dir("inuse");
    test::makeFile(dir.file("busy.txt"), "b");
    // One delete attempt, reported as a Status. lastFileError is given just a label, so the code
    // must come from the thread's last error; no other system call may come between the failed
    // delete and it.
    auto removeIt = [&] {
        if (DeleteFileW(longPathW(dir.file("busy.txt")).c_str())) return Status{};
        return Status(fail(lastFileError("删除 busy.txt")));
    };
    {
        // Held throughout: four tries over about 1.05 s, then the in-use failure.
        test::HeldFile held(dir.file("busy.txt"), 0);
        ASSERT_TRUE(held.ok());
        auto t0 = GetTickCount64();
        Status st = inUseBackoffRetry(removeIt);
        auto took = GetTickCount64() - t0;
        ASSERT_FALSE(st) << "Wine let a file held without sharing be deleted";
        EXPECT_TRUE(isInUseErr(st.error())) << st.error().message();
        // The bound is 1000 ms and not 1050, which leaves room for the coarse steps of
        // GetTickCount64. There is no upper bound, so a slow machine does not fail the test.
        EXPECT_GE(took, 1000u);
    }
    {
        // Released after the second try has failed: removed by the third.
        test::HeldFile held(dir.file("busy.txt"), 0);
        ASSERT_TRUE(held.ok());
        int tries = 0;
        Status st = inUseBackoffRetry([&] {
            Status r = removeIt();
            // The release comes after the second attempt has returned its failure, so that attempt
            // cannot succeed by chance. The wait that follows ends with the file free, and the
            // third attempt removes it.
            if (++tries == 2) held.release();
            return r;
        });
        EXPECT_TRUE(st) << st.error().message();
        EXPECT_EQ(tries, 3);
        EXPECT_FALSE(test::exists(dir.file("busy.txt")));
    }
}

TEST(RecycleBin, AccessDeniedFailsAtOnceAsAPermissionErrorAndOnlyInUseIsRetried) {
    // The read-only attribute makes a delete fail with access denied under Wine, even as root; a
    // file held open without sharing makes it fail as in use.
    test::ScratchDir dir("denied");
    test::makeFile(dir.file("ro.txt"), "r", FILE_ATTRIBUTE_READONLY);
    test::makeFile(dir.file("busy.txt"), "b");
    test::HeldFile held(dir.file("busy.txt"), 0);
    ASSERT_TRUE(held.ok());
    struct Case {
        const char* name;
        int tries;
        bool permission;
        bool inUse;
    };
    // Access denied gives up after 1 try, and a file in use is tried 4 times before the failure is
    // passed on. The two error kinds exclude each other, so both predicates are checked for both
    // files.
    for (const Case& c : {Case{"ro.txt", 1, true, false}, Case{"busy.txt", 4, false, true}}) {
        SCOPED_TRACE(c.name);
        int tries = 0;
        Status st = inUseBackoffRetry([&] {
            ++tries;
            if (DeleteFileW(longPathW(dir.file(c.name)).c_str())) return Status{};
            return Status(fail(lastFileError(std::string("删除 ") + c.name)));
        });
        ASSERT_FALSE(st) << "the system let " << c.name << " be deleted";
        EXPECT_EQ(tries, c.tries);
        EXPECT_EQ(isPermissionError(st.error()), c.permission) << st.error().message();
        EXPECT_EQ(isInUseErr(st.error()), c.inUse) << st.error().message();
        EXPECT_TRUE(test::exists(dir.file(c.name)));
    }
    // The read-only attribute would also make a later delete of the file fail, so it is lifted
    // before the scratch folder goes out of scope. The held file is closed before that too, since
    // it was declared after the folder.
    SetFileAttributesW(longPathW(dir.file("ro.txt")).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(ItemOps, UnknownIdentityIsNeverTheSameItem) {
    test::TestFileSystem fs;
    // A volume that numbers no files cannot be had here: the identity seam answers index 0 for
    // every handle, as such a volume does.
    test::ScratchDir dir("noindex");
    test::makeFile(dir.file("a.txt"), "a");
    test::makeFile(dir.file("b.txt"), "b");
    // Declared outside the block so that the results outlive the seam and are checked once real
    // identities are back.
    Result<std::string> onto, upper;
    Result<BatchRenameResult> batch;
    {
        test::ScopedFsTestSeam noIndex([](FsTestSeam& s) {
            // Real serial number, index always 0: "a.txt" and "b.txt" get equal identities. If
            // index 0 were compared like any other, the two would pass for one item and the rename
            // onto "b.txt" would not be seen as a conflict.
            s.identity = [](HANDLE h) -> std::optional<FileIdentity> {
                BY_HANDLE_FILE_INFORMATION info{};
                if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
                return FileIdentity{info.dwVolumeSerialNumber, 0};
            };
        });
        EXPECT_FALSE(sameItem(dir.file("a.txt"), dir.file("b.txt"), Links::NoFollow));
        // Even a path compared with itself is not the same item here, because an unknown identity
        // proves nothing.
        EXPECT_FALSE(sameItem(dir.file("a.txt"), dir.file("a.txt"), Links::Follow));
        onto = RenameItem(*fs.locations, *fs.undo, dir.file("a.txt"), "b.txt");
        // The batch form must refuse the same conflict. Its message names the entry counting from
        // 1, so the sole entry is reported as item 1.
        batch = BatchRenameItems(*fs.locations, *fs.undo, {{dir.file("a.txt"), "b.txt"}});
        // A change of letter case alone still works: the name itself says it is the same item.
        upper = RenameItem(*fs.locations, *fs.undo, dir.file("a.txt"), "A.txt");
    }
    ASSERT_FALSE(onto) << *onto;
    EXPECT_EQ(onto.error().message(), "已存在同名项目");
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().message(), "第 1 项的目标「b.txt」已存在同名项目");
    ASSERT_TRUE(upper) << upper.error().message();
    // Two entries with their own texts show that neither refused rename touched "b.txt" and that
    // the case change kept the content.
    EXPECT_EQ(test::namesIn(dir.path()), (std::vector<std::string>{"A.txt", "b.txt"}));
    EXPECT_EQ(test::readText(dir.file("A.txt")), "a");
    EXPECT_EQ(test::readText(dir.file("b.txt")), "b");
}
