/*
 * Exercises the file helpers on real files in a scratch folder made for each test: replacing a
 * document, reading a missing one, and appending from several threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/files.h"
#include "base/paths.h"
#include "tests/support/test_support.h"

using namespace tarvok;

TEST(Files, AtomicWriteReplacesAndLeavesNoTemporary) {
    test::ScratchDir dir("files");
    const std::string doc = dir.file("sub\\doc.json");
    ASSERT_TRUE(writeFileAtomic(doc, "{\"a\":1}"));
    ASSERT_TRUE(writeFileAtomic(doc, "{\"a\":2}"));
    EXPECT_EQ(*readFile(doc), "{\"a\":2}");
    EXPECT_FALSE(pathExists(doc + ".tmp"));
}

TEST(Files, ReadMissingFileFails) {
    test::ScratchDir dir("files");
    EXPECT_FALSE(readFile(dir.file("none")).has_value());
}

TEST(Files, ConcurrentAppendsKeepWholeLines) {
    test::ScratchDir dir("files");
    const std::string log = dir.file("log.txt");
    const std::string line(200, 'x');
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            for (int i = 0; i < 100; ++i) appendFile(log, line + "\n");
        });
    // All writers must finish before the file is read, or the counts below would vary.
    for (auto& w : writers) w.join();
    auto text = readFile(log);
    ASSERT_TRUE(text);
    // Four threads append 100 lines of 200 characters plus a newline: 80400 bytes.
    EXPECT_EQ(text->size(), 400u * 201u);
    size_t pos = 0, lines = 0;
    while ((pos = text->find('\n', pos)) != std::string::npos) {
        ++lines;
        ++pos;
    }
    EXPECT_EQ(lines, 400u);
    // Size and newline count could both be right with lines interleaved, so each 201-byte slot is
    // compared too.
    for (size_t i = 0; i < text->size(); i += 201) EXPECT_EQ(text->substr(i, 201), line + "\n");
}
