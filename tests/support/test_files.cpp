/*
 * Looks at and clears the disk through Win32 calls, and builds links and locked folders for the
 * tests. The helpers that need the host share one path: unixPath translates the names, an empty
 * result means giving up, startHostProgram runs the tool, and waitUntil polls through the Windows
 * side until the effect shows. That last step decides success, since a started tool may still
 * fail. LockedFolder and ReadOnlyPermissions undo their change in their destructors, so they must
 * end before the folder itself is removed.
 */
#include "tests/support/test_files.h"

#include <winsock2.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/handles.h"
#include "base/host_program_windows.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "fs/paths.h"
#include "webshell/page_surface.h"

namespace tarvok::test {

bool exists(const std::string& path) { return GetFileAttributesW(longPathW(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string readText(const std::string& path) {
    auto r = readFile(path);
    return r ? *r : std::string("<unreadable: ") + r.error().message() + ">";
}

// A missing folder gives an empty list, just as an empty one does. The order is that of the UTF-8
// bytes, so "B" comes before "a".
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

void removeTree(const std::string& path) {
    const std::wstring w = longPathW(path);
    const DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return;
    // Entering a junction would delete the contents of the folder it points to, so a reparse point
    // skips the descent and goes straight to the removal below.
    if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW fd;
        UniqueFind find(FindFirstFileW((w + L"\\*").c_str(), &fd));
        if (find) {
            do {
                const std::wstring n = fd.cFileName;
                if (n == L"." || n == L"..") continue;
                removeTree(path + "\\" + toUtf8(n));
            } while (FindNextFileW(find.get(), &fd));
        }
    }
    // DeleteFileW refuses a file with the read-only attribute, so the attributes are reset first.
    SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL);
    // The attributes read at the start still tell the kind. A junction carries the directory bit
    // too, and RemoveDirectoryW then removes the link and not its target.
    if (a & FILE_ATTRIBUTE_DIRECTORY)
        RemoveDirectoryW(w.c_str());
    else
        DeleteFileW(w.c_str());
}

std::string uniqueName(const std::string& stem) {
    return stem + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
}

namespace {
// The mount-point form of REPARSE_DATA_BUFFER.
struct MountPointBuffer {
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    // Offsets and lengths are in bytes, the offsets counted from the start of paths; the lengths
    // leave out the terminators.
    WORD substOffset, substLength, printOffset, printLength;
    wchar_t paths[1];
};

// Turns the existing, empty folder at link into a junction. The handle needs
// FILE_FLAG_BACKUP_SEMANTICS because it opens a directory.
bool setMountPoint(const std::string& link, const std::string& target) {
    UniqueFile h(CreateFileW(longPathW(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return false;
    const std::wstring subst = L"\\??\\" + toWide(target);
    const std::wstring print = toWide(target);
    std::vector<char> buf(sizeof(MountPointBuffer) + (subst.size() + print.size() + 2) * sizeof(wchar_t));
    auto* mp = reinterpret_cast<MountPointBuffer*>(buf.data());
    mp->tag = IO_REPARSE_TAG_MOUNT_POINT;
    mp->substOffset = 0;
    mp->substLength = WORD(subst.size() * sizeof(wchar_t));
    // For the target C:\t the substitute name has 8 characters, so substLength is 16 and the print
    // name starts at 18, after the terminator; printLength is 8.
    mp->printOffset = WORD((subst.size() + 1) * sizeof(wchar_t));
    mp->printLength = WORD(print.size() * sizeof(wchar_t));
    std::memcpy(mp->paths, subst.c_str(), (subst.size() + 1) * sizeof(wchar_t));
    std::memcpy(mp->paths + subst.size() + 1, print.c_str(), (print.size() + 1) * sizeof(wchar_t));
    // The 8 counts the four offset and length fields. With C:\t this gives 8 + (8 + 4 + 2) * 2 =
    // 36, and the call below passes 44, adding the 8 bytes of tag, dataLength and reserved.
    mp->dataLength = WORD(8 + (subst.size() + print.size() + 2) * sizeof(wchar_t));
    DWORD returned = 0;
    return DeviceIoControl(h.get(), FSCTL_SET_REPARSE_POINT, buf.data(), DWORD(8 + mp->dataLength), nullptr, 0,
                           &returned, nullptr);
}
}  // namespace

bool makeMountPoint(const std::string& link, const std::string& target) {
    // The reparse data needs a folder to sit on. If something is already at link, this fails and
    // leaves it as it was.
    if (!CreateDirectoryW(longPathW(link).c_str(), nullptr)) return false;
    if (setMountPoint(link, target)) return true;
    RemoveDirectoryW(longPathW(link).c_str());
    return false;
}

namespace {

template <class F>
bool waitUntil(F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The condition is asked once more for the result, so done must be repeatable: a last-moment
    // success after the 60 seconds still counts.
    return done();
}

// Whether a new entry can be made in `dir` right now. Each probe has a name of its own: one made
// just before the folder locked stays there (it can't be removed then) and is removed on unlock.
bool canCreateIn(const std::string& dir, DWORD& error) {
    static std::atomic<int> serial{0};
    const std::wstring probe = longPathW(dir + "\\.immutable-probe-" + std::to_string(++serial));
    if (CreateDirectoryW(probe.c_str(), nullptr)) {
        RemoveDirectoryW(probe.c_str());
        return true;
    }
    // Set on failure alone, so that the caller can tell a lock (ERROR_ACCESS_DENIED) from another
    // cause such as a missing folder.
    error = GetLastError();
    return false;
}

// Works only once the folder is unlocked, as the leftover probes can't be removed before.
void removeProbes(const std::string& dir) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(longPathW(dir + "\\.immutable-probe-*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do RemoveDirectoryW(longPathW(dir + "\\" + toUtf8(fd.cFileName)).c_str());
    while (FindNextFileW(h, &fd));
    FindClose(h);
}

}  // namespace

bool makeHostLink(const std::string& link, const std::string& target) {
    const std::string from = webshell::browser::unixPath(target), to = webshell::browser::unixPath(link);
    if (from.empty() || to.empty()) return false;
    if (!startHostProgram({"/bin/ln", "-s", from, to})) return false;
    return waitUntil([&] { return exists(link); });
}

bool renameOnHost(const std::string& from, const std::string& to) {
    // The target's folder is looked up, not the target: the lookup of a name that differs from a
    // sibling's in case alone would find the sibling.
    const std::string name = baseName(to);
    const std::string a = webshell::browser::unixPath(from), dir = webshell::browser::unixPath(parentDir(to));
    if (a.empty() || dir.empty()) return false;
    if (!startHostProgram({"/bin/mv", a, dir + "/" + name})) return false;
    return waitUntil([&] {
        auto names = namesIn(parentDir(to));
        // The exact spelling is compared: when "a" is awaited beside an existing "A", a plain
        // exists() could be satisfied by the sibling.
        return std::find(names.begin(), names.end(), name) != names.end();
    });
}

bool makeJunction(const std::string& link, const std::string& target) {
    // makeMountPoint takes its own folder away when it fails, which matters here: ln would
    // otherwise put the new link inside that folder.
    return makeMountPoint(link, target) || makeHostLink(link, target);
}

LockedFolder::LockedFolder(const std::string& dir) : dir_(dir) {
    const std::string host = webshell::browser::unixPath(dir);
    if (host.empty() || !startHostProgram({"/usr/bin/chattr", "+i", host})) return;
    locked_ = waitUntil([&] {
        DWORD error = 0;
        // Any other error doesn't count as locked, so a folder that can't be used for a different
        // reason isn't mistaken for one.
        return !canCreateIn(dir_, error) && error == ERROR_ACCESS_DENIED;
    });
    // The attribute may have been set without showing in time, and the destructor skips a folder
    // that isn't marked locked, so it is taken off here.
    if (!locked_) unlock();
}

void LockedFolder::unlock() {
    const std::string host = webshell::browser::unixPath(dir_);
    if (host.empty() || !startHostProgram({"/usr/bin/chattr", "-i", host})) return;
    DWORD error = 0;
    // If the folder doesn't open up in time, locked_ stays as it was, and a folder marked locked
    // gets another try from the destructor.
    if (waitUntil([&] { return canCreateIn(dir_, error); })) locked_ = false;
    removeProbes(dir_);
}

LockedFolder::~LockedFolder() {
    if (locked_) unlock();
}

namespace {

bool shownReadOnly(const std::string& dir) {
    // A missing folder counts as not read-only, so the wait in the destructor ends at once when
    // the folder is gone.
    const DWORD a = GetFileAttributesW(longPathW(dir).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

}  // namespace

ReadOnlyPermissions::ReadOnlyPermissions(const std::string& dir) : dir_(dir) {
    const std::string host = webshell::browser::unixPath(dir);
    if (host.empty() || !startHostProgram({"/bin/chmod", "0555", host})) return;
    denied_ = waitUntil([&] { return shownReadOnly(dir_); });
}

// Runs whether or not denied_ was reached, since the mode may have changed without showing in
// time. It sets 0755 whatever the mode was before, and waits so that a cleanup that follows can
// remove entries again.
ReadOnlyPermissions::~ReadOnlyPermissions() {
    const std::string host = webshell::browser::unixPath(dir_);
    if (host.empty() || !startHostProgram({"/bin/chmod", "0755", host})) return;
    waitUntil([&] { return !shownReadOnly(dir_); });
}

}  // namespace tarvok::test
