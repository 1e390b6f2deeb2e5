// "extfs://" paths, the store of configured locations with its protected secrets, and the way a
// location's password reaches the test provider (tests/fixtures/fixfs.cpp) and nothing else.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/page_secret.h"
#include "base/paths.h"
#include "base/protect_windows.h"
#include "plugins/fs_manifests.h"
#include "plugins/fs_plugin_methods.h"
#include "fs/extfs_paths.h"
#include "remote/fslocations.h"
#include "tests/remote/fixfs_plugin.h"

using namespace tarvok;
using nlohmann::json;

namespace {

TEST(ExtFsPaths, ParseAndJoin) {
    test::ScratchDir dir("extfs");
    const std::string zip = dir.file("a.zip");
    (void)writeFileAtomic(zip, "PK");
    const std::string tok = extfsSourceToken(zip);
    struct Case {
        std::string path, error;
    };
    for (const Case& c : std::vector<Case>{
             {"extfs://plug", "非法的 extfs 路径：extfs://plug"},
             {"extfs://plug//x", "非法的 extfs 路径：extfs://plug//x"},
             {"extfs:///" + tok + "/", "非法的 extfs 路径：extfs:///" + tok + "/"},
             {"extfs://plug/ab+c/", "非法的 extfs 源路径：extfs://plug/ab+c/"},
             {"extfs://plug/YQ==/", "非法的 extfs 源路径：extfs://plug/YQ==/"},
             {"extfs://plug/" + extfsSourceToken(dir.file("gone.zip")) + "/", "压缩包不存在或已移动：" + dir.file("gone.zip")},
             {"extfs://plug/" + extfsSourceToken(dir.path()) + "/", "压缩包不存在或已移动：" + dir.path()},
         }) {
        SCOPED_TRACE(c.path);
        auto p = parseExtFsPath(c.path);
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error().message(), c.error);
    }
    for (const std::string& root : {"extfs://plug/" + tok, "extfs://plug/" + tok + "/", "extfs://plug/" + tok + "//"}) {
        auto p = parseExtFsPath(root);
        ASSERT_TRUE(p) << p.error().message();
        EXPECT_EQ(p->source, zip);
        EXPECT_TRUE(p->isRoot());
        EXPECT_FALSE(p->isLocation());
    }
    // A location is not looked up on the disk; its token never holds "+", "/" or "=".
    const std::string loc = "ftp://üser@host:21/dir?>>>";
    const std::string path = extfsJoin("plug", loc, "/a/b/");
    EXPECT_EQ(path, "extfs://plug/" + extfsSourceToken(loc) + "/a/b");
    EXPECT_EQ(extfsSourceToken(loc).find_first_of("+/="), std::string::npos);
    auto p = parseExtFsPath(path);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->source, loc);
    EXPECT_EQ(p->rel, "a/b");
    EXPECT_EQ(extfsJoin("plug", loc, ""), "extfs://plug/" + extfsSourceToken(loc) + "/");
}

class FsLocationsTest : public ::testing::Test {
protected:
    test::FixFsPlugins plugins;
    std::string file = plugins.scratch().path() + "\\cfg\\fs-locations.json";
    void SetUp() override {
        plugins.install("fixfs", R"({"writable": true, "locations": {"scheme": "fixfs", "fields": [
            {"key": "host"}, {"key": "user"}, {"key": "password", "type": "password"}, {"key": "token", "type": "password"},
            {"key": "path"}]}})");
    }
    std::unique_ptr<FsLocationStore> store() {
        return std::make_unique<FsLocationStore>(file, fsLocationFormOf(plugins.folders()));
    }
    json onDisk() { return json::parse(test::readText(file), nullptr, false); }
};

TEST_F(FsLocationsTest, SecretsAreKeptProtectedAndNeverHandedOut) {
    auto s = store();
    const std::string secret = "p@ss: w/ord";
    ASSERT_TRUE(s->save("fixfs", json::array({{{"name", "Box"}, {"source", "fixfs://al%20ice@host:21"},
                                               {"values", {{"host", "host"}, {"user", "al ice"}, {"password", secret},
                                                           {"token", "tok-123"}, {"stray", "x"}}}}})
                                     .dump()));
    const std::string text = test::readText(file);
    EXPECT_EQ(text.find("ss: w"), std::string::npos);
    EXPECT_EQ(text.find("tok-123"), std::string::npos);
    json disk = onDisk();
    ASSERT_TRUE(disk["fixfs"][0].contains("protectedValues"));
    EXPECT_EQ(unprotectForUser(disk["fixfs"][0]["protectedValues"]["password"].get<std::string>()).value_or(""), secret);
    EXPECT_EQ(unprotectForUser(disk["fixfs"][0]["protectedValues"]["token"].get<std::string>()).value_or(""), "tok-123");
    // The page sees the declared fields only, a set secret as the marker and never in the clear.
    const std::string pageText = s->locationsJson();
    EXPECT_EQ(pageText.find("ss: w"), std::string::npos);
    EXPECT_EQ(pageText.find("tok-123"), std::string::npos);
    json page = json::parse(pageText);
    const std::string marker(kSecretSetMarker);
    EXPECT_EQ(page["fixfs"][0]["values"], json({{"host", "host"}, {"user", "al ice"}, {"password", marker}, {"token", marker}}));
    // The provider gets the password percent-encoded after the user name, read back in a new run.
    auto again = store();
    EXPECT_EQ(again->launchSource("fixfs", "fixfs://al%20ice@host:21"), "fixfs://al%20ice:p%40ss%3A%20w%2Ford@host:21");
    // Saving the page's form back (the markers unchanged) keeps them.
    ASSERT_TRUE(again->save("fixfs", json::parse(again->locationsJson())["fixfs"].dump()));
    EXPECT_EQ(store()->launchSource("fixfs", "fixfs://al%20ice@host:21"), "fixfs://al%20ice:p%40ss%3A%20w%2Ford@host:21");
    EXPECT_EQ(unprotectForUser(onDisk()["fixfs"][0]["protectedValues"]["token"].get<std::string>()).value_or(""), "tok-123");
}

// What the page's secret field sends back on an edit of the saved location "Box" (user bob,
// password "old" on host:21, path /a): the marker keeps, an empty text removes, a new text
// replaces; a changed path on the same server keeps it; another server never gets it.
TEST_F(FsLocationsTest, AnEditedLocationKeepsRemovesOrReplacesItsPassword) {
    const std::string marker(kSecretSetMarker);
    struct Case {
        const char* what;
        std::string source, password;
        bool saved;
        std::string launched;  // the provider's source after the save ("" : the save is refused)
    } cases[] = {
        {"unchanged marker", "fixfs://bob@host:21/a", marker, true, "fixfs://bob:old@host:21/a"},
        {"emptied", "fixfs://bob@host:21/a", "", true, "fixfs://bob@host:21/a"},
        {"new text", "fixfs://bob@host:21/a", "neu", true, "fixfs://bob:neu@host:21/a"},
        {"new path, same server", "fixfs://bob@host:21/b", marker, true, "fixfs://bob:old@host:21/b"},
        {"another host", "fixfs://bob@evil:21/a", marker, false, ""},
        {"another port", "fixfs://bob@host:2121/a", marker, false, ""},
        {"another user", "fixfs://eve@host:21/a", marker, false, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        file = plugins.scratch().path() + "\\cfg\\edit" + std::to_string(n++) + ".json";
        auto s = store();
        ASSERT_TRUE(s->save("fixfs", R"([{"name": "Box", "source": "fixfs://bob@host:21/a", "values": {"password": "old"}}])"));
        json edit = json::array({{{"name", "Box"}, {"source", c.source}, {"values", {{"host", "h"}, {"password", c.password}}}}});
        auto r = s->save("fixfs", edit.dump());
        ASSERT_EQ(bool(r), c.saved);
        if (!c.saved) {
            EXPECT_NE(r.error().message().find("请重新输入密码"), std::string::npos) << r.error().message();
            // Nothing changed: the old entry with its password, and never the marker as a password.
            EXPECT_EQ(store()->launchSource("fixfs", "fixfs://bob@host:21/a"), "fixfs://bob:old@host:21/a");
            EXPECT_EQ(store()->launchSource("fixfs", c.source), c.source);
            continue;
        }
        EXPECT_EQ(store()->launchSource("fixfs", c.source), c.launched);
        json page = json::parse(store()->locationsJson());
        EXPECT_EQ(page["fixfs"][0]["values"]["password"], c.launched.find(":old@") != std::string::npos ||
                                                                  c.launched.find(":neu@") != std::string::npos
                                                              ? marker
                                                              : "");
    }
}

TEST_F(FsLocationsTest, LaunchSourcesAndNames) {
    auto s = store();
    ASSERT_TRUE(s->save("fixfs", R"([{"name": "Anon", "source": "fixfs://host/x", "values": {"password": "pw"}},
                                     {"name": "", "source": "fixfs://bob@host2", "values": {"password": "pw"}}])"));
    EXPECT_EQ(s->launchSource("fixfs", "fixfs://host/x"), "fixfs://host/x");  // no user: never a password
    EXPECT_EQ(s->launchSource("fixfs", "fixfs://bob:old@host2"), "fixfs://bob:old@host2");
    EXPECT_EQ(s->launchSource("fixfs", "C:\\a.zip"), "C:\\a.zip");
    EXPECT_EQ(s->launchSource("other", "fixfs://bob@host2"), "fixfs://bob@host2");
    EXPECT_EQ(s->nameFor("fixfs://host/x"), "Anon");
    EXPECT_EQ(s->nameFor("fixfs://bob@host2"), "");
    EXPECT_EQ(s->nameFor("ftp://u@example.org:2121/a"), "example.org:2121");
    EXPECT_EQ(s->nameFor("C:\\a.zip"), "C:\\a.zip");
    EXPECT_FALSE(s->save("fixfs", "{not json"));
    EXPECT_EQ(s->entries("fixfs").size(), 2u);
}

TEST_F(FsLocationsTest, AnEarlierBuildsClearFileIsUsedAndThenProtected) {
    createDirs(parentDir(file));
    (void)writeFileAtomic(file, R"({"fixfs": [{"name": "Old", "source": "fixfs://bob:s%40cret@host/p", "values": {"token": "clear-tok"}}],
                                   "zz": []})");
    auto s = store();
    EXPECT_EQ(s->launchSource("fixfs", "fixfs://bob@host/p"), "fixfs://bob:s%40cret@host/p");
    // Untouched until something changes; removing a plug-in without a list changes nothing.
    ASSERT_TRUE(s->remove("nolist"));
    EXPECT_NE(test::readText(file).find("clear-tok"), std::string::npos);
    ASSERT_TRUE(s->remove("zz"));
    const std::string text = test::readText(file);
    EXPECT_EQ(text.find("clear-tok"), std::string::npos);
    EXPECT_EQ(text.find("s%40cret"), std::string::npos);
    EXPECT_EQ(onDisk()["fixfs"][0]["source"], "fixfs://bob@host/p");
    EXPECT_FALSE(onDisk().contains("zz"));
}

TEST_F(FsLocationsTest, AFailedWriteIsReported) {
    createDirs(file);  // a folder where the file belongs
    auto s = store();
    auto r = s->save("fixfs", R"([{"name": "A", "source": "fixfs://h"}])");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("保存位置列表失败"), std::string::npos);
}

TEST_F(FsLocationsTest, ProviderRecords) {
    plugins.install("arch", R"({"openExts": [".Zip"], "readOnly": true})");
    nlohmann::ordered_json list = nlohmann::ordered_json::parse(fsProvidersJson(*plugins.folders()));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["dirName"], "arch");
    EXPECT_EQ(list[0]["openExts"], json({"zip"}));
    EXPECT_EQ(list[0]["readOnly"], true);
    EXPECT_EQ(list[0]["hasLocations"], false);
    EXPECT_FALSE(list[0].contains("fields"));
    EXPECT_TRUE(list[1]["openExts"].is_null());
    EXPECT_EQ(list[1]["scheme"], "fixfs");
    EXPECT_EQ(list[1]["fields"].size(), 5u);
    std::vector<std::string> keys;
    for (auto& [k, v] : list[1].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"dirName", "name", "desc", "iconData", "openExts", "readOnly", "source",
                                              "hasLocations", "scheme", "fields"}));
}

}  // namespace
