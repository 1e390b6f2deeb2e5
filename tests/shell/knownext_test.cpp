// Known extensions from the real registry of the test prefix, with test classes of our own.
#include <gtest/gtest.h>

#include <algorithm>

#include "shell/knownext_windows.h"
#include "tests/shell/icon_test_support.h"

using namespace tarvok;

namespace {
// Exact, case-sensitive match, so a lower-case query also checks the case of the listed entry.
bool listed(const std::vector<std::string>& list, const std::string& ext) {
    return std::find(list.begin(), list.end(), ext) != list.end();
}
}  // namespace

TEST(KnownExtensions, ClassesDecideWhatIsListed) {
    // Each extension's default value names its class key. The objects must outlive the scan,
    // because their destructors remove the keys.
    test::TestClassKey upper(".TVKUPPER"), upperClass("TarvokTest.Upper");
    upper.set("", "", "TarvokTest.Upper");
    upperClass.set("", "", "test file");
    test::TestClassKey always(".tvkalways"), alwaysClass("TarvokTest.Always");
    always.set("", "", "TarvokTest.Always");
    // The value is empty, so its presence alone has to count.
    alwaysClass.set("", "AlwaysShowExt", "");
    test::TestClassKey longValue(".tvklong"), longClass("TarvokTest.Long");
    longValue.set("", "", "TarvokTest.Long");
    // Same rule with a long value: its length must not stop it from being noticed.
    longClass.set("", "AlwaysShowExt", "a value longer than eight bytes");
    // Construction alone creates the key, leaving an extension with no default value.
    test::TestClassKey noDefault(".tvknodefault");
    test::TestClassKey wild(".tvk*wild");

    const auto list = scanKnownExtensions(classesRoots());
    EXPECT_TRUE(listed(list, "ini"));  // one of the prefix's own types
    EXPECT_TRUE(listed(list, "tvkupper"));      // lower-cased, without its dot
    EXPECT_TRUE(listed(list, "tvknodefault"));  // no class: listed
    EXPECT_FALSE(listed(list, "tvkalways"));    // the class shows its extension always
    EXPECT_FALSE(listed(list, "tvklong"));
    EXPECT_FALSE(listed(list, "tvk*wild"));
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    // Equal entries are neighbours in a sorted list, so finding no equal pair here rules out
    // duplicates altogether.
    EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
    for (const auto& e : list) EXPECT_FALSE(e.empty() || e[0] == '.') << e;
    EXPECT_TRUE(progIDAlwaysShowsExt(classesRoots(), ".tvkalways"));
    EXPECT_FALSE(progIDAlwaysShowsExt(classesRoots(), ".tvknodefault"));
    // No key was created for this extension, so the lookup must answer false for a missing one
    // too.
    EXPECT_FALSE(progIDAlwaysShowsExt(classesRoots(), ".tvkmissing"));
}

TEST(KnownExtensions, UnreadableRegistryGivesNothing) {
    EXPECT_TRUE(scanKnownExtensions({}).empty());
    // Despite its name, this handle is open during the scan. It refers to a key created without
    // subkeys, so the two cases are no roots at all and one root with nothing to list.
    HKEY closed = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\TarvokTestEmpty", 0, nullptr, 0, KEY_READ, nullptr, &closed,
                              nullptr),
              ERROR_SUCCESS);
    EXPECT_TRUE(scanKnownExtensions({closed}).empty());
    RegCloseKey(closed);
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\TarvokTestEmpty");
}
