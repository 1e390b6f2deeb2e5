#include "tests/remote/host_links.h"

#include <winsock2.h>
#include <windows.h>

#include "base/process.h"
#include "base/text.h"

namespace tarvok::test {

namespace {

std::string unixPathOf(const std::string& windowsPath) {
    using Fn = char*(CDECL*)(LPCWSTR);
    auto fn = reinterpret_cast<Fn>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
    if (!fn) return {};
    char* p = fn(toWide(windowsPath).c_str());
    if (!p) return {};
    std::string out = p;
    HeapFree(GetProcessHeap(), 0, p);
    return out;
}

bool exists(const std::string& path) { return GetFileAttributesW(toWide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

bool runningOnWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

bool showsAsReparsePoint(const std::string& path) {
    const DWORD a = GetFileAttributesW(toWide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool makeSymbolicLink(const std::string& target, const std::string& link, bool isFolder) {
    if (!runningOnWine()) {
        DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (isFolder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
        return CreateSymbolicLinkW(toWide(link).c_str(), toWide(target).c_str(), flags) && exists(link);
    }
    const std::string from = unixPathOf(target), to = unixPathOf(link);
    if (from.empty() || to.empty()) return false;
    // Wine starts a host program named by its path; it gives no handle to wait on.
    std::wstring cmd = toWide(buildCommandLine({"/bin/ln", "-s", from, to}));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(L"/bin/ln", cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return false;
    if (pi.hThread) CloseHandle(pi.hThread);
    if (pi.hProcess) CloseHandle(pi.hProcess);
    for (int i = 0; i < 250 && !exists(link); ++i) Sleep(20);
    return exists(link);
}

}  // namespace tarvok::test
