/*
 * The fakes write a line to their call log first and then answer from fields the test has set, so
 * a call that is told to fail is logged too. Transfers and removals also pass through the
 * operation registry, which sees them begin and end before the caller gets the id. TestFileSystem
 * ties one set of owners together, and giving it a location owner replaces the table and the jobs
 * built on it.
 */
#include "tests/support/fs_fakes.h"

#include "fs/fileop_state.h"

namespace tarvok::test {

namespace {
// Cuts at the last separator of either kind: "C:/a/b.txt" gives "C:/a", and a path without a
// separator gives an empty string.
std::string parentOf(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}
std::string nameOf(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}
}  // namespace

// The operation has already ended when its id is returned, so a test need not wait for it; three
// paths are reported as 3 of 3.
int64_t FakeTransfers::finishedAtOnce(const std::string& op, size_t n) {
    const auto total = static_cast<int64_t>(n);
    FileOpHandle h = ops_->begin(op, total);
    ops_->emitDone(h.id, {op, total, total, 0, "", false, 0});
    return h.id;
}

std::vector<std::string> CallLog::calls() const {
    // The copy is made under the lock, so a test may read the log while other threads still add to
    // it.
    std::lock_guard lock(mu_);
    return calls_;
}
void CallLog::note(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
}

Result<std::vector<Entry>> FakeListing::listDir(const std::string& path) {
    note("list " + path);
    std::vector<Entry> out;
    // The asked path is not checked: any folder lists the same names, "C:/d" giving
    // "C:/d/inside.txt" by default.
    for (const auto& n : names) {
        Entry e;
        e.name = n;
        e.path = path + "/" + n;
        out.push_back(std::move(e));
    }
    return out;
}
Result<FileProps> FakeListing::properties(const std::string& path) {
    note("props " + path);
    FileProps p = props;
    p.path = path;
    return p;
}
bool FakeListing::exists(const std::string& path) {
    note("exists " + path);
    return present;
}

Status FakeItems::openItem(const std::string& path) {
    note("open " + path);
    if (failure) return fail(*failure);
    return {};
}
Result<std::string> FakeItems::createFolder(const std::string& dir, const std::string& name) {
    note("mkdir " + dir + " " + name);
    if (failure) return fail(*failure);
    return dir + "/" + name;
}
Result<std::string> FakeItems::createFile(const std::string& dir, const std::string& name) {
    note("mkfile " + dir + " " + name);
    if (failure) return fail(*failure);
    return dir + "/" + name;
}
Result<std::string> FakeItems::rename(const std::string& path, const std::string& newName) {
    note("rename " + path + " " + newName);
    if (failure) return fail(*failure);
    // "C:/a/b.txt" renamed to "c.txt" gives "C:/a/c.txt"; the new name is not checked against
    // existing items.
    return parentOf(path) + "/" + newName;
}
Result<std::string> FakeItems::icon(const std::string& path, int size, bool) {
    note("icon " + path);
    if (failure) return fail(*failure);
    return iconTag + " " + std::to_string(size);
}

Result<std::string> FakeContents::readBytes(const std::string& path, int64_t limit) {
    // The limit is logged but not applied: the preset bytes come back whole.
    note("read " + path + " " + std::to_string(limit));
    return bytes;
}
Status FakeContents::writeText(const std::string& path, const std::string& content, const std::string& encoding) {
    note("write " + path + " " + encoding);
    // The text itself stays out of the log, and a later write replaces it.
    written = content;
    return {};
}
std::string FakeContents::imageDataURL(const std::string& path) {
    note("image " + path);
    return imageURL;
}
Result<std::string> FakeContents::localCopy(const std::string& path) {
    note("copy " + path);
    return copyPath;
}
std::string FakeContents::shellThumb(const std::string& path, int size) {
    note("thumb " + path);
    thumbSize = size;
    return thumb;
}

int64_t FakeTransfers::transfer(const std::string& kind, const std::vector<Location>& paths, const Location& dstDir) {
    note(kind + " " + std::to_string(paths.size()) + " -> " + dstDir.sent);
    return finishedAtOnce(kind, paths.size());
}
Result<std::string> FakeTransfers::transferOne(const std::string& kind, const std::string& path,
                                               const std::string& dstDir) {
    // The "1" after the kind tells this call from transfer() in the log: "copy1 C:/a/b.txt ->
    // D:/x", answered with "D:/x/b.txt". No operation is registered here.
    note(kind + "1 " + path + " -> " + dstDir);
    return dstDir + "/" + nameOf(path);
}
int64_t FakeTransfers::remove(const std::string& op, const std::vector<std::string>& paths) {
    note(op + " " + std::to_string(paths.size()));
    return finishedAtOnce(op, paths.size());
}

std::vector<std::string> RecordingHangWatch::tags() const {
    std::lock_guard lock(mu_);
    return tags_;
}
void RecordingHangWatch::add(const std::string& tag) {
    std::lock_guard lock(mu_);
    tags_.push_back(tag);
}

// Members are initialised in the order the class declares them, so the window and watchdog exist
// before the questions and registry that take them. The elevated child's path is copied into the
// jobs first and moved out of the parts last.
TestFileSystem::TestFileSystem(FileSystemParts parts)
    : window(std::make_shared<RecordingOpWindow>()),
      hangWatch(std::make_shared<RecordingHangWatch>()),
      asks(std::make_shared<PendingAsks>(parts.events, window, std::move(parts.askLog), std::move(parts.askClock))),
      ops(std::make_shared<FileOpRegistry>(parts.events, asks, window, hangWatch)),
      undo(std::make_shared<UndoHistory>()),
      locations(std::make_shared<const LocationOwners>(ops)),
      jobs(std::make_shared<FileJobs>(locations, ops, undo, parts.elevatedChild)),
      elevatedChild_(std::move(parts.elevatedChild)) {}

void TestFileSystem::own(LocationKind kind, LocationOwner owner) {
    locations = std::make_shared<const LocationOwners>(locations->with(kind, std::move(owner)));
    // The jobs hold the table they were made with, so they are made anew; pointers taken earlier
    // still refer to the old ones. Registry and undo history carry over.
    jobs = std::make_shared<FileJobs>(locations, ops, undo, elevatedChild_);
}

const LocationOwners& noOwners() {
    static const TestFileSystem fs;
    return *fs.locations;
}

}  // namespace tarvok::test
