// The table of location owners: the browse methods, the copy and move methods and
// the delete methods hand a path of a registered kind to that kind's owner (here
// fakes put in place of the WebDAV owner), give back the owner's operation id, and
// refuse lists whose paths belong to different owners before anything starts.
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/paths.h"
#include "fs/fileop_state.h"
#include "fs/location_owner.h"
#include "fs/paths.h"
#include "tests/fs/browse_fixture.h"
#include "tests/fs/op_events.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using nlohmann::json;

namespace {

// Fakes in place of the WebDAV owner's listing and transfers for one test, and of the plug-in
// locations' transfers (an owner of its own, as the program has one).
class OwnerTable : public ::testing::Test {
protected:
    OwnerTable() {
        fs_.own(LocationKind::WebDav, {listing_, nullptr, nullptr, transfers_});
        fs_.own(LocationKind::ExtFs, {nullptr, nullptr, nullptr, pluginTransfers_});
    }
    test::EventLog events_;
    test::TestFileSystem fs_{{events_.emitter()}};
    std::shared_ptr<test::FakeListing> listing_ = std::make_shared<test::FakeListing>();
    std::shared_ptr<test::FakeTransfers> transfers_ = std::make_shared<test::FakeTransfers>(fs_.ops);
    std::shared_ptr<test::FakeTransfers> pluginTransfers_ = std::make_shared<test::FakeTransfers>(fs_.ops);
};

bool exists(const std::string& path) { return GetFileAttributesW(longPathW(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

TEST_F(OwnerTable, BrowseCopyMoveAndDeleteReachTheRegisteredOwner) {
    test::ScratchDir dir("owner");
    test::makeFile(dir.file("a.txt"), "A");
    const std::string remote = " webdav://fake/docs";  // blanks kept: the owner gets the path as sent

    auto listed = test::callPage(fs_, "ListDir", json::array({remote}));
    ASSERT_TRUE(listed) << listed.error().message();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0]["path"], remote + "/inside.txt");
    auto props = test::callPage(fs_, "GetProperties", json::array({remote}));
    ASSERT_TRUE(props) << props.error().message();
    EXPECT_EQ((*props)["isDir"], true);

    test::EventLog& events = events_;
    struct Case {
        const char* method;
        json args;
        const char* call;
    };
    const Case cases[] = {
        {"CopyItems", json::array({json::array({dir.file("a.txt")}), remote}), "copy 1 ->"},
        {"MoveItems", json::array({json::array({"webdav://fake/a", "webdav://fake/b"}), dir.path()}), "move 2 ->"},
        {"DeleteItems", json::array({json::array({"webdav://fake/a"})}), "delete 1"},
        {"PurgeItems", json::array({json::array({"webdav://fake/a", "webdav://fake/b"})}), "purge 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        auto id = test::callPage(fs_, c.method, c.args);
        ASSERT_TRUE(id) << id.error().message();
        ASSERT_TRUE(id->is_number_integer()) << *id;
        auto done = events.waitDone(id->get<int64_t>());
        ASSERT_TRUE(done);
        EXPECT_EQ((*done)["done"], (*done)["total"]);
        ASSERT_FALSE(transfers_->calls().empty());
        EXPECT_EQ(transfers_->calls().back().find(c.call), 0u) << transfers_->calls().back();
    }
    auto one = test::callPage(fs_, "CopyItem", json::array({"webdav://fake/a", dir.path()}));
    ASSERT_TRUE(one) << one.error().message();
    EXPECT_EQ(transfers_->calls().back(), "copy1 webdav://fake/a -> " + dir.path());

    EXPECT_EQ(listing_->calls().front(), "list " + remote);
    EXPECT_EQ(*readFile(dir.file("a.txt")), "A");  // the owner copied nothing here: the local file is as it was
}

TEST_F(OwnerTable, ListsOfDifferentOwnersAreRefusedBeforeAnythingStarts) {
    test::ScratchDir dir("mixed");
    test::makeFile(dir.file("a.txt"), "A");
    struct Case {
        const char* method;
        json args;
    };
    const Case cases[] = {
        {"DeleteItems", json::array({json::array({dir.file("a.txt"), "webdav://fake/a"})})},
        {"PurgeItems", json::array({json::array({"webdav://fake/a", dir.file("a.txt")})})},
        {"CopyItems", json::array({json::array({dir.file("a.txt"), "webdav://fake/a"}), dir.path()})},
        {"MoveItems", json::array({json::array({"webdav://fake/a", "extfs://zipfs/QzpcYS56aXA/x"}), dir.path()})},
        {"CopyItems", json::array({json::array({"extfs://zipfs/QzpcYS56aXA/x"}), "webdav://fake/docs"})},
    };
    // Operation ids are handed out in sequence: a probe before and after shows whether any was taken.
    auto probe = [this] {
        FileOpHandle h = fs_.ops->begin("probe", 0);
        fs_.ops->end(h.id);
        return h.id;
    };
    const int64_t before = probe();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + c.args.dump());
        auto r = test::callPage(fs_, c.method, c.args);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find("位置"), std::string::npos) << r.error().message();
    }
    EXPECT_TRUE(listing_->calls().empty());
    EXPECT_TRUE(transfers_->calls().empty());
    EXPECT_EQ(probe(), before + 1);  // no operation was registered
    EXPECT_TRUE(exists(dir.file("a.txt")));
}

TEST(LocalPaste, CopyItemsGivesBackTheIdOfItsOwnOperation) {
    test::ScratchDir dir("localid");
    test::makeFile(dir.file("a.txt"), "A");
    test::makeDir(dir.file("dst"));
    test::EventLog events;
    test::TestFileSystem fs({events.emitter()});
    auto id = test::callPage(fs, "CopyItems", json::array({json::array({dir.file("a.txt")}), dir.file("dst")}));
    ASSERT_TRUE(id) << id.error().message();
    ASSERT_TRUE(id->is_number_integer()) << *id;
    auto done = events.waitDone(id->get<int64_t>());
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["done"], 1);
    EXPECT_EQ(*readFile(dir.file("dst\\a.txt")), "A");
}

// An owner is made of the parts it implements; the parts it leaves out answer "not supported",
// Local and Blank paths have no owner, and replacing one kind's owner leaves the others as they were.
TEST(LocationOwners, PartsLeftOutAnswerNotSupported) {
    struct ListsAndTransfers final : LocationListing, LocationTransfers {
        Result<std::vector<Entry>> listDir(const std::string&) override { return std::vector<Entry>{}; }
        Result<FileProps> properties(const std::string& p) override { return fail("props " + p); }
        bool exists(const std::string&) override { return false; }
        int64_t transfer(const std::string&, const std::vector<Location>&, const Location&) override { return 7; }
        Result<std::string> transferOne(const std::string&, const std::string& p, const std::string&) override { return p; }
        int64_t remove(const std::string&, const std::vector<std::string>&) override { return 8; }
    };
    auto impl = std::make_shared<ListsAndTransfers>();
    const LocationOwner made = ownerOffering(impl);
    EXPECT_EQ(made.listing.get(), impl.get());
    EXPECT_EQ(made.transfers.get(), impl.get());
    EXPECT_FALSE(made.items);
    EXPECT_FALSE(made.contents);

    test::TestFileSystem fs;
    const LocationOwners table = LocationOwners(fs.ops).with(LocationKind::WebDav, made);
    auto dav = table.owner(LocationKind::WebDav);
    ASSERT_TRUE(dav);
    EXPECT_FALSE(dav->listing->exists("webdav://s/x"));
    EXPECT_EQ(dav->transfers->remove("delete", {"webdav://s/x"}), 8);
    auto opened = dav->items->openItem("webdav://s/x");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "该位置不支持此操作：webdav://s/x");
    EXPECT_EQ(dav->contents->imageDataURL("webdav://s/x.png"), "");
    EXPECT_FALSE(dav->contents->readBytes("webdav://s/x", 0));

    // Another kind keeps the owner that offers nothing: its items always exist, nothing is listed.
    auto device = table.owner(LocationKind::Device);
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->listing->exists("mtp://phone/a"));
    auto listed = device->listing->listDir("mtp://phone");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message(), "该位置不支持此操作：mtp://phone");
    auto one = device->transfers->transferOne("copy", "mtp://phone/a", "C:\\dst");
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().message(), "该位置不支持单项复制或移动：mtp://phone/a");

    EXPECT_FALSE(table.owner(LocationKind::Local));
    EXPECT_FALSE(table.owner(LocationKind::Blank));
    EXPECT_FALSE(table.with(LocationKind::Local, made).owner(LocationKind::Local));
}
