// The staging road of files dropped on a page folder, on real files: pieces written at their
// offsets, names checked (no way out of the staging folder), modification times, the event with
// the staged top-level items, and the staging folder removed on release.
#include <gtest/gtest.h>

#include <mutex>

#include "app/filedrop_windows.h"
#include "base/base64.h"
#include "base/text.h"
#include "tests/support/test_support.h"
#include "webshell/page_server_support.h"

using namespace tarvok;

namespace {
bool exists(const std::string& p) { return GetFileAttributesW(toWide(p).c_str()) != INVALID_FILE_ATTRIBUTES; }
}  // namespace

TEST(FileDropStaging, PiecesNamesTimesEventAndRelease) {
    DropStagings drops;
    std::mutex mu;
    std::vector<nlohmann::json> events;
    auto recorder = emitterOf([&](const std::string& n, const nlohmann::json& d) {
        std::lock_guard lock(mu);
        if (n == "extFilesDropped") events.push_back(d);
    });
    test::ScratchDir target("drop");
    ASSERT_FALSE(drops.uploadBegin(target.file("missing")));
    auto token = drops.uploadBegin(target.path());
    ASSERT_TRUE(token) << token.error().message();
    const std::string root = drops.stagingDir(*token);
    ASSERT_TRUE(exists(root));

    ASSERT_TRUE(drops.uploadWrite(*token, "docs/a.txt", 0, encodeBase64("hello ")));
    ASSERT_TRUE(drops.uploadWrite(*token, "docs/a.txt", 6, encodeBase64("world")));
    ASSERT_TRUE(drops.uploadDir(*token, "docs\\empty"));
    ASSERT_TRUE(drops.uploadWrite(*token, "b.txt", 0, encodeBase64("")));
    for (const char* bad : {"../escape.txt", "docs/../../x", "con.txt", "a:b", "", "docs/bad?.txt"})
        EXPECT_FALSE(drops.uploadWrite(*token, bad, 0, encodeBase64("x"))) << bad;
    EXPECT_FALSE(drops.uploadWrite(*token, "c.txt", 0, "not base64!"));
    EXPECT_FALSE(drops.uploadWrite("nope", "c.txt", 0, encodeBase64("x")));
    EXPECT_FALSE(exists(target.file("escape.txt")));

    ASSERT_TRUE(drops.uploadFinish(*recorder, *token, R"([{"path":"docs/a.txt","modified":1620284889000}])"));
    auto content = test::readText(root + "\\docs\\a.txt");
    EXPECT_EQ(content, "hello world");
    WIN32_FILE_ATTRIBUTE_DATA fa{};
    ASSERT_TRUE(GetFileAttributesExW(toWide(root + "\\docs\\a.txt").c_str(), GetFileExInfoStandard, &fa));
    const int64_t ticks = (int64_t(fa.ftLastWriteTime.dwHighDateTime) << 32) | fa.ftLastWriteTime.dwLowDateTime;
    EXPECT_EQ((ticks - 116444736000000000LL) / 10000, 1620284889000LL);
    EXPECT_TRUE(exists(root + "\\docs\\empty"));

    {
        std::lock_guard lock(mu);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["dir"], target.path());
        EXPECT_EQ(events[0]["files"], nlohmann::json::array({root + "\\docs", root + "\\b.txt"}));
        EXPECT_EQ(events[0]["staging"], *token);
    }
    drops.uploadRelease(*token);
    EXPECT_FALSE(exists(root));
    EXPECT_EQ(drops.stagingDir(*token), "");
}

TEST(FileDropStaging, OnlyTheWindowThatBeganADropMayGoOnWithIt) {
    DropStagings drops;
    test::ScratchDir target("drop-owner");
    std::string token, root;
    {
        webshell::CallingWindowScope page(1);
        auto t = drops.uploadBegin(target.path());
        ASSERT_TRUE(t) << t.error().message();
        token = *t;
        root = drops.stagingDir(token);
        ASSERT_TRUE(drops.uploadWrite(token, "a.txt", 0, encodeBase64("abc")));
    }
    {
        // Another window's page is told what it would be told of a token that doesn't exist.
        webshell::CallingWindowScope other(2);
        EXPECT_EQ(drops.uploadWrite(token, "a.txt", 0, encodeBase64("evil")).error().message(), "拖放的传输已结束或不存在");
        EXPECT_FALSE(drops.uploadDir(token, "d"));
        auto silent = emitterOf([](const std::string& n, const nlohmann::json&) { ADD_FAILURE() << "event " << n; });
        EXPECT_FALSE(drops.uploadFinish(*silent, token, "[]"));
        drops.uploadRelease(token);
    }
    EXPECT_TRUE(exists(root));
    EXPECT_EQ(test::readText(root + "\\a.txt"), "abc");
    EXPECT_FALSE(exists(root + "\\d"));
    {
        webshell::CallingWindowScope page(1);
        // A piece may begin within what was written or right at its end, never past it: no hole.
        EXPECT_EQ(drops.uploadWrite(token, "a.txt", 4, encodeBase64("x")).error().message(), "写入位置超出已写入的内容");
        EXPECT_FALSE(drops.uploadWrite(token, "a.txt", 1e12, encodeBase64("x")));
        EXPECT_FALSE(drops.uploadWrite(token, "a.txt", 1.5, encodeBase64("x")));
        EXPECT_FALSE(drops.uploadWrite(token, "new.txt", 5, encodeBase64("x")));
        EXPECT_FALSE(exists(root + "\\new.txt"));
        ASSERT_TRUE(drops.uploadWrite(token, "a.txt", 3, encodeBase64("de")));
        ASSERT_TRUE(drops.uploadWrite(token, "a.txt", 1, encodeBase64("B")));
        EXPECT_EQ(test::readText(root + "\\a.txt"), "aBcde");
    }
    // Native callers (the copy job that used the staged files) may release it.
    drops.uploadRelease(token);
    EXPECT_FALSE(exists(root));
}
