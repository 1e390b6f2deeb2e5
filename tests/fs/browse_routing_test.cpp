// Paths of other owners: devices, WebDAV, plug-in locations, the Network folder,
// servers and shell folders reach their owners' entry points and come back with
// those owners' answers through the page's method table. (A server's shares come from
// the helper children's stand-in network provider; nothing here scans a network.)
#include <gtest/gtest.h>

#include <future>

#include "tests/support/program_wiring.h"
#include "base/files.h"
#include "base/text.h"
#include "fs/file_service.h"
#include "fs/location_owner.h"
#include "remote/netenum_isolated_windows.h"
#include "remote/network_services.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_support.h"
#include "remote/webdav_locations.h"
#include "tests/fs/browse_fixture.h"
#include "transfer/mtpdev_windows.h"

using namespace tarvok;
using nlohmann::json;

TEST(BrowseRouting, DeviceWebDavAndPluginLocationsGoToTheirOwners) {
    const ProgramOwners owners = test::makeTestProgramOwners();
    struct Case {
        std::string path;
        const ErrorTag* tag;  // nullptr: the owner's message alone tells
        const char* owner;    // words of the owner's message
    };
    const Case cases[] = {
        // A WebDAV path names its server, which the owner looks up first.
        {"webdav://nas/docs/a.txt", nullptr, "WebDAV 服务器不存在或已被删除（ID: nas）"},
        {" webdav://nas/ ", nullptr, "WebDAV 服务器不存在或已被删除（ID: nas）"},
        // A plug-in location's path names its archive (C:\a.zip, not there), which the owner opens first.
        {"extfs://zipfs/QzpcYS56aXA/inner", nullptr, "压缩包不存在或已移动：C:\\a.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto list = ListDir(*owners.locations, c.path);
        ASSERT_FALSE(list);
        if (c.tag) {
            EXPECT_TRUE(list.error().is(*c.tag));
            // The owner got the path exactly as sent, blanks and letter case kept.
            EXPECT_NE(list.error().message().find(c.path), std::string::npos) << list.error().message();
        }
        EXPECT_NE(list.error().message().find(c.owner), std::string::npos) << list.error().message();
        auto props = GetProperties(*owners.locations, c.path);
        ASSERT_FALSE(props);
        if (c.tag) {
            EXPECT_TRUE(props.error().is(*c.tag));
        }

        auto viaPage = test::callPage(owners, "ListDir", json::array({c.path}));
        ASSERT_FALSE(viaPage);
        EXPECT_EQ(viaPage.error().message(), list.error().message());
    }
}

// A device path reaches the device owner, which reads its identifier before any shell call: one
// that names no item-identifier list is refused, the same through the page.
TEST(BrowseRouting, DevicePathsGoToTheDeviceOwner) {
    const ProgramOwners owners = test::makeTestProgramOwners();
    for (const char* path : {"mtp://phone-1/DCIM/Camera", "  MTP://Phone-1/"}) {
        SCOPED_TRACE(path);
        auto list = ListDir(*owners.locations, path);
        ASSERT_FALSE(list);
        EXPECT_EQ(list.error().message(), "设备标识已损坏（请刷新驱动器列表）");
        auto props = GetProperties(*owners.locations, path);
        ASSERT_FALSE(props);
        EXPECT_EQ(props.error().message(), "设备标识已损坏（请刷新驱动器列表）");
        auto viaPage = test::callPage(owners, "ListDir", json::array({path}));
        ASSERT_FALSE(viaPage);
        EXPECT_EQ(viaPage.error().message(), list.error().message());
    }
}

namespace {

// The Network folder's owner as the listing reaches it. The program's own runs a LAN scan, which
// runs only inside the network tests' namespaces; here a stand-in records what reaches it.
class RecordingNetworkFolder final : public LocationListing {
public:
    Result<std::vector<Entry>> listDir(const std::string& path) override {
        seen.push_back(path);
        Entry e;
        e.name = "FILESRV";
        e.path = "\\\\10.0.0.10";
        e.isDir = true;
        return std::vector<Entry>{e};
    }
    Result<FileProps> properties(const std::string& path) override { return fail(shellFolderRefusal(path)); }
    bool exists(const std::string&) override { return true; }
    std::vector<std::string> seen;
};

// The network provider of the test build's helper children for this scope (see
// tests/standins/fake_network_provider_windows.h).
struct FakeProviderState {
    explicit FakeProviderState(const json& state) : dir("wnet") {
        EXPECT_TRUE(writeFileAtomic(dir.file("wnet.json"), state.dump()));
        SetEnvironmentVariableW(L"TARVOK_FAKE_WNET", toWide(dir.file("wnet.json")).c_str());
    }
    ~FakeProviderState() { SetEnvironmentVariableW(L"TARVOK_FAKE_WNET", nullptr); }
    test::ScratchDir dir;
};

}  // namespace

TEST(BrowseRouting, NetworkFolderServersAndShellFolders) {
    const ProgramOwners owners = test::makeTestProgramOwners();
    // The Network folder, in any letter case, goes to its owner.
    auto recorder = std::make_shared<RecordingNetworkFolder>();
    Result<json> places;
    {
        test::TestFileSystem fs;
        fs.own(LocationKind::NetworkFolder, ownerOffering(recorder));
        places = test::callPage(fs, "ListDir", json::array({"::{208d2c60-3aea-1069-a2d7-08002b30309d}"}));
    }
    ASSERT_TRUE(places) << places.error().message();
    ASSERT_EQ(places->size(), 1u);
    EXPECT_EQ((*places)[0]["name"], "FILESRV");
    EXPECT_EQ((*places)[0]["isDir"], true);
    EXPECT_EQ(recorder->seen.size(), 1u);

    // A bare server, also spelled with forward slashes, lists its shares as folders.
    {
        FakeProviderState fake(json{{"shares", {{"\\\\fileserver", {"\\\\fileserver\\pub"}}}}});
        auto shares = ListDir(*owners.locations, "//fileserver");
        ASSERT_TRUE(shares) << shares.error().message();
        ASSERT_EQ(shares->size(), 1u);
        EXPECT_EQ((*shares)[0].name, "pub");
        EXPECT_EQ((*shares)[0].path, "\\\\fileserver\\pub");
        EXPECT_TRUE((*shares)[0].isDir);
    }
    // Its browser's failure (here a cancel of an enumeration that hangs) becomes the listing's own message.
    {
        FakeProviderState fake(json{{"hang", "shares"}});
        auto browser = owners.network->browser;
        auto listing = std::async(std::launch::async, [&owners] { return ListDir(*owners.locations, "\\\\fileserver"); });
        for (int i = 0; i < 3000 && browser->runningChildren() == 0; ++i) Sleep(10);
        browser->cancel();
        auto server = listing.get();
        ASSERT_FALSE(server);
        EXPECT_EQ(server.error().message(), "无法列出 \\\\fileserver 的共享（离线、无权限或网络超时）");
        ASSERT_TRUE(server.error().cause());
        EXPECT_EQ(server.error().cause()->message(), "网络枚举已取消");
    }

    // "\\server\" names no share and is no bare server: it is read as a folder and fails there.
    auto slash = ListDir(*owners.locations, "\\\\fileserver\\");
    ASSERT_FALSE(slash);
    EXPECT_EQ(slash.error().message().find("无法列出 \\\\fileserver 的共享"), std::string::npos);
    EXPECT_FALSE(slash.error().is(errRemoteUnavailableTag));

    // Other shell folders are opened by the shell, never read as files.
    for (const char* p : {"shell:::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", "::{645FF040-5081-101B-9F08-00AA002F954E}"}) {
        SCOPED_TRACE(p);
        auto list = ListDir(*owners.locations, p);
        ASSERT_FALSE(list);
        EXPECT_NE(list.error().message().find("外壳"), std::string::npos) << list.error().message();
        EXPECT_FALSE(GetProperties(*owners.locations, p));
    }
}

TEST(BrowseRouting, DeviceRootsAndTests) {
    EXPECT_EQ(mtpDeviceRootPath(" MTP://phone-1/DCIM/x"), "mtp://phone-1/");
    EXPECT_EQ(mtpDeviceRootPath("mtp://phone-1"), "mtp://phone-1/");
    EXPECT_EQ(mtpDeviceRootPath("mtp:///x"), "");
    EXPECT_EQ(mtpDeviceRootPath("C:\\x"), "");
    EXPECT_TRUE(isWebDavPath("\twebdav://a/"));
    EXPECT_FALSE(isWebDavPath("WebDav://a/"));
}
