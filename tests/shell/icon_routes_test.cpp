// The shell's icons on real items under the test prefix: folders, drives, file types, the fixture
// program and module with their own pictures, a shortcut, a registry class with DefaultIcon,
// icon locations ("module,-id" and the like), module loading as data only, the guarded image-list call,
// and what a shell call leaves of COM on its thread.
#include <gtest/gtest.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <functional>
#include <thread>
#include <utility>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/guarded_call.h"
#include "shell/icon_front.h"
#include "shell/iconspec_windows.h"
#include "shell/shell_windows.h"
#include "shell/shortcut_windows.h"
#include "tests/shell/icon_test_support.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using tarvok::test::decodeIconText;
using tarvok::test::showsFixtureIcon;

namespace {

// A decodable square picture of at least 16 px.
::testing::AssertionResult isRealIcon(const std::string& text) {
    if (text.empty()) return ::testing::AssertionFailure() << "no icon";
    auto img = decodeIconText(text);
    if (!img) return ::testing::AssertionFailure() << "not a PNG in Base64";
    if (img->width < 16 || img->height < 16) return ::testing::AssertionFailure() << img->width << "x" << img->height;
    if (img->width != img->height) return ::testing::AssertionFailure() << "not square";
    return ::testing::AssertionSuccess();
}

bool makeShortcut(const std::string& link, const std::string& target) {
    const ShellApartment apartment;
    IShellLinkW* sl = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, reinterpret_cast<void**>(&sl))))
        return false;
    sl->SetPath(toWide(target).c_str());
    IPersistFile* pf = nullptr;
    bool ok = SUCCEEDED(sl->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&pf)));
    if (ok) {
        ok = SUCCEEDED(pf->Save(toWide(link).c_str(), TRUE));
        pf->Release();
    }
    sl->Release();
    return ok;
}

}  // namespace

TEST(IconRoutes, RealItemsGetTheirIcons) {
    test::ScratchDir dir("icr");
    const std::string folder = dir.file("子文件夹");
    ASSERT_TRUE(createDirs(folder));
    ASSERT_TRUE(writeFileAtomic(dir.file("说明.txt"), "x"));
    ASSERT_TRUE(writeFileAtomic(dir.file("README"), "x"));
    const std::string lnk = dir.file("程序.lnk");
    ASSERT_TRUE(makeShortcut(lnk, test::fixtureExe()));
    test::TestClassKey ext(".tvkicon"), cls("TarvokTest.IconFile");
    ext.set("", "", "TarvokTest.IconFile");
    cls.set("DefaultIcon", "", test::fixtureDll() + ",-5");
    ASSERT_TRUE(writeFileAtomic(dir.file("样本.tvkicon"), "x"));

    struct Case {
        std::string what, path;
        bool isDir;
        const test::FixtureIconColours* own;  // the fixture's own picture, where the item has one
    };
    const Case cases[] = {
        {"folder", folder, true, nullptr},
        {"drive", "C:\\", true, nullptr},
        {"text file", dir.file("说明.txt"), false, nullptr},
        {"extensionless file", dir.file("README"), false, nullptr},
        {"program with its icon", test::fixtureExe(), false, &test::kExeIcon},
        {"module with its icons", test::fixtureDll(), false, &test::kDllIcon1},
        {"shortcut to the program", lnk, false, &test::kExeIcon},
        {"registry class with DefaultIcon", dir.file("样本.tvkicon"), false, &test::kDllIcon5},
    };
    auto front = IconFront::create({.emit = [](const std::string&, const nlohmann::json&) {}});
    for (const auto& c : cases) {
        for (int size : {32, 48, 256}) {
            SCOPED_TRACE(c.what + " at " + std::to_string(size));
            const std::string icon = front->getIcon(test::noOwners(), c.path, size, c.isDir);
            ASSERT_TRUE(isRealIcon(icon));
            if (c.own) {
                EXPECT_TRUE(showsFixtureIcon(*decodeIconText(icon), *c.own));
            }
        }
    }
    // A missing path has no icon, and is asked again next time (nothing cached).
    EXPECT_EQ(front->getIcon(test::noOwners(), dir.file("没有.txt"), 32, false), "");
    EXPECT_EQ(front->memory().size(), std::size(cases) * 3);
}

TEST(IconRoutes, TooSmallFactoryAnswerFallsThrough) {
    // The image factory answers Wine's 1x1 placeholder; the chain must not hand that out.
    test::ScratchDir dir("icr");
    ASSERT_TRUE(writeFileAtomic(dir.file("a.txt"), "x"));
    for (int size : {16, 32, 1000}) {
        auto img = decodeIconText(getShellIconBase64(dir.file("a.txt"), size));
        ASSERT_TRUE(img) << size;
        EXPECT_GE(img->width, 32) << size;  // a request below 32 asks for 32
    }
    EXPECT_EQ(getShellIconBase64(dir.file("none.txt"), 32), "");
}

TEST(IconRoutes, TypeStockAndFileInformationIcons) {
    const std::string txt = fileTypeIconBase64("txt");
    ASSERT_TRUE(isRealIcon(txt));
    for (const char* spelling : {".TXT", " txt ", ".txt"}) EXPECT_EQ(fileTypeIconBase64(spelling), txt) << spelling;
    EXPECT_EQ(fileTypeIconBase64("  "), "");
    // Wine's stock pictures are empty: the folder and document kinds come from the file information.
    EXPECT_TRUE(isRealIcon(stockIconBase64(kStockFolder)));
    EXPECT_TRUE(isRealIcon(stockIconLarge(kStockDocument, 48)));
    EXPECT_TRUE(isRealIcon(shGetFileInfoIconBase64("C:\\windows")));
    EXPECT_TRUE(isRealIcon(shGetFileInfoIconBase64("::{20D04FE0-3AEA-1069-A2D8-08002B30309D}")));  // parsed, not a file
    EXPECT_EQ(shGetFileInfoIconBase64("C:\\no\\such\\file.bin"), "");
    auto front = IconFront::create({.emit = [](const std::string&, const nlohmann::json&) {}});
    EXPECT_TRUE(isRealIcon(front->systemFolderIcon()));
}

TEST(IconRoutes, FreshlyWrittenFiles) {
    test::ScratchDir dir("icr");
    const std::string f = dir.file("new.txt");
    ASSERT_TRUE(writeFileAtomic(f, "x"));
    EXPECT_TRUE(isFreshlyWrittenFile(f));
    EXPECT_FALSE(isFreshlyWrittenFile(dir.path()));  // a folder is never fresh
    EXPECT_FALSE(isFreshlyWrittenFile(dir.file("missing.txt")));
    HANDLE h = CreateFileW(toWide(f).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
    t.QuadPart -= 200ull * 10'000'000;
    FILETIME old{t.LowPart, t.HighPart};
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &old));
    CloseHandle(h);
    EXPECT_FALSE(isFreshlyWrittenFile(f));  // 200 seconds back
}

TEST(IconSpecs, IconLocationTable) {
    const std::string dll = test::fixtureDll();
    SetEnvironmentVariableW(L"TVK_FIXTURES", toWide(parentDir(dll)).c_str());
    struct Case {
        std::string spec;
        const test::FixtureIconColours* colours;  // nullptr: no icon
    };
    const Case cases[] = {
        {dll + ",-5", &test::kDllIcon5},
        {"\"" + dll + "\",-5", &test::kDllIcon5},
        {"\"" + dll + ",-1024\"", &test::kDllIcon1024},
        {" " + dll + " , 5 ", &test::kDllIcon5},  // a positive number is a resource number too
        {"%TVK_FIXTURES%\\iconres.dll,-1", &test::kDllIcon1},
        {test::fixtureExe() + ",-1", &test::kExeIcon},
        {dll + ",abc", nullptr},   // no number form; the whole text names no file
        {dll + ",-x", nullptr},    // a number form that does not parse
        {",5", nullptr},           // comma in the first position
        {dll + ",-77", nullptr},   // no such resource: the module's own shell icon instead (below)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        const std::string icon = iconSpecToBase64(c.spec);
        if (!c.colours) {
            if (c.spec.ends_with("-77")) {
                EXPECT_TRUE(isRealIcon(icon));
                EXPECT_FALSE(showsFixtureIcon(*decodeIconText(icon), test::kDllIcon5));
            } else {
                EXPECT_EQ(icon, "");
            }
            continue;
        }
        ASSERT_TRUE(isRealIcon(icon));
        auto img = decodeIconText(icon);
        EXPECT_EQ(img->width, 32);
        EXPECT_TRUE(showsFixtureIcon(*img, *c.colours));
    }
    // A plain file gives its shell icon, a folder nothing.
    EXPECT_TRUE(showsFixtureIcon(*decodeIconText(iconSpecToBase64(test::fixtureExe())), test::kExeIcon));
    EXPECT_EQ(iconSpecToBase64(parentDir(dll)), "");
    // Resource 0 does not exist: the module's own icon; a bare system module is found in System32.
    EXPECT_TRUE(isRealIcon(extractModuleIconBase64(dll, 0)));
    EXPECT_TRUE(isRealIcon(iconSpecToBase64("shell32.dll,0")));
    EXPECT_TRUE(isRealIcon(defaultMenuIconBase64()));  // Wine has no imageres.dll: the last candidate
}

TEST(IconSpecs, ModulesAreReadAsDataByTheirFullPath) {
    test::ScratchDir dir("ics");
    const std::string mark = dir.file("dllmain-ran");
    SetEnvironmentVariableW(L"TARVOK_ICONRES_MARK", toWide(mark).c_str());
    // The fixture proves it can tell: loading it to run creates the mark.
    const std::string probe = dir.file("probe.dll");
    ASSERT_TRUE(CopyFileW(toWide(test::fixtureDll()).c_str(), toWide(probe).c_str(), FALSE));
    HMODULE m = LoadLibraryW(toWide(probe).c_str());
    ASSERT_TRUE(m);
    FreeLibrary(m);
    ASSERT_TRUE(test::exists(mark));
    DeleteFileW(toWide(mark).c_str());

    EXPECT_TRUE(showsFixtureIcon(*decodeIconText(iconSpecToBase64(test::fixtureDll() + ",-5")), test::kDllIcon5));
    EXPECT_FALSE(test::exists(mark)) << "the module's code ran";

    // A bare name is never looked for in the working folder ...
    const std::string name = test::uniqueName("tvkmod") + ".dll";
    ASSERT_TRUE(CopyFileW(toWide(test::fixtureDll()).c_str(), toWide(dir.file(name)).c_str(), FALSE));
    wchar_t oldCwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, oldCwd);
    SetCurrentDirectoryW(toWide(dir.path()).c_str());
    const std::string fromCwd = extractModuleIconBase64(name, -5);
    SetCurrentDirectoryW(oldCwd);
    EXPECT_EQ(fromCwd, "");
    // ... but along the PATH, by the full path found there.
    const std::string oldPath = envVar("PATH").value_or("");
    SetEnvironmentVariableW(L"PATH", toWide(oldPath + ";" + dir.path()).c_str());
    const std::string fromPath = extractModuleIconBase64(name, -5);
    SetEnvironmentVariableW(L"PATH", toWide(oldPath).c_str());
    ASSERT_TRUE(isRealIcon(fromPath));
    EXPECT_TRUE(showsFixtureIcon(*decodeIconText(fromPath), test::kDllIcon5));
    EXPECT_FALSE(test::exists(mark)) << "the module's code ran";
    SetEnvironmentVariableW(L"TARVOK_ICONRES_MARK", nullptr);
}

TEST(IconSpecs, ProgramsOfCommandsAndMenuEntries) {
    const std::string root = envVar("SystemRoot").value_or("C:\\windows");
    const std::string notepad = joinPath(joinPath(root, "System32"), "notepad.exe");
    ASSERT_TRUE(test::exists(notepad));
    EXPECT_TRUE(iequalsAscii(searchPathResolve("notepad.exe"), notepad));
    EXPECT_EQ(searchPathResolve("notepad"), "");  // no extension is added
    EXPECT_EQ(searchPathResolve("C:\\nowhere\\x.exe"), "C:\\nowhere\\x.exe");  // paths pass unchecked

    EXPECT_TRUE(isRealIcon(commandExeIcon("%SystemRoot%\\system32\\notepad.exe %1")));
    EXPECT_TRUE(showsFixtureIcon(*decodeIconText(commandExeIcon("\"" + test::fixtureExe() + "\" \"%1\"")), test::kExeIcon));
    EXPECT_EQ(commandExeIcon("   "), "");

    test::TestClassKey verb("TarvokTest.Menu\\shell\\open");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\TarvokTest.Menu\\shell\\open", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    const std::string command = "\"" + test::fixtureExe() + "\" %1";
    EXPECT_TRUE(showsFixtureIcon(*decodeIconText(resolveMenuIcon(key, command)), test::kExeIcon));
    verb.set("", "IconResource", test::fixtureDll() + ",-1");
    EXPECT_TRUE(showsFixtureIcon(*decodeIconText(resolveMenuIcon(key, command)), test::kDllIcon1));
    verb.set("", "Icon", test::fixtureDll() + ",-5");
    EXPECT_TRUE(showsFixtureIcon(*decodeIconText(resolveMenuIcon(key, command)), test::kDllIcon5));
    RegCloseKey(key);
}

namespace {
// An image list whose GetIcon faults, as a broken icon handler would.
uint32_t __stdcall faultingGetIcon(void*, int, unsigned, HICON* out) {
    *out = nullptr;
    *static_cast<volatile int*>(nullptr) = 1;
    return 0;
}
uint32_t __stdcall faultingRelease(void*) {
    *static_cast<volatile int*>(nullptr) = 2;
    return 0;
}
}  // namespace

TEST(IconRoutes, FaultingIconHandlerCostsOneIcon) {
    const void* vtable[11] = {};
    vtable[2] = reinterpret_cast<const void*>(&faultingRelease);
    vtable[10] = reinterpret_cast<const void*>(&faultingGetIcon);
    struct FakeList {
        const void* const* vtbl;
    } list{vtable};
    EXPECT_EQ(imageListIcon(reinterpret_cast<IUnknown*>(&list), 0, 0), nullptr);
    guardedRelease(&list);  // survives as well
    // And the process goes on extracting.
    EXPECT_TRUE(isRealIcon(stockIconBase64(kStockFolder)));
}

// Each call sets COM (and the runtime) up for itself and undoes it: the thread that asked is left
// without an apartment of its own, as it was before.
TEST(IconRoutes, ShellCallsLeaveTheirThreadWithoutAnApartment) {
    test::ScratchDir dir("icr");
    const std::string txt = dir.file("a.txt"), lnk = dir.file("程序.lnk");
    ASSERT_TRUE(writeFileAtomic(txt, "x"));
    ASSERT_TRUE(makeShortcut(lnk, test::fixtureExe()));
    const std::pair<const char*, std::function<bool()>> calls[] = {
        {"the icon chain", [&] { return bool(isRealIcon(extractShellIconOpt(txt, 32))); }},
        {"a shortcut's icon", [&] { return bool(isRealIcon(getShellIconBase64(lnk, 48))); }},
        {"a parsed item's file information",
         [] { return bool(isRealIcon(shGetFileInfoIconBase64("::{20D04FE0-3AEA-1069-A2D8-08002B30309D}"))); }},
        {"reading a shortcut", [&] { auto link = readShortcut(lnk); return link && !link->target.empty(); }},
        {"writing a shortcut", [&] { return bool(createShortcutAt(dir.file("新.lnk"), txt)); }},
    };
    for (const auto& [what, call] : calls) {
        bool worked = false;
        HRESULT after = S_OK;
        APTTYPE type{};
        APTTYPEQUALIFIER qualifier{};
        std::thread([&] {
            worked = call();
            after = CoGetApartmentType(&type, &qualifier);
        }).join();
        EXPECT_TRUE(worked) << what;
        // None, or only the process's multithreaded apartment that every thread without one joins.
        EXPECT_TRUE(after == CO_E_NOTINITIALIZED || qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA)
            << what << ": hr=0x" << std::hex << uint32_t(after) << " type=" << std::dec << int(type);
    }
}
