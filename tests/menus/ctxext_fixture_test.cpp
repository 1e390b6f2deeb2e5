// The registration helper makes the fixture extension reachable the way the shell reaches a
// handler: by class id through the registry of the test prefix, listed under its classes.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "base/files.h"
#include "base/text.h"
#include "tests/fixtures/ctxext/ctxext_fixture.h"
#include "tests/fixtures/ctxext/ctxext_registration.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace tarvok::test;

namespace {

// Takes the fixture handler through one whole COM life: registered, created, given a selected
// file, asked to fill a menu, opened, invoked and unregistered. The two helpers read menu and
// registry text back as UTF-8, so it can be compared with plain literals. The order matters:
// marker and label are set before the handler builds its menu, and its interfaces are released
// while the registration still stands. The last checks run after the registration's scope has
// closed.
std::string menuText(HMENU menu, UINT pos) {
    wchar_t buf[256] = {};
    GetMenuStringW(menu, pos, buf, 256, MF_BYPOSITION);
    return toUtf8(buf);
}

// Looks only under HKEY_LOCAL_MACHINE, so a per-user entry reads as missing. A failed read,
// including a value too long for the buffer, gives "<missing>", which cannot be mistaken for a
// class id.
std::string handlerDefault(const std::string& cls, const std::string& key) {
    std::wstring sub = L"Software\\Classes\\" + toWide(cls) + L"\\shellex\\ContextMenuHandlers\\" + toWide(key);
    wchar_t buf[128] = {};
    // Counted in bytes, as RegGetValueW expects: 256 for the 128 characters.
    DWORD size = sizeof(buf);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, sub.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
        return "<missing>";
    return toUtf8(buf);
}

}  // namespace

TEST(CtxExtFixture, RegisteredHandlerIsCreatedByClassIdAndRunsItsCommand) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ScratchDir dir("ctxfx");
    const std::string file = dir.file("doc.txt");
    ASSERT_TRUE(writeFileAtomic(file, "x").has_value());
    const std::string marker = dir.file("marker.txt");
    // Declared outside the scope because the checks after unregistering still need the id.
    std::string clsid;
    {
        CtxExtRegistration reg({.classes = {"TarvokFxClassA", "TarvokFxClassB"}});
        clsid = reg.clsid();
        reg.set(ctxext::kValMarker, marker);
        reg.set(ctxext::kValLabel, "标记 {name}");
        EXPECT_EQ(handlerDefault("TarvokFxClassB", "TarvokCtxFixture"), clsid);

        CLSID id{};
        ASSERT_EQ(CLSIDFromString(toWide(clsid).c_str(), &id), S_OK);
        IContextMenu3* cm = nullptr;
        ASSERT_EQ(CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, IID_IContextMenu3, reinterpret_cast<void**>(&cm)), S_OK);
        IShellExtInit* init = nullptr;
        ASSERT_EQ(cm->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init)), S_OK);
        // The selection as the shell hands it over: the parent folder and a data object of the item.
        PIDLIST_ABSOLUTE item = nullptr;
        ASSERT_EQ(SHParseDisplayName(toWide(file).c_str(), nullptr, &item, 0, nullptr), S_OK);
        IShellFolder* parent = nullptr;
        PCUITEMID_CHILD child = nullptr;
        // child points into item rather than to memory of its own, so item must stay allocated
        // while child is in use.
        ASSERT_EQ(SHBindToParent(item, IID_IShellFolder, reinterpret_cast<void**>(&parent), &child), S_OK);
        IDataObject* data = nullptr;
        ASSERT_EQ(parent->GetUIObjectOf(nullptr, 1, &child, IID_IDataObject, nullptr, reinterpret_cast<void**>(&data)), S_OK);
        PIDLIST_ABSOLUTE folder = nullptr;
        ASSERT_EQ(SHParseDisplayName(toWide(dir.path()).c_str(), nullptr, &folder, 0, nullptr), S_OK);
        EXPECT_EQ(init->Initialize(folder, data, nullptr), S_OK);

        HMENU menu = CreatePopupMenu();
        HRESULT hr = cm->QueryContextMenu(menu, 0, 1, 0x7fff, CMF_NORMAL);
        // The code part of the result is the highest command offset used plus one, so the commands
        // added so far lie below kOffDeep.
        EXPECT_EQ(HRESULT_CODE(hr), int(ctxext::kOffDeep));
        ASSERT_EQ(GetMenuItemCount(menu), 2);
        EXPECT_EQ(menuText(menu, 0), "标记 doc.txt");
        MENUITEMINFOW mi = {sizeof(mi)};
        mi.fMask = MIIM_SUBMENU | MIIM_BITMAP | MIIM_ID;
        ASSERT_TRUE(GetMenuItemInfoW(menu, 0, TRUE, &mi));
        // Null means no bitmap, and 1 to 11 are the predefined HBMMENU images; the bound rules out
        // both.
        EXPECT_GT(reinterpret_cast<UINT_PTR>(mi.hbmpItem), 15u);
        ASSERT_TRUE(GetMenuItemInfoW(menu, 1, TRUE, &mi));
        ASSERT_NE(mi.hSubMenu, nullptr);
        EXPECT_EQ(GetMenuItemCount(mi.hSubMenu), 0);  // filled only when it opens
        LRESULT res = 1;
        // Sent as Windows does it: the submenu handle in wParam and its position in the parent
        // menu, 1, in the low word of lParam.
        EXPECT_EQ(cm->HandleMenuMsg2(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(mi.hSubMenu), 1, &res), S_OK);
        EXPECT_EQ(GetMenuItemCount(mi.hSubMenu), 2);

        CMINVOKECOMMANDINFO ici = {sizeof(ici)};
        // A verb with a zero high word is a command offset, not a string. It counts from the first
        // id given to QueryContextMenu, not from zero menu ids.
        ici.lpVerb = MAKEINTRESOURCEA(ctxext::kOffMark);
        ici.nShow = SW_SHOWNORMAL;
        EXPECT_EQ(cm->InvokeCommand(&ici), S_OK);
        EXPECT_EQ(readText(marker), "verb=ctxmark\npath=" + file + "\nfolder=" + dir.path() + "\noffset=0\n");

        DestroyMenu(menu);
        data->Release();
        parent->Release();
        CoTaskMemFree(item);
        CoTaskMemFree(folder);
        init->Release();
        cm->Release();
    }
    // Gone again at scope exit: the class no longer lists it and the class id is unknown.
    EXPECT_EQ(handlerDefault("TarvokFxClassA", "TarvokCtxFixture"), "<missing>");
    CLSID id{};
    CLSIDFromString(toWide(clsid).c_str(), &id);
    IUnknown* none = nullptr;
    EXPECT_NE(CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&none)), S_OK);
}
