// File-system helpers of the native tests: what is on disk, removing trees, unique names, and
// the links and junctions that the link rules are tested with.
#pragma once
#include <string>
#include <vector>

namespace tarvok::test {

// Whether anything is at the path (long forms, so names beyond 260 characters work).
bool exists(const std::string& path);
// A file's whole content; "<unreadable: why>" when it can't be read.
std::string readText(const std::string& path);
// The names in a folder as the file system spells them, sorted (long forms).
std::vector<std::string> namesIn(const std::string& dir);
// Removes a folder tree of any depth (long forms; reparse points removed as leaves, never followed).
void removeTree(const std::string& path);
// `stem` with this process's id and the tick count, for names no other run uses.
std::string uniqueName(const std::string& stem);

// A junction (mount-point reparse point) at `link` to the folder `target`, made as the system's
// own tools make one. False, and nothing left at `link`, where the file system refuses (Wine's does).
bool makeMountPoint(const std::string& link, const std::string& target);
// A host symbolic link at `link` to `target`, made with ln(1) under Wine, which shows a host link
// to a folder as a reparse point. False elsewhere or when the link did not appear.
bool makeHostLink(const std::string& link, const std::string& target);
// A link to the folder `target` at `link` that the system reports as a reparse point: a junction
// where the file system makes one, else (Wine) a host symbolic link.
bool makeJunction(const std::string& link, const std::string& target);

// Renames `from` to `to` on the host with mv(1) under Wine, where the file system's own rename
// cannot make a name that differs from a sibling's in letter case alone; waits until the folder
// lists `to`. False elsewhere or when it did not happen.
bool renameOnHost(const std::string& from, const std::string& to);

// A folder in which nothing can be created, removed or renamed, also by root (which ignores
// permissions): the host's immutable attribute (chattr +i), under which the system's calls fail with
// ERROR_ACCESS_DENIED. `locked()` says whether that took effect (it is checked by such a call);
// the attribute is taken off again by unlock() and at scope exit, also when a test fails.
class LockedFolder {
public:
    explicit LockedFolder(const std::string& dir);
    ~LockedFolder();
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;
    bool locked() const { return locked_; }
    void unlock();

private:
    std::string dir_;
    bool locked_ = false;
};

// A folder whose permissions refuse new entries: its host mode made 0555 (read and enter only),
// which the folder's security under Wine reflects, so the system's access check for the user says
// no, also for root (whose host calls would ignore the mode). `denied()` says whether the folder
// shows it (its read-only attribute); the mode is restored at scope exit.
class ReadOnlyPermissions {
public:
    explicit ReadOnlyPermissions(const std::string& dir);
    ~ReadOnlyPermissions();
    ReadOnlyPermissions(const ReadOnlyPermissions&) = delete;
    ReadOnlyPermissions& operator=(const ReadOnlyPermissions&) = delete;
    bool denied() const { return denied_; }

private:
    std::string dir_;
    bool denied_ = false;
};

}  // namespace tarvok::test
