// The table of location owners: the browse methods, the copy and move methods and
// the delete methods hand a path of a registered kind to that kind's owner (here
// a fake registered for WebDAV paths), give back the owner's operation id, and
// refuse lists whose paths belong to different owners before anything starts.
#include <gtest/gtest.h>

#include <mutex>

#include "base/files.h"
#include "base/paths.h"
#include "fs/fileop_state.h"
#include "fs/location_owner.h"
#include "fs/paths.h"
#include "tests/fs/browse_fixture.h"
#include "tests/fs/op_events.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using nlohmann::json;

namespace {

// Records what reached it; its operations end at once with every item done.
class FakeOwner final : public LocationOwner {
public:
    Result<std::vector<Entry>> listDir(const std::string& path) override {
        note("list " + path);
        Entry e;
        e.name = "inside.txt";
        e.path = path + "/inside.txt";
        return std::vector<Entry>{e};
    }
    Result<FileProps> properties(const std::string& path) override {
        note("props " + path);
        FileProps p;
        p.name = "folder";
        p.path = path;
        p.isDir = true;
        return p;
    }
    int64_t transfer(const std::string& kind, const std::vector<std::string>& paths, const std::string& dstDir) override {
        note(kind + " " + std::to_string(paths.size()) + " -> " + dstDir);
        return finished(kind, paths.size());
    }
    Result<std::string> transferOne(const std::string& kind, const std::string& path, const std::string& dstDir) override {
        note(kind + "1 " + path + " -> " + dstDir);
        return dstDir + "/" + baseName(path);
    }
    int64_t remove(const std::string& op, const std::vector<std::string>& paths) override {
        note(op + " " + std::to_string(paths.size()));
        return finished(op, paths.size());
    }

    std::vector<std::string> calls() {
        std::lock_guard lock(mu_);
        return calls_;
    }

private:
    void note(std::string call) {
        std::lock_guard lock(mu_);
        calls_.push_back(std::move(call));
    }
    static int64_t finished(const std::string& op, size_t n) {
        const auto total = static_cast<int64_t>(n);
        FileOpHandle h = beginFileOp(op, total);
        emitOpDone(h.id, {op, total, total, 0, "", false, 0});
        return h.id;
    }

    std::mutex mu_;
    std::vector<std::string> calls_;
};

// Puts a fake in place of the WebDAV owner for one test.
class OwnerTable : public ::testing::Test {
protected:
    void SetUp() override { previous_ = registerLocationOwner(LocationKind::WebDav, fake_); }
    void TearDown() override { registerLocationOwner(LocationKind::WebDav, previous_); }

    std::shared_ptr<FakeOwner> fake_ = std::make_shared<FakeOwner>();
    std::shared_ptr<LocationOwner> previous_;
};

bool exists(const std::string& path) { return GetFileAttributesW(longPathW(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

TEST_F(OwnerTable, BrowseCopyMoveAndDeleteReachTheRegisteredOwner) {
    test::ScratchDir dir("owner");
    test::makeFile(dir.file("a.txt"), "A");
    const std::string remote = " webdav://fake/docs";  // blanks kept: the owner gets the path as sent

    auto listed = test::callPage("ListDir", json::array({remote}));
    ASSERT_TRUE(listed) << listed.error().message();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0]["path"], remote + "/inside.txt");
    auto props = test::callPage("GetProperties", json::array({remote}));
    ASSERT_TRUE(props) << props.error().message();
    EXPECT_EQ((*props)["isDir"], true);

    test::EventLog events;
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
        auto id = test::callPage(c.method, c.args);
        ASSERT_TRUE(id) << id.error().message();
        ASSERT_TRUE(id->is_number_integer()) << *id;
        auto done = events.waitDone(id->get<int64_t>());
        ASSERT_TRUE(done);
        EXPECT_EQ((*done)["done"], (*done)["total"]);
        ASSERT_FALSE(fake_->calls().empty());
        EXPECT_EQ(fake_->calls().back().find(c.call), 0u) << fake_->calls().back();
    }
    auto one = test::callPage("CopyItem", json::array({"webdav://fake/a", dir.path()}));
    ASSERT_TRUE(one) << one.error().message();
    EXPECT_EQ(fake_->calls().back(), "copy1 webdav://fake/a -> " + dir.path());

    EXPECT_EQ(fake_->calls().front(), "list " + remote);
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
    auto probe = [] {
        FileOpHandle h = beginFileOp("probe", 0);
        endFileOp(h.id);
        return h.id;
    };
    const int64_t before = probe();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + c.args.dump());
        auto r = test::callPage(c.method, c.args);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find("位置"), std::string::npos) << r.error().message();
    }
    EXPECT_TRUE(fake_->calls().empty());
    EXPECT_EQ(probe(), before + 1);  // no operation was registered
    EXPECT_TRUE(exists(dir.file("a.txt")));
}

TEST(LocalPaste, CopyItemsGivesBackTheIdOfItsOwnOperation) {
    test::ScratchDir dir("localid");
    test::makeFile(dir.file("a.txt"), "A");
    test::makeDir(dir.file("dst"));
    test::EventLog events;
    auto id = test::callPage("CopyItems", json::array({json::array({dir.file("a.txt")}), dir.file("dst")}));
    ASSERT_TRUE(id) << id.error().message();
    ASSERT_TRUE(id->is_number_integer()) << *id;
    auto done = events.waitDone(id->get<int64_t>());
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["done"], 1);
    EXPECT_EQ(*readFile(dir.file("dst\\a.txt")), "A");
}
