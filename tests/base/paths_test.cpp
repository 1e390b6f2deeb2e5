/*
 * Checks the path helpers on literal Windows paths, then on the folders of the running process.
 */
#include <gtest/gtest.h>

#include "base/paths.h"

using namespace tarvok;

TEST(Paths, CleanPathTable) {
    // A ".." cannot climb above a drive root, but a relative path keeps what it cannot resolve.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
        {"C:/a//b/", "C:\\a\\b"},
        {"C:\\..\\x", "C:\\x"},
        {"C:\\", "C:\\"},
        {"\\\\server\\share\\..\\x", "\\\\server\\x"},
        {"a\\..\\..\\b", "..\\b"},
    };
    for (auto& [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
}

TEST(Paths, ParentAndBase) {
    EXPECT_EQ(parentDir("C:\\Apps\\Program\\Tarvok.exe"), "C:\\Apps\\Program");
    EXPECT_EQ(parentDir("C:\\Apps"), "C:\\");
    // A drive root is its own parent, so a climbing loop cannot wait for an empty result.
    EXPECT_EQ(parentDir("C:\\"), "C:\\");
    EXPECT_EQ(baseName("C:\\Apps\\Tarvok.exe"), "Tarvok.exe");
}

TEST(Paths, ExeAndUserFolders) {
    EXPECT_FALSE(exePath().empty());
    auto cfg = userConfigDir();
    ASSERT_TRUE(cfg.has_value());
    EXPECT_TRUE(isDirectory(*cfg));
}
