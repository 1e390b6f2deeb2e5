#include "tests/fs/fileops_fixture.h"

#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/paths.h"

namespace tarvok::test {

std::string readText(const std::string& path) {
    auto r = readFile(path);
    return r ? *r : std::string("<unreadable>");
}

bool exists(const std::string& path) { return GetFileAttributesW(longPathW(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> out;
    WIN32_FIND_DATAW fd;
    UniqueFind find(FindFirstFileW((longPathW(dir) + L"\\*").c_str(), &fd));
    if (!find) return out;
    do {
        std::wstring n = fd.cFileName;
        if (n != L"." && n != L"..") out.push_back(toUtf8(n));
    } while (FindNextFileW(find.get(), &fd));
    std::sort(out.begin(), out.end());
    return out;
}

HeldFile::HeldFile(const std::string& path, DWORD share)
    : h_(CreateFileW(longPathW(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}

namespace {
// The mount-point form of REPARSE_DATA_BUFFER.
struct MountPointBuffer {
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    WORD substOffset, substLength, printOffset, printLength;
    wchar_t paths[1];
};
}  // namespace

std::string unixPathOf(const std::string& path) {
    using Fn = char*(__cdecl*)(const wchar_t*);
    auto fn = reinterpret_cast<Fn>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
    if (!fn) return {};
    char* p = fn(toWide(path).c_str());
    if (!p) return {};
    std::string out = p;
    HeapFree(GetProcessHeap(), 0, p);
    return out;
}

namespace {

// Wine has no reparse points of its own: a host symbolic link is what it shows as one.
bool makeHostLink(const std::string& link, const std::string& target) {
    std::string unixTarget = unixPathOf(target), unixLink = unixPathOf(link);
    if (unixTarget.empty() || unixLink.empty()) return false;
    std::wstring cmd = toWide("/bin/ln -s \"" + unixTarget + "\" \"" + unixLink + "\"");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(L"/bin/ln", cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return false;
    if (pi.hThread) CloseHandle(pi.hThread);
    if (pi.hProcess) CloseHandle(pi.hProcess);
    for (int i = 0; i < 100 && GetFileAttributesW(longPathW(link).c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
    return GetFileAttributesW(longPathW(link).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool makeMountPoint(const std::string& link, const std::string& target);

}  // namespace

bool makeJunction(const std::string& link, const std::string& target) {
    if (makeMountPoint(link, target)) return true;
    RemoveDirectoryW(longPathW(link).c_str());
    return makeHostLink(link, target);
}

namespace {

bool makeMountPoint(const std::string& link, const std::string& target) {
    if (!CreateDirectoryW(longPathW(link).c_str(), nullptr)) return false;
    UniqueFile h(CreateFileW(longPathW(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return false;
    std::wstring subst = L"\\??\\" + toWide(target);
    std::wstring print = toWide(target);
    std::vector<char> buf(sizeof(MountPointBuffer) + (subst.size() + print.size() + 2) * sizeof(wchar_t));
    auto* mp = reinterpret_cast<MountPointBuffer*>(buf.data());
    mp->tag = IO_REPARSE_TAG_MOUNT_POINT;
    mp->substOffset = 0;
    mp->substLength = WORD(subst.size() * sizeof(wchar_t));
    mp->printOffset = WORD((subst.size() + 1) * sizeof(wchar_t));
    mp->printLength = WORD(print.size() * sizeof(wchar_t));
    std::memcpy(mp->paths, subst.c_str(), (subst.size() + 1) * sizeof(wchar_t));
    std::memcpy(mp->paths + subst.size() + 1, print.c_str(), (print.size() + 1) * sizeof(wchar_t));
    mp->dataLength = WORD(8 + (subst.size() + print.size() + 2) * sizeof(wchar_t));
    DWORD returned = 0;
    return DeviceIoControl(h.get(), FSCTL_SET_REPARSE_POINT, buf.data(), DWORD(8 + mp->dataLength), nullptr, 0,
                           &returned, nullptr);
}

}  // namespace

std::string trashDir() {
    auto data = envVar("XDG_DATA_HOME");
    if (!data || data->empty()) return {};
    std::string p = "Z:" + *data + "/Trash";
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

bool trashHolds(const std::string& name) {
    std::string dir = trashDir();
    if (dir.empty()) return false;
    if (!exists(dir + "\\files\\" + name)) return false;
    std::string info = readText(dir + "\\info\\" + name + ".trashinfo");
    return info.find("[Trash Info]") != std::string::npos && info.find("Path=") != std::string::npos &&
           info.find("DeletionDate=") != std::string::npos && info.find("/" + name + "\n") != std::string::npos;
}

}  // namespace tarvok::test
