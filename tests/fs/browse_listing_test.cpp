// Listing real folders: order, extensions, hidden and system items, Unicode and
// long names, the icons document, and folders that vanish or change while read.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <iostream>
#include <set>

#include "base/text.h"
#include "fs/file_service.h"
#include "fs/itemprops_windows.h"
#include "fs/paths.h"
#include "tests/fs/browse_fixture.h"
#include "tests/support/program_wiring.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using nlohmann::json;

namespace {

std::vector<std::string> namesOf(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

const Entry* find(const std::vector<Entry>& entries, const std::string& name) {
    for (const auto& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

}  // namespace

TEST(BrowseListing, OrderFoldersFirstThenLowerCasedNames) {
    test::ScratchDir dir("order");
    // Files b and A.txt, folders a and Bx ("B" beside "b" cannot exist on a case-blind file system).
    test::makeFile(dir.file("b"));
    test::makeFile(dir.file("A.txt"));
    test::makeDir(dir.file("a"));
    test::makeDir(dir.file("Bx"));
    // Lower-casing must reach beyond ASCII: "Éclair" sorts after "ärger" only once it is "éclair".
    test::makeFile(dir.file("Éclair"));
    test::makeFile(dir.file("ärger"));
    test::makeFile(dir.file("Zeta"));
    auto r = ListDir(test::noOwners(), dir.path());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(namesOf(*r), (std::vector<std::string>{"a", "Bx", "A.txt", "b", "Zeta", "ärger", "Éclair"}));
}

TEST(BrowseListing, EntriesCarryWhatTheReadGives) {
    test::ScratchDir dir("entries");
    test::makeFile(dir.file("archive.tar.gz"), std::string(1234, 'x'));
    test::makeFile(dir.file("README"));
    test::makeFile(dir.file("note."));  // made through the long form; a plain call would drop the dot
    test::makeFile(dir.file(".gitignore"));
    test::makeFile(dir.file("Photo.JPG"));
    test::makeDir(dir.file("my.folder"));
    test::makeFile(dir.file("报告 2024.docx"), "中文");
    test::makeFile(dir.file("😀 smile.txt"));
    test::setTimes(dir.file("archive.tar.gz"), 0, 1614834367);  // 2021-03-04 05:06:07 UTC
    // The per-folder icons document and its temporary copies stay out of listings.
    test::makeFile(dir.file("Tarvok_Icons.JSON"));
    test::makeFile(dir.file("tarvok_icons.json.tmp"));
    test::makeFile(dir.file("a.txt"));

    auto r = ListDir(test::noOwners(), dir.path() + "\\");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->size(), 9u);
    EXPECT_FALSE(find(*r, "Tarvok_Icons.JSON"));
    EXPECT_FALSE(find(*r, "tarvok_icons.json.tmp"));

    struct Want {
        const char* name;
        const char* ext;
        bool isDir;
    };
    for (const Want& w : {Want{"archive.tar.gz", "gz", false}, Want{"README", "", false}, Want{"note.", "", false},
                          Want{".gitignore", "gitignore", false}, Want{"Photo.JPG", "JPG", false},
                          Want{"my.folder", "folder", true}, Want{"报告 2024.docx", "docx", false},
                          Want{"😀 smile.txt", "txt", false}}) {
        SCOPED_TRACE(w.name);
        const Entry* e = find(*r, w.name);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->path, dir.path() + "\\" + w.name);
        EXPECT_EQ(e->extension, w.ext);
        EXPECT_EQ(e->isDir, w.isDir);
    }
    const Entry* gz = find(*r, "archive.tar.gz");
    EXPECT_EQ(gz->size, 1234);
    EXPECT_EQ(gz->modified, 1614834367);
    EXPECT_EQ(find(*r, "报告 2024.docx")->size, 6);  // two Chinese characters in UTF-8
    // Each listed path names the item itself: its properties read back under that path.
    for (const auto& e : *r) {
        auto p = GetProperties(test::noOwners(), e.path);
        ASSERT_TRUE(p) << e.path << ": " << p.error().message();
        EXPECT_EQ(p->name, e.name);
        EXPECT_EQ(p->size, e.size);
        EXPECT_EQ(p->modified, e.modified);
    }
}

TEST(BrowseListing, HiddenAndSystemItemsAreListedAndFlagged) {
    test::ScratchDir dir("hidden");
    test::makeFile(dir.file("plain.txt"));
    test::makeFile(dir.file("hidden.txt"), "", FILE_ATTRIBUTE_HIDDEN);
    test::makeFile(dir.file("system.sys"), "", FILE_ATTRIBUTE_SYSTEM);
    test::makeFile(dir.file("both.dat"), "", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    test::makeDir(dir.file("HiddenDir"));
    ASSERT_TRUE(SetFileAttributesW(longPathW(dir.file("HiddenDir")).c_str(), FILE_ATTRIBUTE_HIDDEN));

    auto r = ListDir(test::noOwners(), dir.path());
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 5u);  // nothing is filtered: the page decides what to show
    EXPECT_FALSE(find(*r, "plain.txt")->hidden);
    EXPECT_TRUE(find(*r, "hidden.txt")->hidden);
    EXPECT_FALSE(find(*r, "system.sys")->hidden);  // the system bit alone does not hide
    EXPECT_TRUE(find(*r, "both.dat")->hidden);
    EXPECT_TRUE(find(*r, "HiddenDir")->hidden);
    EXPECT_TRUE(find(*r, "HiddenDir")->isDir);
    // The flag agrees with the attribute reader the other entry points use.
    for (const auto& e : *r) EXPECT_EQ(e.hidden, isHiddenFile(e.path)) << e.name;
    EXPECT_FALSE(isHiddenFile(dir.file("missing")));
}

TEST(BrowseListing, NamesBeyond260Characters) {
    test::ScratchDir dir("long");
    std::string deep = dir.path();
    for (char c : {'p', 'q', 'r'}) {
        deep += "\\" + std::string(120, c);
        test::makeDir(deep);
    }
    const std::string asciiName = std::string(240, 'n') + ".log";
    std::string chinese;
    for (int i = 0; i < 80; ++i) chinese += "长";  // 240 bytes on the host's file system
    const std::string chineseName = chinese + ".txt";
    test::makeFile(deep + "\\" + asciiName, "12345");
    test::makeFile(deep + "\\" + chineseName);
    test::makeDir(deep + "\\" + std::string(200, 's'));
    ASSERT_GT(deep.size() + 1 + asciiName.size(), 600u);

    auto r = ListDir(test::noOwners(), deep);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(namesOf(*r), (std::vector<std::string>{std::string(200, 's'), asciiName, chineseName}));
    // Reached through separators to clean and ".." to resolve as well.
    std::string messy = deep;
    for (auto& c : messy)
        if (c == '\\') c = '/';
    auto again = ListDir(test::noOwners(), messy + "/" + std::string(200, 's') + "/../");
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(namesOf(*again), namesOf(*r));

    auto props = GetProperties(test::noOwners(), deep + "\\" + asciiName);
    ASSERT_TRUE(props) << props.error().message();
    EXPECT_EQ(props->size, 5);
    EXPECT_EQ(props->extension, "log");
    EXPECT_EQ(PathKind(deep + "\\" + chineseName), "file");
    EXPECT_EQ(PathKind(deep), "dir");
    EXPECT_TRUE(PathExists(test::noOwners(), deep + "\\" + chineseName));
    test::removeTree(dir.path() + "\\" + std::string(120, 'p'));
}

TEST(BrowseListing, EmptyFolderAndDriveRoot) {
    test::ScratchDir dir("empty");
    auto r = ListDir(test::noOwners(), dir.path());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->empty());

    auto root = ListDir(test::noOwners(), "c:");
    ASSERT_TRUE(root) << root.error().message();
    ASSERT_FALSE(root->empty());
    EXPECT_EQ(root->front().path.rfind("C:\\", 0), 0u);  // the root's backslash is not doubled
    EXPECT_EQ(root->front().path.find("\\\\"), std::string::npos);
}

TEST(BrowseListing, MissingFileOrVanishedFolderFailsWithTheSystemsError) {
    test::ScratchDir dir("vanish");
    const std::string folder = dir.file("gone");
    test::makeDir(folder);
    test::makeFile(folder + "\\x.txt");
    test::makeFile(dir.file("file.txt"));
    ASSERT_TRUE(ListDir(test::noOwners(), folder));

    test::removeItem(folder + "\\x.txt");
    test::removeItem(folder);
    for (const std::string& p : {folder, dir.file("file.txt"), dir.file("never")}) {
        auto r = ListDir(test::noOwners(), p);
        ASSERT_FALSE(r) << p;
        EXPECT_NE(r.error().message().find(p), std::string::npos) << r.error().message();
        EXPECT_GT(r.error().message().size(), p.size() + 10) << "the system's message is missing";
    }
    // Nothing is cached: the folder made again lists again.
    test::makeDir(folder);
    test::makeFile(folder + "\\back.txt");
    auto back = ListDir(test::noOwners(), folder);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(namesOf(*back), std::vector<std::string>{"back.txt"});
}

// The folder is emptied and removed after the first entry has been taken from the read. The
// listing either fails with the folder's error or returns entries that really were there, each
// once, in order; it never invents or repeats an entry.
TEST(BrowseListing, FolderRemovedDuringTheRead) {
    test::ScratchDir dir("midread");
    const std::string folder = dir.file("going");
    test::makeDir(folder);
    std::set<std::string> made;
    for (int i = 0; i < 1000; ++i) {
        std::string name = std::string(100, 'f') + std::to_string(i) + ".bin";
        test::makeFile(folder + "\\" + name);
        made.insert(name);
    }
    bool emptied = false;
    bool folderRemoved = false;
    unsigned long removeError = 0;
    auto r = listDirObserved(test::noOwners(), folder, [&](size_t readSoFar) {
        if (readSoFar != 1) return;
        for (const auto& n : made) test::removeItem(folder + "\\" + n);
        emptied = !PathExists(test::noOwners(), folder + "\\" + *made.begin()) && !PathExists(test::noOwners(), folder + "\\" + *made.rbegin());
        folderRemoved = RemoveDirectoryW(longPathW(folder).c_str());
        removeError = folderRemoved ? 0 : GetLastError();
    });
    ASSERT_TRUE(emptied);
    std::cout << "[ info ] removing the folder while it was read: "
              << (folderRemoved ? "done" : "refused, error " + std::to_string(removeError)) << "\n";
    test::removeItem(folder);
    EXPECT_FALSE(PathExists(test::noOwners(), folder));
    if (!r) {
        EXPECT_NE(r.error().message().find(folder), std::string::npos) << r.error().message();
        std::cout << "[ info ] folder removed during the read: the listing failed: " << r.error().message() << "\n";
        return;
    }
    std::set<std::string> seen;
    for (const auto& e : *r) {
        EXPECT_TRUE(made.count(e.name)) << "invented entry " << e.name;
        EXPECT_TRUE(seen.insert(e.name).second) << "repeated entry " << e.name;
    }
    EXPECT_GE(r->size(), 1u);
    EXPECT_TRUE(std::is_sorted(r->begin(), r->end(), [](const Entry& a, const Entry& b) { return a.name < b.name; }));
    std::cout << "[ info ] folder removed during the read: " << r->size() << " of " << made.size()
              << " entries returned\n";
}

TEST(BrowseListing, PageShapeThroughTheMethodTable) {
    const ProgramOwners owners = test::makeTestProgramOwners();
    test::ScratchDir dir("json");
    test::makeFile(dir.file("Ünïcødé 文件.md"), "abc", FILE_ATTRIBUTE_HIDDEN);
    test::setTimes(dir.file("Ünïcødé 文件.md"), 0, 1700000000);
    test::makeDir(dir.file("sub"));

    auto r = test::callPage(owners, "ListDir", json::array({dir.path()}));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->is_array());
    ASSERT_EQ(r->size(), 2u);
    const json& file = (*r)[1];
    EXPECT_EQ(file, (json{{"name", "Ünïcødé 文件.md"}, {"path", dir.file("Ünïcødé 文件.md")}, {"isDir", false},
                          {"size", 3}, {"modified", 1700000000}, {"extension", "md"}, {"hidden", true}}));
    EXPECT_EQ((*r)[0]["isDir"], true);
    EXPECT_TRUE(file["size"].is_number_integer());

    // Written into an ordered value, the keys keep the record's order.
    nlohmann::ordered_json ordered = Entry{};
    std::vector<std::string> keys;
    for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "isDir", "size", "modified", "extension", "hidden"}));

    // The method's own form of the listing is, to the byte, the generic form of its entries.
    auto listed = ListDir(test::noOwners(), dir.path());
    ASSERT_TRUE(listed) << listed.error().message();
    listed->push_back(Entry{"x", "C:\\x", false, 1LL << 40, -1, "", false});
    std::string generic = nlohmann::ordered_json(*listed).dump();
    EXPECT_EQ(listingJson(std::move(*listed)).dump(), generic);

    auto bad = test::callPage(owners, "ListDir", json::array({42}));
    EXPECT_FALSE(bad);
    auto refused = test::callPage(owners, "ListDir", json::array({"relative\\dir"}));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("不支持相对路径"), std::string::npos);
}

// The listing observer sees each successful local listing as returned, and nothing of a failed one.
TEST(ListDirHook, SeesLocalListingsAsReturned) {
    tarvok::test::ScratchDir dir("hook");
    CreateDirectoryW(toWide(dir.file("子")).c_str(), nullptr);
    CloseHandle(CreateFileW(toWide(dir.file("b.txt")).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    CloseHandle(CreateFileW(toWide(dir.file("a.doc")).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    struct Seen final : ListingObserver {
        std::vector<std::vector<Entry>> listings;
        void localListing(const std::vector<Entry>& e) override { listings.push_back(e); }
    };
    auto observer = std::make_shared<Seen>();
    std::optional<Result<std::vector<Entry>>> got;
    {
        got = ListDir(test::noOwners(), dir.path(), observer.get());
        EXPECT_FALSE(ListDir(test::noOwners(), dir.file("缺失"), observer.get()).has_value());
    }
    const auto& listed = *got;
    const auto& seen = observer->listings;
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], *listed);
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_TRUE((*listed)[0].isDir);
}
