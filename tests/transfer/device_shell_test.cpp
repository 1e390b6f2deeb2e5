// The device road through the shell against the device-folder fixture: the fixture seen by Wine's
// own shell under This PC, the device list and its cache, listings with names, sizes and dates,
// resolution (exact names first, the folder identifier cache), the health guard with the fixture
// stopping, properties, icons and thumbnails.
#include <gtest/gtest.h>

#include <shlobj.h>
#include <shlwapi.h>

#include "base/base64.h"
#include "base/diag_windows.h"
#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "remote/drives_windows.h"
#include "tests/fixtures/devfolder/devfolder_fixture.h"
#include "tests/transfer/device_bed.h"

using namespace tarvok;
using namespace std::chrono_literals;
namespace fx = tarvok::test::devfolder;

namespace {

int64_t hostMtime(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &d);
    return unixSecondsFromFileTime((uint64_t(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime);
}

std::string nameOf(IShellFolder* f, PCUITEMID_CHILD c, DWORD flags) {
    STRRET s{};
    wchar_t buf[520] = {};
    if (FAILED(f->GetDisplayNameOf(c, flags, &s)) || FAILED(StrRetToBufW(&s, c, buf, 520))) return {};
    return toUtf8(buf);
}

const Entry* find(const std::vector<Entry>& list, const std::string& name) {
    for (const auto& e : list)
        if (e.name == name) return &e;
    return nullptr;
}

std::string commandLog() {
    auto text = readFile(joinPath(diagTmpDir(), "cv_cmd_diag.log"));
    return text ? *text : std::string();
}

}  // namespace

// Wine's own shell runs the fixture as a folder under This PC, with the parsing name of a
// portable device, its children, their details and their streams: the ground every other test
// stands on.
TEST(DeviceFixtureShell, WinesShellEnumeratesTheFixtureUnderThisPc) {
    test::ScratchDir dir("devfx");
    createDirs(dir.file("DCIM"));
    ASSERT_TRUE(writeFileAtomic(dir.file("a.txt"), "hello"));
    test::DeviceFixture fixture({"夹具探针", dir.path(), "probe"});
    ComApartment com(COINIT_MULTITHREADED);

    IShellFolder* desktop = nullptr;
    ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
    PIDLIST_ABSOLUTE pc = nullptr;
    ASSERT_EQ(SHParseDisplayName(L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", nullptr, &pc, 0, nullptr), S_OK);
    IShellFolder* pcFolder = nullptr;
    ASSERT_EQ(desktop->BindToObject(pc, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&pcFolder)), S_OK);
    IEnumIDList* en = nullptr;
    ASSERT_EQ(pcFolder->EnumObjects(nullptr, SHCONTF_FOLDERS, &en), S_OK);
    PIDLIST_ABSOLUTE device = nullptr;
    PITEMID_CHILD child = nullptr;
    ULONG got = 0;
    while (en->Next(1, &child, &got) == S_OK && got == 1) {
        if (nameOf(pcFolder, child, SHGDN_INFOLDER) == "夹具探针") {
            EXPECT_EQ(nameOf(pcFolder, child, SHGDN_FORPARSING), fixture.parsingName());
            device = ILCombine(pc, child);
        }
        CoTaskMemFree(child);
    }
    en->Release();
    ASSERT_NE(device, nullptr);

    IShellFolder* folder = nullptr;
    ASSERT_EQ(desktop->BindToObject(device, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder)), S_OK);
    ASSERT_EQ(folder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, &en), S_OK);
    std::vector<std::string> names;
    while (en->Next(1, &child, &got) == S_OK && got == 1) {
        const std::string name = nameOf(folder, child, SHGDN_INFOLDER);
        names.push_back(name);
        if (name == "a.txt") {
            IStream* stream = nullptr;
            ASSERT_EQ(folder->BindToObject(child, nullptr, IID_IStream, reinterpret_cast<void**>(&stream)), S_OK);
            char buf[16] = {};
            ULONG read = 0;
            stream->Read(buf, sizeof buf, &read);
            EXPECT_EQ(std::string(buf, read), "hello");
            stream->Release();
        }
        CoTaskMemFree(child);
    }
    en->Release();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DCIM", "a.txt"}));
    folder->Release();
    pcFolder->Release();
    desktop->Release();
    CoTaskMemFree(device);
    CoTaskMemFree(pc);
}

TEST(DeviceList, DevicesAreListedByLabelWithTheirRootPaths) {
    test::DeviceBed b({"b 夹具"});
    test::DeviceBed a({"A 夹具"});
    auto list = a.devices().enumerate();
    std::vector<std::string> ours;
    for (const auto& d : list) {
        EXPECT_TRUE(d.isDevice);
        EXPECT_TRUE(d.letter.empty());
        EXPECT_TRUE(d.path.starts_with("mtp://") && d.path.ends_with("/")) << d.path;
        EXPECT_EQ(mtpDeviceRootPath(d.path), d.path);
        if (d.label == "A 夹具" || d.label == "b 夹具") ours.push_back(d.label);
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"A 夹具", "b 夹具"}));
    // No drive of This PC is ever taken for a device.
    for (const auto& d : list) EXPECT_FALSE(d.label.find("(C:)") != std::string::npos) << d.label;
}

// The page's drive list: the drive letters, then the devices of the device object it is handed;
// without one, the letters alone.
TEST(DeviceList, TheDriveListJoinsTheDevicesOfTheObjectItIsHanded) {
    test::DeviceBed bed({"盘符夹具"});
    LocalDrives drives;
    const auto letters = GetDrives(drives, nullptr);
    ASSERT_FALSE(letters.empty());
    for (const auto& d : letters) EXPECT_FALSE(d.isDevice) << d.label;
    const auto all = GetDrives(drives, bed.shared().get());
    ASSERT_GT(all.size(), letters.size());
    for (size_t i = 0; i < letters.size(); ++i) EXPECT_EQ(all[i].letter, letters[i].letter);
    bool ours = false;
    for (size_t i = letters.size(); i < all.size(); ++i) {
        EXPECT_TRUE(all[i].isDevice) << all[i].label;
        ours = ours || all[i].path == bed.root();
    }
    EXPECT_TRUE(ours);
}

TEST(DeviceList, TheCachedListFollowsTheDeviceState) {
    test::DeviceBed bed({"状态夹具"});
    auto has = [&](const std::vector<Drive>& list) {
        for (const auto& d : list)
            if (d.path == bed.root()) return true;
        return false;
    };
    EXPECT_TRUE(has(bed.devices().devicesCached()));
    // A device class that is present but not started gives nothing.
    bed.state().set(DeviceClassState{true, false, true});
    EXPECT_TRUE(bed.devices().devicesCached().empty());
    // With none present the list stays empty (the change itself is looked at once); plugging one
    // in is seen at the next call.
    bed.state().set(DeviceClassState{false, false, true});
    (void)bed.devices().devicesCached();
    EXPECT_TRUE(bed.devices().devicesCached().empty());
    EXPECT_TRUE(bed.devices().devicesCached().empty());
    bed.state().set(DeviceClassState{true, true, true});
    ASSERT_TRUE(has(bed.devices().devicesCached()));
    // A fresh list with devices answers for 30 s without asking the shell again: a renamed device
    // shows its new label only after that.
    const std::wstring key = L"Software\\Classes\\CLSID\\" + toWide(bed.fixture().clsid());
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, REG_SZ, L"改名夹具", DWORD(sizeof(L"改名夹具")));
    const std::wstring ns = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace\\" +
                            toWide(bed.fixture().clsid());
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, ns.c_str(), nullptr, REG_SZ, L"改名夹具", DWORD(sizeof(L"改名夹具")));
    auto labelOf = [&] {
        for (const auto& d : bed.devices().devicesCached())
            if (d.path == bed.root()) return d.label;
        return std::string();
    };
    EXPECT_EQ(labelOf(), "状态夹具");
    bed.advance(31s);
    EXPECT_EQ(labelOf(), "改名夹具");
}

TEST(DeviceListing, NamesSizesDatesAndFolders) {
    test::DeviceBed bed;
    bed.mkdir("DCIM");
    bed.mkdir("空");
    bed.write("a.txt", "hello");
    bed.write("照片 1.JPG", std::string(1234, 'j'));
    auto list = bed.devices().listDir(bed.root());
    ASSERT_TRUE(list) << list.error().message();
    ASSERT_EQ(list->size(), 4u);
    const Entry* dcim = find(*list, "DCIM");
    ASSERT_TRUE(dcim);
    EXPECT_TRUE(dcim->isDir);
    EXPECT_EQ(dcim->size, 0);
    EXPECT_EQ(dcim->path, bed.dev("DCIM"));
    const Entry* photo = find(*list, "照片 1.JPG");
    ASSERT_TRUE(photo);
    EXPECT_FALSE(photo->isDir);
    EXPECT_EQ(photo->size, 1234);
    EXPECT_EQ(photo->modified, hostMtime(bed.host("照片 1.JPG")));
    EXPECT_EQ(photo->extension, "JPG");
    EXPECT_EQ(photo->path, bed.root() + "%E7%85%A7%E7%89%87%201.JPG");
    EXPECT_FALSE(photo->hidden);

    auto empty = bed.devices().listDir(bed.dev("空"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto file = bed.devices().listDir(bed.dev("a.txt"));
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message(), "不是文件夹");
    auto missing = bed.devices().listDir(bed.dev("nope"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "设备中找不到「nope」");
}

TEST(DeviceListing, ReadsPastTheBudgetLeaveSizeAndDateZero) {
    test::DeviceBed bed({"预算夹具", [](DeviceDeps& d) { d.listBudget = 0ms; }});
    bed.write("a.txt", "hello");
    auto list = bed.devices().listDir(bed.root());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].name, "a.txt");
    EXPECT_EQ((*list)[0].size, 0);
    EXPECT_EQ((*list)[0].modified, 0);
}

// A device that shows a file without its extension: the file is listed and found under its full
// name, and also under its shown name in any letter case.
TEST(DeviceResolution, FilesShownWithoutExtensionKeepTheirFullName) {
    test::DeviceBed bed;
    bed.fixture().setDword(fx::kValHideExt, 1);
    bed.write("DCIM/IMG_0001.JPG", "jpeg");
    auto list = bed.devices().listDir(bed.dev("DCIM"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].name, "IMG_0001.JPG");
    for (const char* name : {"IMG_0001.JPG", "img_0001"}) {
        auto p = bed.devices().props(bed.dev(std::string("DCIM/") + name), true);
        ASSERT_TRUE(p) << name << ": " << p.error().message();
        EXPECT_EQ(p->size, 4) << name;
    }
}

// Of two names that differ in letter case alone, each path reaches its own item, whether the
// device parses names or they are found by enumeration.
TEST(DeviceResolution, TheExactNameWinsOverOneThatDiffersInCase) {
    test::DeviceBed bed;
    bed.write("a.txt", "lower");
    bed.writeCaseTwin("A.txt", "UPPER!");
    for (DWORD noParse : {0u, 1u}) {
        bed.fixture().setDword(fx::kValNoParse, noParse);
        bed.devices().resetHealth();
        auto upper = bed.devices().readBytes(bed.dev("A.txt"));
        ASSERT_TRUE(upper) << upper.error().message();
        EXPECT_EQ(*upper, "UPPER!") << "NoParse=" << noParse;
        auto lower = bed.devices().readBytes(bed.dev("a.txt"));
        ASSERT_TRUE(lower);
        EXPECT_EQ(*lower, "lower") << "NoParse=" << noParse;
    }
}

TEST(DeviceResolution, KnownFoldersResolveFromTheCache) {
    test::DeviceBed bed;
    bed.write("d1/d2/d3/f.txt", "deep");
    ASSERT_TRUE(bed.devices().props(bed.dev("d1/d2/d3/f.txt"), true));
    EXPECT_EQ(bed.devices().dirCache().size(), 3u);  // d1, d1/d2, d1/d2/d3; the file is not kept
    // The device stops answering for d1 itself: only a walk from the root needs it.
    bed.fixture().set(fx::kValFailItem, "d1");
    auto cached = bed.devices().props(bed.dev("d1/d2/d3/f.txt"), true);
    ASSERT_TRUE(cached) << cached.error().message();
    EXPECT_EQ(cached->size, 4);
    bed.devices().resetHealth();  // a device state change empties the cache
    auto walked = bed.devices().props(bed.dev("d1/d2/d3/f.txt"), true);
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().message(), "无法打开上级目录（设备可能已断开）");
}

TEST(DeviceHealth, AStoppedDevicePausesAccessAfterThreeFailures) {
    test::DeviceBed bed;
    bed.write("a.txt", "x");
    // Missing items never count towards a pause.
    for (int i = 0; i < 4; ++i) {
        auto r = bed.devices().props(bed.dev("missing.txt"), true);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "设备中找不到「missing.txt」");
    }
    const size_t logBefore = commandLog().size();  // the log outlives this test: only new lines count
    bed.fixture().setDword(fx::kValStop, 1);
    for (int i = 0; i < 3; ++i) {
        auto r = bed.devices().listDir(bed.dev("x"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message().find("手机无响应"), std::string::npos) << i;
    }
    auto paused = bed.devices().listDir(bed.root());
    ASSERT_FALSE(paused);
    EXPECT_TRUE(paused.error().message().starts_with("手机无响应，已暂停访问 30 秒")) << paused.error().message();
    EXPECT_NE(commandLog().substr(logBefore).find("[mtp] 设备连续无响应，暂停访问 30s"), std::string::npos);
    bed.fixture().setDword(fx::kValStop, 0);
    EXPECT_FALSE(bed.devices().props(bed.dev("a.txt"), true));  // still paused
    bed.advance(31s);
    EXPECT_TRUE(bed.devices().props(bed.dev("a.txt"), true));
}

TEST(DeviceProps, FilesAndTheRootAsAsked) {
    test::DeviceBed bed({"属性夹具"});
    bed.write("DCIM/p.png", std::string(77, 'p'));
    const std::string asked = "  " + bed.root() + "  ";
    auto root = bed.devices().props(asked, true);
    ASSERT_TRUE(root) << root.error().message();
    EXPECT_EQ(root->name, "属性夹具");
    EXPECT_TRUE(root->isDir);
    EXPECT_EQ(root->size, 0);
    EXPECT_EQ(root->path, asked);
    auto file = bed.devices().props(bed.dev("DCIM/p.png") + "/", false);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->name, "p.png");
    EXPECT_EQ(file->size, 77);
    EXPECT_EQ(file->modified, hostMtime(bed.host("DCIM/p.png")));
    EXPECT_EQ(file->created, 0);
    EXPECT_EQ(file->extension, "png");
}

TEST(DeviceIcons, ItemsByTypeWithoutTheDeviceAndTheRootFromTheShell) {
    test::DeviceBed bed;
    bed.mkdir("DCIM");
    bed.fixture().setDword(fx::kValStop, 1);  // item icons never ask the device
    for (auto [rel, dir] : {std::pair{"DCIM", true}, std::pair{"x.unknownext", false}}) {
        const std::string icon = bed.devices().icon(bed.dev(rel), 48, dir);
        ASSERT_FALSE(icon.empty()) << rel;
        auto png = decodeBase64(icon);
        ASSERT_TRUE(png) << rel;
        EXPECT_EQ(png->substr(1, 3), "PNG") << rel;
    }
    bed.fixture().setDword(fx::kValStop, 0);
    EXPECT_FALSE(bed.devices().icon(bed.root(), 48, true).empty());
}

TEST(DeviceThumbs, FoldersHaveNoneAndFilesOnlyARealThumbnail) {
    test::DeviceBed bed;
    bed.mkdir("DCIM");
    bed.write("p.png", "not really a png");
    // The log is shared with every test program of the run: only this test's lines after this
    // point count.
    const size_t before = commandLog().size();
    EXPECT_EQ(bed.devices().thumb(bed.dev("DCIM"), 16), "");
    EXPECT_EQ(commandLog().substr(before).find("← " + bed.dev("DCIM")), std::string::npos);  // a folder asks nothing
    // The file is no picture, and Wine's image factory answers a placeholder of one pixel: neither
    // is a thumbnail, though the system was asked for one.
    EXPECT_EQ(bed.devices().thumb(bed.dev("p.png"), 512), "");
    EXPECT_NE(commandLog().substr(before).find("[mtp] thumb GetImage hr=0x0 size=256 ← " + bed.dev("p.png")),
              std::string::npos);
}
