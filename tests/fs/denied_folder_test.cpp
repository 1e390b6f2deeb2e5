// Folders whose access list refuses the user. Root is refused nothing, so this program runs as an
// unprivileged user (tests/support/run_unprivileged.sh), for whom Wine turns the access list into
// the folder's host permissions and the host enforces them.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>
#include <sddl.h>

#include "base/error.h"
#include "base/files.h"
#include "base/paths.h"
#include "fs/file_service.h"
#include "fs/paths.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_support.h"

using namespace tarvok;

namespace {

// Makes `folder` and gives it an access list that denies everyone everything.
void makeDeniedFolder(const std::string& folder) {
    ASSERT_TRUE(createDirs(folder));
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(D;OICI;GA;;;WD)", SDDL_REVISION_1, &sd,
                                                                     nullptr));
    const bool set = SetFileSecurityW(longPathW(folder).c_str(), DACL_SECURITY_INFORMATION, sd);
    const DWORD error = GetLastError();
    LocalFree(sd);
    ASSERT_TRUE(set) << "error " << error;
}

}  // namespace

TEST(DeniedFolder, ListingFailsWithTheSystemsRefusal) {
    test::ScratchDir dir("denied");
    const std::string open = dir.file("open");
    ASSERT_TRUE(createDirs(open));
    ASSERT_TRUE(writeFileAtomic(open + "\\x.txt", "x"));
    const std::string folder = dir.file("locked");
    makeDeniedFolder(folder);

    // The user can list a folder of its own; the refused one is an error naming it, never an empty
    // listing, though the folder is there.
    auto listed = ListDir(test::noOwners(), open);
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(listed->size(), 1u);
    auto r = ListDir(test::noOwners(), folder);
    ASSERT_FALSE(r) << "the refused folder listed " << r->size() << " entries";
    EXPECT_EQ(r.error().message(), win32Error("无法打开文件夹 " + folder, ERROR_ACCESS_DENIED).message());
    EXPECT_EQ(PathKind(folder), "dir");
    EXPECT_EQ(PathKind(folder + "\\x"), "");
}
