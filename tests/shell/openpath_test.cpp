// Folders and files taken from command-line arguments, on real files.
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/paths.h"
#include "shell/openpath_windows.h"
#include "tests/support/test_support.h"

using namespace tarvok;

TEST(OpenPath, FolderFromArguments) {
    test::ScratchDir dir("open");
    const std::string folder = dir.file("文件夹 一");
    ASSERT_TRUE(createDirs(folder));
    const std::string file = dir.file("a.txt");
    ASSERT_TRUE(writeFileAtomic(file, "x"));

    EXPECT_EQ(extractOpenPath({"--minimized", "  " + folder + "  "}), folder);
    EXPECT_EQ(extractOpenPath({file, folder}), folder);             // a file is no folder
    EXPECT_EQ(extractOpenPath({"-" + folder}), "");                 // switches are skipped
    EXPECT_EQ(extractOpenPath({dir.file("missing"), ""}), "");
    // A drive root handed over as "C:\" arrives as C:" (the backslash escaped the quote).
    EXPECT_EQ(extractOpenPath({"C:\""}), "C:\\");
    EXPECT_EQ(extractOpenPath({folder + "\""}), folder);
}

TEST(OpenPath, FileToReveal) {
    test::ScratchDir dir("reveal");
    const std::string file = dir.file("报告.docx");
    ASSERT_TRUE(writeFileAtomic(file, "x"));
    EXPECT_EQ(extractRevealPath({"/select," + file}), file);
    EXPECT_EQ(extractRevealPath({"/SELECT,  " + file}), file);
    EXPECT_EQ(extractRevealPath({"/x", file}), file);
    EXPECT_EQ(extractRevealPath({dir.path()}), "");                 // a folder is not revealed
    EXPECT_EQ(extractRevealPath({exePath()}), "");                  // the program itself is skipped
    EXPECT_EQ(extractRevealPath({"-" + file, dir.file("none.txt")}), "");
}

TEST(OpenPath, StartupFolderIsHandedOutOnce) {
    StartupOpenPath startup("C:\\Users");
    EXPECT_EQ(startup.take(), "C:\\Users");
    EXPECT_EQ(startup.take(), "");
}
