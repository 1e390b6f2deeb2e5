/*
 * Keeps one FileClipboard for the whole test run and gives the tests ways to fill and read the
 * clipboard from outside it. A GoogleTest environment creates it before the first test and drops
 * it after the last, so clipboard() may be called only in between. putText is a special case of
 * putRaw, and peer brings in a second process.
 */
#include "tests/transfer/clip_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "base/paths.h"
#include "base/text.h"
#include "transfer/clip_blocks_windows.h"
#include "transfer/clipboard_windows.h"

namespace tarvok::test {

namespace {

class ClipboardEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { clipboard_ = std::make_unique<FileClipboard>(nullptr); }
    void TearDown() override { clipboard_.reset(); }
    FileClipboard& clipboard() { return *clipboard_; }

private:
    std::unique_ptr<FileClipboard> clipboard_;
};

// Registered during static initialisation, before the tests are run. GoogleTest owns the object
// and deletes it, so this pointer must not be.
ClipboardEnvironment* const environment =
    static_cast<ClipboardEnvironment*>(::testing::AddGlobalTestEnvironment(new ClipboardEnvironment));

}  // namespace

FileClipboard& clipboard() { return environment->clipboard(); }

std::vector<std::string> peer(const std::vector<std::string>& args) {
    ProcessResult r = runProcess(exeDir() + "\\clip_peer.exe", args, 60000);
    // A failed run is recorded but doesn't stop here; the caller still gets the lines that were
    // printed.
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        // getline cuts at \n and would leave the \r of a Windows line end in the text.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

void putRaw(const std::vector<std::pair<unsigned, std::string>>& formats) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    for (const auto& [fmt, bytes] : formats) {
        auto h = globalFromBytes(bytes, "GlobalAlloc", "GlobalLock");
        ASSERT_TRUE(h.has_value());
        // On success the system owns the memory, so it isn't freed here.
        ASSERT_TRUE(SetClipboardData(fmt, *h));
    }
    CloseClipboard();
}

void putText(const std::string& text) {
    const std::wstring w = toWide(text);
    // The terminator belongs to CF_UNICODETEXT data, so "ab" is put as (2 + 1) * 2 = 6 bytes.
    putRaw({{CF_UNICODETEXT, std::string(reinterpret_cast<const char*>(w.c_str()), (w.size() + 1) * 2)}});
}

void writeFileAt(const std::string& path, const std::string& content) {
    ASSERT_TRUE(createDirs(parentDir(path)).has_value());
    // CREATE_ALWAYS empties an existing file, so nothing of a longer old content remains.
    HANDLE h = CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD w = 0;
    WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &w, nullptr);
    CloseHandle(h);
}

}  // namespace tarvok::test
