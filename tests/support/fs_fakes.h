// The shared fakes of what the file system reaches through its links (fs/fs_links.h): one fake of
// each part of a location owner, the operation window and the hang watchdog, each recording what
// reached it, and the scopes that put them in place.
#pragma once
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fs/fs_links.h"
#include "fs/fs_test_seam.h"
#include "tests/support/scoped_links.h"

namespace tarvok::test {

using ScopedFsLinks = ScopedLinks<FileSystemLinks, &connectFileSystem, &fileSystemLinks>;
// The file system's test seam (fs/fs_test_seam.h) changed for one scope.
using ScopedFsTestSeam = ScopedLinks<FsTestSeam, &replaceFsTestSeam, &fsTestSeam>;

// `owner` in place of the owner of `kind` for one scope (the other kinds stay as connected).
class ScopedLocationOwner {
public:
    ScopedLocationOwner(LocationKind kind, LocationOwner owner);

private:
    ScopedFsLinks links_;
};

// The calls a fake got, one line each ("list PATH", "copy 2 -> DIR", ...); safe across tasks.
class CallLog {
public:
    std::vector<std::string> calls() const;
    void note(std::string call);

private:
    mutable std::mutex mu_;
    std::vector<std::string> calls_;
};

// A folder holds `names` (each item's path is the folder's path + "/" + name); an item's
// properties are `props` with the asked path; an item exists while `present`.
class FakeListing final : public LocationListing, public CallLog {
public:
    std::vector<std::string> names{"inside.txt"};
    FileProps props = [] {
        FileProps p;
        p.name = "folder";
        p.isDir = true;
        return p;
    }();
    bool present = true;

    Result<std::vector<Entry>> listDir(const std::string& path) override;
    Result<FileProps> properties(const std::string& path) override;
    bool exists(const std::string& path) override;
};

// Every call fails with `failure` when it is set. Icons are `iconTag` + " " + the size; new items
// and renamed ones are the folder's path + "/" + the name.
class FakeItems final : public LocationItems, public CallLog {
public:
    std::string iconTag = "ICON";
    std::optional<std::string> failure;

    Status openItem(const std::string& path) override;
    Result<std::string> createFolder(const std::string& dir, const std::string& name) override;
    Result<std::string> createFile(const std::string& dir, const std::string& name) override;
    Result<std::string> rename(const std::string& path, const std::string& newName) override;
    Result<std::string> icon(const std::string& path, int size, bool isDir) override;
};

// A file's bytes are `bytes`; a written text is kept in `written`; the owner's thumbnail is
// `thumb` (the size asked for kept in `thumbSize`), its local copy `copyPath`.
class FakeContents final : public LocationContents, public CallLog {
public:
    std::string bytes, imageURL, thumb, copyPath;
    std::atomic<int> thumbSize{0};
    std::string written;

    Result<std::string> readBytes(const std::string& path, int64_t limit) override;
    Status writeText(const std::string& path, const std::string& content, const std::string& encoding) override;
    std::string imageDataURL(const std::string& path) override;
    Result<std::string> localCopy(const std::string& path) override;
    std::string shellThumb(const std::string& path, int size) override;
};

// Its operations are registered and end at once with every item done.
class FakeTransfers final : public LocationTransfers, public CallLog {
public:
    int64_t transfer(const std::string& kind, const std::vector<std::string>& paths, const std::string& dstDir) override;
    Result<std::string> transferOne(const std::string& kind, const std::string& path, const std::string& dstDir) override;
    int64_t remove(const std::string& op, const std::vector<std::string>& paths) override;
};

class RecordingOpWindow final : public OperationWindow {
public:
    std::atomic<int> ensures{0}, releases{0}, raises{0};
    std::atomic<bool> canAsk{true};

    void ensure() override { ++ensures; }
    void release() override { ++releases; }
    void raise() override { ++raises; }
    bool canAskInWindow() override { return canAsk; }
};

class RecordingHangWatch final : public HangWatch {
public:
    std::vector<std::string> tags() const;
    std::atomic<int> dones{0};

    void add(const std::string& tag) override;
    void done() override { ++dones; }

private:
    mutable std::mutex mu_;
    std::vector<std::string> tags_;
};

}  // namespace tarvok::test
