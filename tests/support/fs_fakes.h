// The shared fakes of what the file system's owners reach (one fake of each part of a location
// owner, the operation window and the hang watchdog, each recording what reached it), the test
// seam's scope, and the file system's owners of one test, made from those fakes.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_emitter.h"
#include "fs/file_jobs.h"
#include "fs/fileop_hooks.h"
#include "fs/fileop_state.h"
#include "fs/fs_test_seam.h"
#include "fs/location_owner.h"
#include "fs/pendingask.h"
#include "fs/undo.h"
#include "tests/support/scoped_links.h"

namespace tarvok::test {

// The file system's test seam (fs/fs_test_seam.h) changed for one scope.
using ScopedFsTestSeam = ScopedLinks<FsTestSeam, &replaceFsTestSeam, &fsTestSeam>;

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

// Its operations are registered with `ops` and end at once with every item done.
class FakeTransfers final : public LocationTransfers, public CallLog {
public:
    explicit FakeTransfers(std::shared_ptr<FileOpRegistry> ops) : ops_(std::move(ops)) {}
    int64_t transfer(const std::string& kind, const std::vector<Location>& paths, const Location& dstDir) override;
    Result<std::string> transferOne(const std::string& kind, const std::string& path, const std::string& dstDir) override;
    int64_t remove(const std::string& op, const std::vector<std::string>& paths) override;

private:
    int64_t finishedAtOnce(const std::string& op, size_t n);
    std::shared_ptr<FileOpRegistry> ops_;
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

// What a test's file system is made with besides the fakes: where its events go (none: dropped),
// the questions' log and clock, and the elevated child program (empty: this executable).
struct FileSystemParts {
    std::shared_ptr<EventEmitter> events;
    std::function<void(std::string_view line)> askLog;
    std::shared_ptr<AskClock> askClock;
    std::string elevatedChild;
};

// The file system's owners of one test, made as the program's root makes them: the questions and
// the registry (reporting to the recording window and watchdog), the undo history, a table of
// location owners where every kind answers "not supported" until the test gives it an owner, and
// the copy, move and delete jobs over that table.
class TestFileSystem {
public:
    explicit TestFileSystem(FileSystemParts parts = {});

    // `owner` for the paths of `kind`: the table and the jobs are made again with it.
    void own(LocationKind kind, LocationOwner owner);

    const std::shared_ptr<RecordingOpWindow> window;
    const std::shared_ptr<RecordingHangWatch> hangWatch;
    const std::shared_ptr<PendingAsks> asks;
    const std::shared_ptr<FileOpRegistry> ops;
    const std::shared_ptr<UndoHistory> undo;
    std::shared_ptr<const LocationOwners> locations;
    std::shared_ptr<FileJobs> jobs;

private:
    std::string elevatedChild_;
};

// A table of location owners where no kind has an owner of its own (each answers "not
// supported"): what the browse, item and text functions are given for local paths.
const LocationOwners& noOwners();

}  // namespace tarvok::test
