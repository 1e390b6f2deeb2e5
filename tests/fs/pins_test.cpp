// Pins and pin groups against the real "pins.json" in the configuration folder of
// the test prefix, through the bound page methods.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <regex>
#include <set>
#include <thread>

#include "app/file_service.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/extfs_paths.h"
#include "fs/pingroup.h"
#include "fs/knownfolders_windows.h"
#include "remote/webdav_locations.h"
#include "remote/webdavstore.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using Json = webshell::Json;

namespace {

std::string errorOf(const Result<Json>& r) { return r ? std::string("<no error>") : r.error().message(); }

class Pins : public ::testing::Test {
protected:
    Pins() { bind(); }

    // The pin methods, bound to a store of the document over the table of location owners.
    void bind() {
        // Each call replaces the table and the store behind it, so a test that adds a location
        // owner calls this again to have its pins checked through that owner.
        table_.reset(new webshell::MethodTable(makeFileServiceTable()));
        bindPinMethods(*table_, std::make_shared<PinStore>(pinsFile(), fs_.locations));
    }
    template <class... Args>
    Result<Json> call(std::string_view name, Args&&... values) {
        // The values become one argument array, as a page call sends them. A list given as one
        // value stays one argument: an order of a and b arrives as [[a, b]].
        Json args = Json::array();
        (args.push_back(Json(std::forward<Args>(values))), ...);
        const auto* h = table_->byId(table_->idOf(name));
        // An unknown method comes back as an ordinary error, so the test fails with its name
        // instead of calling through null.
        if (!h) return fail("not bound: " + std::string(name));
        return (*h)(args);
    }

    void SetUp() override {
        auto p = pinsFile();
        ASSERT_TRUE(p) << p.error().message();
        path_ = *p;
        // The document is shared with whatever else uses this prefix, so its bytes are kept for
        // TearDown. `saved_` stays empty when there was no file, and then none is written back.
        if (auto old = readFile(path_)) saved_ = *old;
        remove();
        for (int i = 0; i < 6; ++i) {
            folders_.push_back(dir_.file("folder" + std::to_string(i)));
            createDirs(folders_.back());
        }
        writeFileAtomic(dir_.file("file.txt"), "x");
    }
    void TearDown() override {
        // Removing comes first, so a document the test made does not stay behind when there was
        // none before.
        remove();
        if (saved_) writeFileAtomic(path_, *saved_);
    }
    void remove() {
        DeleteFileW(toWide(path_).c_str());
        DeleteFileW(toWide(path_ + ".tmp").c_str());
    }
    Json doc() const {
        auto bytes = readFile(path_);
        // Parsing without exceptions gives a discarded value for broken text, and a missing file
        // gives null, so a test can check the form before it looks inside.
        return bytes ? Json::parse(*bytes, nullptr, false) : Json();
    }
    // The pinned part of the sidebar list.
    std::vector<Json> pinned() {
        auto r = call("GetPinnedItems");
        EXPECT_TRUE(r) << errorOf(r);
        std::vector<Json> out;
        // Standard folders carry `pinned` false and are left out; the others keep their sidebar
        // order.
        if (r)
            for (const auto& item : *r)
                if (item["pinned"] == true) out.push_back(item);
        return out;
    }
    std::vector<std::string> pinnedPaths() {
        std::vector<std::string> out;
        for (const auto& p : pinned()) out.push_back(p["path"]);
        return out;
    }
    void pin(const std::string& path) {
        auto r = call("PinFolder", path);
        // A failed assertion leaves this helper only; the calling test runs on with the pin
        // missing.
        ASSERT_TRUE(r) << path << ": " << errorOf(r);
    }
    std::string group(const std::string& name) {
        auto r = call("CreatePinGroup", name);
        EXPECT_TRUE(r) << name << ": " << errorOf(r);
        // This returns a value, so it can't use ASSERT; a refused name is reported and gives an
        // empty id.
        return r ? r->get<std::string>() : std::string();
    }

    test::TestFileSystem fs_;
    std::unique_ptr<webshell::MethodTable> table_;
    std::string path_;
    std::optional<std::string> saved_;
    test::ScratchDir dir_{"pins"};
    std::vector<std::string> folders_;
};

// ---- pins --------------------------------------------------------------------------------

TEST_F(Pins, SidebarListsStandardFoldersThenNewestPinFirst) {
    pin(folders_[0]);
    pin(folders_[1]);
    auto r = call("GetPinnedItems");
    ASSERT_TRUE(r) << errorOf(r);
    const std::vector<std::string> standard = {"桌面", "下载", "文档", "图片", "音乐", "视频", "回收站"};
    // Seven standard entries and two pins make nine, so the pins start at index 7.
    ASSERT_EQ(r->size(), standard.size() + 2);
    for (size_t i = 0; i < standard.size(); ++i) {
        EXPECT_EQ((*r)[i]["name"], standard[i]);
        EXPECT_EQ((*r)[i]["pinned"], false);
        EXPECT_FALSE((*r)[i].contains("group"));
    }
    EXPECT_EQ((*r)[6]["path"], "shell:::RecycleBinFolder");
    // Comparing the whole object also shows that an ungrouped pin has no `group` key.
    EXPECT_EQ((*r)[7], (Json{{"name", "folder1"}, {"path", folders_[1]}, {"pinned", true}}));
    EXPECT_EQ((*r)[8]["path"], folders_[0]);

    // The document: current form, two-space indent, no groups key while there are none.
    Json d = doc();
    ASSERT_TRUE(d.is_object());
    EXPECT_FALSE(d.contains("groups"));
    ASSERT_EQ(d["pins"].size(), 2u);
    // The keys come out in the order they were written, because Json keeps insertion order; sorted
    // keys would give ord, path, ts.
    std::vector<std::string> keys;
    for (auto it = d["pins"][0].begin(); it != d["pins"][0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "ts", "ord"}));
    // A new pin is stored at the end but takes an `ord` below the lowest so far: folder0 gets -1,
    // then folder1 gets -2. The sidebar sorts by `ord` upwards, which puts folder1 first.
    EXPECT_EQ(d["pins"][0]["ord"], -1);
    EXPECT_EQ(d["pins"][1]["ord"], -2);
    EXPECT_GT(d["pins"][1]["ts"].get<int64_t>(), 1700000000);
    EXPECT_TRUE(readFile(path_)->starts_with("{\n  \"pins\": [\n    {\n      \"path\""));
}

TEST_F(Pins, PinningRules) {
    // Spaces around the path and its letter case make no difference, so these three calls leave
    // one pin, with the text of the first.
    pin("  " + folders_[0] + "  ");
    pin(folders_[0]);
    std::string upper = folders_[0];
    for (auto& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    pin(upper);
    EXPECT_EQ(pinnedPaths(), (std::vector<std::string>{folders_[0]}));  // trimmed, once

    struct Refusal {
        std::string path, error;
    };
    // The expected text shows which check refuses. The archive that does not exist is named as
    // missing, while the existing file and the folder below the FTP root get the message about
    // contents. The last path has no source after the plug-in's name, so it is malformed.
    const Refusal refusals[] = {
        {dir_.file("file.txt"), "只能固定文件夹"},
        {dir_.file("missing"), "路径不存在"},
        {"", "路径不存在"},
        {"relative\\dir", "路径不存在"},
        // Plug-in locations: only a saved location's root, never a folder inside an archive.
        {"extfs://zip/" + extfsSourceToken(dir_.file("a.zip")), "压缩包不存在或已移动：" + dir_.file("a.zip")},
        {"extfs://zip/" + extfsSourceToken(dir_.file("file.txt")), "压缩包内容暂不支持固定到侧边栏"},
        {"extfs://ftp/" + extfsSourceToken("ftp://bob@host") + "/pub", "压缩包内容暂不支持固定到侧边栏"},
        {"extfs://ftp", "非法的 extfs 路径：extfs://ftp"},
    };
    for (const auto& c : refusals) EXPECT_EQ(errorOf(call("PinFolder", c.path)), c.error) << c.path;
    // The same FTP source without "/pub" is the location's root, which may be pinned.
    const std::string location = "extfs://ftp/" + extfsSourceToken("ftp://bob@host");
    pin(location);
    EXPECT_EQ(pinnedPaths(), (std::vector<std::string>{location, folders_[0]}));
    // Taken out again so that the counts below start from one stored pin.
    EXPECT_TRUE(call("UnpinFolder", location));

    // A standard folder may be pinned, but the sidebar shows its standard entry only.
    auto items = call("GetPinnedItems");
    ASSERT_TRUE(items);
    // Read from the list itself, so the path is spelled the way this prefix gives it.
    const std::string desktop = (*items)[0]["path"];
    pin(desktop);
    EXPECT_EQ(doc()["pins"].size(), 2u);
    EXPECT_EQ(pinnedPaths(), (std::vector<std::string>{folders_[0]}));

    // Unpinning compares as loosely as pinning does. The second call finds nothing left to remove,
    // and the one pin still stored is the desktop.
    EXPECT_TRUE(call("UnpinFolder", " " + upper + " "));
    EXPECT_EQ(errorOf(call("UnpinFolder", folders_[0])), "该位置不在固定列表中");
    EXPECT_EQ(doc()["pins"].size(), 1u);
}

// A WebDAV server's root is pinned once the WebDAV owner knows the server; a folder on it, a
// server that is not stored and a path without a server are refused with the owner's messages.
TEST_F(Pins, WebDavServerRootsArePinnedThroughTheirOwner) {
    auto store = std::make_shared<WebDavStore>(dir_.file("webdav-servers.json"));
    auto saved = store->save({.name = "NAS", .url = "https://nas.test/dav", .username = "u", .password = "pw"});
    ASSERT_TRUE(saved) << saved.error().message();
    // The store gives the server its id on saving, so the root can be built only afterwards.
    const std::string root = "webdav://" + saved->id + "/";
    fs_.own(LocationKind::WebDav, makeWebDavOwner(store, fs_.ops, fs_.undo, {}, {}));
    // Bound again so that the pin store works with the locations that now include the WebDAV
    // owner.
    bind();
    // A path counts as the root only when nothing follows the slash after the id, so "sub" is
    // refused with and without a slash of its own.
    const std::pair<std::string, std::string> refusals[] = {
        {root + "sub", "只能固定文件夹"},
        {root + "sub/", "只能固定文件夹"},
        {"webdav://ffff/", "WebDAV 服务器不存在或已被删除（ID: ffff）"},
        {"webdav:///", "无效的 WebDAV 路径: webdav:///"},
    };
    for (const auto& [path, error] : refusals) EXPECT_EQ(errorOf(call("PinFolder", path)), error) << path;
    pin(root);
    // The same root with spaces around it adds no second pin.
    pin(" " + root + " ");
    pin(folders_[0]);
    EXPECT_EQ(pinnedPaths(), (std::vector<std::string>{folders_[0], root}));
    EXPECT_TRUE(call("UnpinFolder", root));
    EXPECT_EQ(pinnedPaths(), (std::vector<std::string>{folders_[0]}));
}

TEST_F(Pins, DisplayNames) {
    struct Case {
        const char* path;
        const char* name;
    };
    // A trailing backslash changes nothing and forward slashes separate too. A share is shown with
    // its server, and a text with no name in it comes back as it is.
    const Case cases[] = {
        {"C:\\", "本地磁盘 (C:)"},  // Wine's C: has no label
        {"c:", "本地磁盘 (C:)"},
        {"\\\\srv\\share", "share (\\\\srv)"},
        {"\\\\srv\\share\\", "share (\\\\srv)"},
        {"\\\\srv", "srv"},
        {"C:\\a\\b\\", "b"},
        {"C:/a/b", "b"},
        {"\\\\", "\\\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(pinDisplayName(c.path), c.name) << c.path;
}

TEST_F(Pins, OlderFormIsReadAndRewritten) {
    // The older form is a plain list of paths. The inner braces hold strings and not pairs, so
    // they make an array, while the outer ones make the object.
    ASSERT_TRUE(writeFileAtomic(path_, Json{{"pins", {folders_[0], folders_[1]}}}.dump()));
    EXPECT_EQ(pinnedPaths(), (std::vector<std::string>{folders_[0], folders_[1]}));
    pin(folders_[2]);
    Json d = doc();
    ASSERT_EQ(d["pins"].size(), 3u);
    // The first old pin is given time 0 and `ord` 0. The new pin then takes -1, so it stands last
    // in the document but first in the sidebar.
    EXPECT_EQ(d["pins"][0], (Json{{"path", folders_[0]}, {"ts", 0}, {"ord", 0}}));
    EXPECT_EQ(d["pins"][2]["ord"], -1);
    EXPECT_EQ(pinnedPaths(), (std::vector<std::string>{folders_[2], folders_[0], folders_[1]}));
}

TEST_F(Pins, UnreadableDocumentIsNeverOverwritten) {
    // The text breaks off inside the second path. The first pin is complete, yet it is not
    // rescued: reading shows no pins at all, and a change must not write that empty view back.
    const std::string torn = R"({"pins": [{"path": "C:\\kept", "ts": 1, "ord": 0}, {"path": "C:\\als)";
    ASSERT_TRUE(writeFileAtomic(path_, torn));
    EXPECT_EQ(pinnedPaths(), std::vector<std::string>{});
    EXPECT_EQ(call("GetPinGroups")->size(), 0u);
    EXPECT_EQ(errorOf(call("PinFolder", folders_[0])), "pins.json 格式无法识别");
    EXPECT_EQ(errorOf(call("CreatePinGroup", "A")), "pins.json 格式无法识别");
    // Unpinning looks in the list as read, which is empty here, so it answers that the place is
    // not pinned.
    EXPECT_EQ(errorOf(call("UnpinFolder", "C:\\kept")), "该位置不在固定列表中");
    // An empty order would fit the zero pins shown, so the refusal here comes from the document's
    // form and not from a count.
    EXPECT_EQ(errorOf(call("SetPinsOrder", Json::array())), "pins.json 格式无法识别");
    EXPECT_EQ(*readFile(path_), torn);

    // An empty file holds nothing to lose.
    ASSERT_TRUE(writeFileAtomic(path_, ""));
    pin(folders_[0]);
    EXPECT_EQ(pinnedPaths(), (std::vector<std::string>{folders_[0]}));

    // Without any document, the changes that need one say why.
    remove();
    // An empty group id is a valid target, meaning no group, so it is not what makes this fail.
    EXPECT_FALSE(call("MovePinToGroup", folders_[0], ""));
    EXPECT_FALSE(call("DeletePinGroup", "g1"));
    // A refused change must not leave a new document behind either.
    EXPECT_FALSE(pathExists(path_));
}

TEST_F(Pins, Order) {
    for (int i = 0; i < 3; ++i) pin(folders_[i]);
    // The count is compared before the paths, so a short list is refused without naming any of
    // them.
    EXPECT_EQ(errorOf(call("SetPinsOrder", Json::array({folders_[0]}))), "固定项数量不匹配：期望 3，收到 1");
    EXPECT_EQ(errorOf(call("SetPinsOrder", Json::array({folders_[0], folders_[1], "C:\\nope"}))),
              "固定项不存在: C:\\nope");
    // Three entries for three pins pass the count and each path is known, so only the check for
    // repeats catches that folder2 is missing.
    EXPECT_EQ(errorOf(call("SetPinsOrder", Json::array({folders_[0], folders_[1], folders_[0]}))),
              "固定项重复: " + folders_[0]);
    std::string upper = folders_[1];
    for (auto& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // Entries are matched without regard to outer spaces and letter case.
    ASSERT_TRUE(call("SetPinsOrder", Json::array({folders_[0], " " + upper, folders_[2]})));
    EXPECT_EQ(pinnedPaths(), (std::vector<std::string>{folders_[0], folders_[1], folders_[2]}));
    EXPECT_EQ(doc()["pins"][1]["path"], folders_[1]);  // the stored text stays
    // The new order is stored as positions from 0 upwards, in place of the negative values the
    // pins had.
    EXPECT_EQ(doc()["pins"][2]["ord"], 2);
}

// A pin of a standard folder is not shown in the sidebar, so the page reorders the others only;
// the hidden pin stays stored, after them.
TEST_F(Pins, OrderLeavesPinsHiddenBehindStandardFoldersInPlace) {
    std::string standard;
    // The loop runs on, so the last standard folder that exists on disk is used. Entries that are
    // not real folders can't serve here.
    for (const auto& item : knownFolders())
        if (isDirectory(item.path)) standard = item.path;
    if (standard.empty()) GTEST_SKIP() << "the prefix has no standard folder on disk";
    pin(folders_[0]);
    // Pinned between the two others, so its place in the middle would show if it were kept.
    pin(standard);
    pin(folders_[1]);
    ASSERT_EQ(pinnedPaths(), (std::vector<std::string>{folders_[1], folders_[0]}));
    auto r = call("SetPinsOrder", Json::array({folders_[0], folders_[1]}));
    ASSERT_TRUE(r) << errorOf(r);
    EXPECT_EQ(pinnedPaths(), (std::vector<std::string>{folders_[0], folders_[1]}));
    Json d = doc();
    ASSERT_EQ(d["pins"].size(), 3u);
    EXPECT_EQ(d["pins"][2]["path"], standard);
    // The expected count is that of the visible pins, 2, so a list that names the hidden pin as
    // well is one too long.
    EXPECT_EQ(errorOf(call("SetPinsOrder", Json::array({folders_[0], folders_[1], standard}))),
              "固定项数量不匹配：期望 2，收到 3");
}

// ---- groups ------------------------------------------------------------------------------

TEST_F(Pins, GroupLimits) {
    EXPECT_EQ(errorOf(call("CreatePinGroup", "   ")), "分组名不能为空");
    EXPECT_EQ(errorOf(call("CreatePinGroup", std::string(25, 'x'))), "分组名最多 24 个字符");
    std::string chinese;
    for (int i = 0; i < 24; ++i) chinese += "组";
    // The outer spaces are cut off before counting, and the limit counts characters: by bytes this
    // name would be three times too long. One more character is refused.
    const std::string first = group("  " + chinese + "  ");  // 24 code points, 72 bytes
    EXPECT_EQ(errorOf(call("CreatePinGroup", chinese + "组")), "分组名最多 24 个字符");
    const std::string work = group("Work");
    // Names are compared without letter case, and the message repeats the trimmed name that was
    // asked for, not the stored "Work".
    EXPECT_EQ(errorOf(call("CreatePinGroup", " work ")), "已有同名分组: work");
    std::set<std::string> ids{first, work};
    // Two groups exist already and G2 to G15 add fourteen, which makes sixteen; the set would be
    // smaller if two ids were equal.
    for (int i = 2; i < 16; ++i) ids.insert(group("G" + std::to_string(i)));
    EXPECT_EQ(ids.size(), 16u);
    for (const auto& id : ids) EXPECT_TRUE(std::regex_match(id, std::regex("g[0-9a-z]+"))) << id;
    EXPECT_EQ(errorOf(call("CreatePinGroup", "G17")), "分组数量已达上限（16 个）");

    auto groups = call("GetPinGroups");
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 16u);
    // A new group goes to the end, with an `ord` one above the highest: the first gets 1 and the
    // sixteenth gets 16. Pins do the opposite and go to the front.
    EXPECT_EQ((*groups)[0], (Json{{"id", first}, {"name", chinese}, {"ord", 1}}));
    EXPECT_EQ((*groups)[15]["ord"], 16);

    EXPECT_EQ(errorOf(call("RenamePinGroup", "gnope", "x")), "分组不存在");
    // "g2" clashes with the group "G2".
    EXPECT_EQ(errorOf(call("RenamePinGroup", work, "g2")), "已有同名分组: g2");
    // A group may take its own name in other letters, since it is not compared with itself.
    EXPECT_TRUE(call("RenamePinGroup", work, " WORK "));
    EXPECT_EQ((*call("GetPinGroups"))[1]["name"], "WORK");
}

TEST_F(Pins, GroupOrder) {
    const std::string a = group("A"), b = group("B"), c = group("C");
    EXPECT_EQ(errorOf(call("SetPinGroupsOrder", Json::array({a, b}))), "分组数量不匹配：期望 3，收到 2");
    EXPECT_EQ(errorOf(call("SetPinGroupsOrder", Json::array({a, b, "gx"}))), "分组不存在: gx");
    EXPECT_EQ(errorOf(call("SetPinGroupsOrder", Json::array({a, b, a}))), "分组重复: " + a);
    ASSERT_TRUE(call("SetPinGroupsOrder", Json::array({c, a, b})));
    auto groups = *call("GetPinGroups");
    // Ordering numbers the groups by position from 0, where groups just created started at 1.
    EXPECT_EQ(groups[0], (Json{{"id", c}, {"name", "C"}, {"ord", 0}}));
    EXPECT_EQ(groups[2]["id"], b);
}

TEST_F(Pins, MovingAndDeletingGroups) {
    for (int i = 0; i < 4; ++i) pin(folders_[i]);  // pin order: 3, 2, 1, 0
    const std::string g = group("G");
    // Folder 2 enters the group before folder 0, and folder 3 comes last further down, so the
    // group reads 2, 0, 3 although the pins were listed as 3, 2, 1, 0.
    ASSERT_TRUE(call("MovePinToGroup", folders_[2], g));
    ASSERT_TRUE(call("MovePinToGroup", folders_[0], g));
    pin(folders_[4]);
    // Moving another pin moves exactly that one, and it comes last in its group.
    ASSERT_TRUE(call("MovePinToGroup", " " + folders_[3] + " ", g));
    auto items = pinned();
    std::vector<std::pair<std::string, std::string>> seen;
    // A pin without a group has no such key and is noted with an empty string. Ungrouped pins come
    // before those of the group.
    for (const auto& p : items) seen.emplace_back(p["path"], p.value("group", ""));
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                        {folders_[4], ""}, {folders_[1], ""}, {folders_[2], g}, {folders_[0], g}, {folders_[3], g}}));

    EXPECT_EQ(errorOf(call("MovePinToGroup", folders_[5], g)), "该位置不在固定列表中");
    EXPECT_EQ(errorOf(call("MovePinToGroup", folders_[1], "gnope")), "分组不存在");
    ASSERT_TRUE(call("MovePinToGroup", folders_[0], ""));  // back to the ungrouped pins, last of them
    EXPECT_EQ(pinnedPaths(), (std::vector<std::string>{folders_[4], folders_[1], folders_[0], folders_[2], folders_[3]}));

    // Deleting the group keeps every pin, now without a group, in the former order.
    EXPECT_EQ(errorOf(call("DeletePinGroup", "gnope")), "分组不存在");
    ASSERT_TRUE(call("DeletePinGroup", g));
    EXPECT_EQ(pinnedPaths(), (std::vector<std::string>{folders_[4], folders_[1], folders_[0], folders_[2], folders_[3]}));
    for (const auto& p : pinned()) EXPECT_FALSE(p.contains("group"));
    // The key goes away with the last group, as in a document that had none.
    EXPECT_FALSE(doc().contains("groups"));
    // The pins are numbered anew through the whole list, so the fifth has 4.
    EXPECT_EQ(doc()["pins"][4]["ord"], 4);
}

// ---- concurrent page calls ---------------------------------------------------------------

TEST_F(Pins, ConcurrentChangesLoseNothing) {
    // The threads make 48 pins and 16 groups. Sixteen is exactly the group limit, so each creation
    // must succeed; one group more would count as a failure.
    constexpr int kPinThreads = 8, kPinsEach = 6, kGroupThreads = 4, kGroupsEach = 4;
    std::vector<std::string> paths;
    for (int t = 0; t < kPinThreads; ++t)
        for (int i = 0; i < kPinsEach; ++i) {
            paths.push_back(dir_.file("c" + std::to_string(t) + "-" + std::to_string(i)));
            // The folders are made before any thread starts, since a missing path can't be pinned.
            createDirs(paths.back());
        }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kPinThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPinsEach; ++i)
                if (auto r = call("PinFolder", paths[t * kPinsEach + i]); !r) {
                    ++failures;
                    ADD_FAILURE() << r.error().message();
                }
        });
    for (int t = 0; t < kGroupThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kGroupsEach; ++i)
                if (!call("CreatePinGroup", "T" + std::to_string(t) + "-" + std::to_string(i))) ++failures;
        });
    threads.emplace_back([&] {  // a reader meanwhile never sees pins vanish (a torn document would show none)
        size_t seen = 0;
        for (int i = 0; i < 100; ++i) {
            // Pins are only added here, so each list must be at least as long as the one before
            // it.
            auto r = call("GetPinnedItems");
            if (!r || r->size() < seen) ++failures;
            if (r) seen = r->size();
        }
    });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);

    auto stored = pinnedPaths();
    // Equal sets show that no pin was lost, and the equal sizes below show that none was stored
    // twice.
    EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), std::set<std::string>(paths.begin(), paths.end()));
    EXPECT_EQ(stored.size(), paths.size());
    auto groups = *call("GetPinGroups");
    std::set<std::string> ids;
    for (const auto& g : groups) ids.insert(g["id"]);
    // Two creations running at once must not be given the same id, which would make this set
    // smaller.
    EXPECT_EQ(ids.size(), static_cast<size_t>(kGroupThreads * kGroupsEach));
}

}  // namespace
