/*
 * Puts real items on disk for the browse tests and runs page methods against them without a page.
 * The disk helpers convert each path with longPathW before a system call, and those that make
 * items or set times use gtest assertions, which on failure end only the helper, so the calling
 * test runs on. Both callPage overloads build and bind a new table per call, so state that lasts
 * between calls has to live in the owners passed in.
 */
#include "tests/fs/browse_fixture.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include "app/file_service.h"
#include "tests/support/program_wiring.h"
#include "base/handles.h"
#include "base/text.h"
#include "fs/file_service.h"
#include "fs/paths.h"
#include "tests/support/fs_fakes.h"

namespace tarvok::test {

namespace {
FILETIME fileTimeOf(int64_t unix) {
    // FILETIME counts 100 ns ticks from 1601, so Unix 0 becomes 11,644,473,600 s, or
    // 116,444,736,000,000,000 ticks, split into low and high halves.
    uint64_t ticks = (static_cast<uint64_t>(unix) + 11'644'473'600ULL) * 10'000'000ULL;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}
}  // namespace

void makeDir(const std::string& path) {
    ASSERT_TRUE(CreateDirectoryW(longPathW(path).c_str(), nullptr)) << path << " error " << GetLastError();
}

void makeFile(const std::string& path, const std::string& bytes, unsigned long attributes) {
    // CREATE_NEW makes an existing file fail the assertion below instead of being overwritten.
    UniqueFile h(CreateFileW(longPathW(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr));
    ASSERT_TRUE(h) << path << " error " << GetLastError();
    DWORD written = 0;
    if (!bytes.empty()) ASSERT_TRUE(WriteFile(h.get(), bytes.data(), DWORD(bytes.size()), &written, nullptr));
    h.reset();
    if (attributes) ASSERT_TRUE(SetFileAttributesW(longPathW(path).c_str(), attributes));
}

void setTimes(const std::string& path, int64_t created, int64_t modified) {
    // Backup semantics let a folder be opened too, not just a file.
    UniqueFile h(CreateFileW(longPathW(path).c_str(), FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(h) << path;
    FILETIME c = fileTimeOf(created), m = fileTimeOf(modified);
    ASSERT_TRUE(SetFileTime(h.get(), created ? &c : nullptr, nullptr, modified ? &m : nullptr));
}

void removeItem(const std::string& path) {
    std::wstring w = longPathW(path);
    DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return;
    // DeleteFileW refuses a read-only file, so attributes are cleared first; the folder test below
    // uses the value read before that.
    SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (a & FILE_ATTRIBUTE_DIRECTORY)
        RemoveDirectoryW(w.c_str());
    else
        DeleteFileW(w.c_str());
}

Result<nlohmann::json> callPage(const ProgramOwners& owners, const std::string& method, const nlohmann::json& args) {
    webshell::MethodTable table = makeFileServiceTable();
    bindFileService(table, owners);
    const auto* handler = table.byQualifiedName(table.prefix() + method);
    // An unbound name comes back as an error result, so a test expecting failure should check the
    // message too.
    if (!handler) return fail("method not bound: " + method);
    return (*handler)(args);
}

Result<nlohmann::json> callPage(const TestFileSystem& fs, const std::string& method, const nlohmann::json& args) {
    webshell::MethodTable table = makeFileServiceTable();
    bindBrowseMethods(table, fs.locations, nullptr);
    bindItemMethods(table, fs.locations, fs.undo);
    bindBatchRenameMethods(table, fs.locations, fs.undo);
    bindUndoMethods(table, fs.undo);
    bindCopyMoveMethods(table, fs.jobs);
    bindDeleteMethods(table, fs.jobs);
    bindFileOpStateMethods(table, fs.ops);
    bindPendingAskMethods(table, fs.asks);
    bindTextFileMethods(table, fs.locations);
    const auto* handler = table.byQualifiedName(table.prefix() + method);
    if (!handler) return fail("method not bound: " + method);
    return (*handler)(args);
}

}  // namespace tarvok::test
