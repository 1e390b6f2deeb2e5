// The start-with-Windows entry: the value kProductFolderName of the current user's Run key,
// holding the quoted executable path followed by " --minimized".
#include <winsock2.h>
#include <windows.h>

#include "app/system_settings.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"

namespace tarvok {

namespace {
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kRunValue = toWide(kProductFolderName);
}  // namespace

// Enabling rewrites the value even when it exists, so a later call from a moved executable
// replaces the old path.
Status setAutostart(bool on) {
    if (on) {
        std::string exe = exePath();
        if (exe.empty()) return fail("无法定位可执行文件: " + win32Message(GetLastError()));
        UniqueHKey key;
        LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, key.put());
        if (rc != ERROR_SUCCESS) {
            // Opening fails when the user has no Run key yet, so it is created; rc then holds the
            // create's code, which is the one reported.
            rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                                 key.put(), nullptr);
            if (rc != ERROR_SUCCESS) return fail(win32Error("无法打开启动项注册表键", static_cast<unsigned long>(rc)));
        }
        // The quotes keep a path with spaces in one piece: C:\My Apps\a.exe is stored as "C:\My
        // Apps\a.exe" --minimized.
        std::wstring command = L"\"" + toWide(exe) + L"\" --minimized";
        // The size is in bytes and includes the terminating null, as REG_SZ requires: a
        // 10-character command takes 22 bytes.
        rc = RegSetValueExW(key.get(), kRunValue.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                            static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
        if (rc != ERROR_SUCCESS) return fail(win32Error("无法写入开机启动项", static_cast<unsigned long>(rc)));
        return {};
    }
    UniqueHKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, key.put()) != ERROR_SUCCESS) return {};
    LSTATUS rc = RegDeleteValueW(key.get(), kRunValue.c_str());
    // A value that is already gone is the wanted end state, so disabling twice succeeds.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
        return fail(win32Error("无法删除开机启动项", static_cast<unsigned long>(rc)));
    return {};
}

}  // namespace tarvok
