// A small volume of its own for the tests of a full disk: a host memory file
// system (tmpfs) of a given size mounted on an empty folder, so that writes
// there fail as on a full disk. Mounting needs the host's permission (root);
// where it is refused, `reason()` says why and the test skips.
//
// No drive letter is mapped for it: the drive list of the shared test prefix
// must stay as other tests expect it. The folder is reached through its path,
// and being another host file system it is another volume for the system
// (a rename onto it fails with "not the same device").
#pragma once
#include <string>

namespace tarvok::test {

class FullVolume {
public:
    // Mounts a volume of `bytes` (and at most `inodes` entries when not 0) on the empty folder
    // `dir` (a Windows path, created here).
    FullVolume(const std::string& dir, unsigned long bytes, unsigned long inodes = 0);
    ~FullVolume();
    FullVolume(const FullVolume&) = delete;
    FullVolume& operator=(const FullVolume&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    const std::string& path() const { return dir_; }
    std::string file(const std::string& name) const { return dir_ + "\\" + name; }

private:
    std::string dir_, unixDir_, reason_;
    bool mounted_ = false;
};

}  // namespace tarvok::test
