// The WebDAV file-operation tests' fixture: a server record in a scratch "webdav-servers.json"
// for a fresh folder under the tests' apache2 (/open/ unless told otherwise), the WebDAV owner
// over it as the WebDAV owner of the test's own file system (so the page's methods reach it),
// local scratch folders, a scratch cache, and the file system's events.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs/file_jobs.h"
#include "fs/file_service.h"
#include "fs/itemops.h"
#include "fs/location_owner.h"
#include "fs/textfile.h"
#include "remote/webdav_localfile_windows.h"
#include "remote/webdav_locations.h"
#include "tests/fs/browse_fixture.h"
#include "tests/fs/op_events.h"
#include "tests/remote/apache_env.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_files.h"
#include "tests/support/test_support.h"

namespace tarvok::test {

// `n` bytes of a pattern that repeats only after 256 KiB (so a shifted or cut copy shows).
std::string patternBytes(size_t n);

// Records the waits between attempts and returns at once.
class RecordingPause final : public WebDavPause {
public:
    Status wait(std::chrono::milliseconds delay, const WebDavContext&) override;
    std::vector<int> waits() const;

private:
    mutable std::mutex mu_;
    std::vector<int> waits_;
};

class WebDavFilesTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Another record in the same store: its id.
    std::string addServer(const std::string& url, const std::string& remote = "", const std::string& user = "",
                          const std::string& password = "");
    std::string path(const std::string& rel) const { return "webdav://" + id_ + "/" + rel; }
    // The served file of this test's folder as this process sees it.
    std::string disk(const std::string& rel) const;
    // Writes a file straight into the served folder (as another client would have put it).
    void serverFile(const std::string& rel, const std::string& content) const;
    // Waits for the operation's "fileOpDone".
    nlohmann::json done(int64_t opId);

    // The page's methods as this test's file system answers them (its WebDAV owner is owner_).
    Result<int64_t> CopyItems(const std::vector<std::string>& paths, const std::string& dst) {
        return fs_->jobs->copyItems(locationsOf(paths), locationOf(dst));
    }
    Result<int64_t> MoveItems(const std::vector<std::string>& paths, const std::string& dst) {
        return fs_->jobs->moveItems(locationsOf(paths), locationOf(dst));
    }
    Result<int64_t> DeleteItems(const std::vector<std::string>& paths) { return fs_->jobs->deleteItems(paths); }
    Result<int64_t> PurgeItems(const std::vector<std::string>& paths) { return fs_->jobs->purgeItems(paths); }
    Result<std::vector<Entry>> ListDir(const std::string& p) { return tarvok::ListDir(*fs_->locations, p); }
    Result<FileProps> GetProperties(const std::string& p) { return tarvok::GetProperties(*fs_->locations, p); }
    Result<TextFileContent> ReadTextFile(const std::string& p) { return tarvok::ReadTextFile(*fs_->locations, p); }
    Status WriteTextFile(const std::string& p, const std::string& content, const std::string& encoding) {
        return tarvok::WriteTextFile(*fs_->locations, p, content, encoding);
    }
    Result<std::string> CreateFolder(const std::string& dir, const std::string& name) {
        return tarvok::CreateFolder(*fs_->locations, *fs_->undo, dir, name);
    }
    Result<std::string> CreateFileItem(const std::string& dir, const std::string& name) {
        return tarvok::CreateFileItem(*fs_->locations, *fs_->undo, dir, name);
    }
    Result<std::string> RenameItem(const std::string& p, const std::string& name) {
        return tarvok::RenameItem(*fs_->locations, *fs_->undo, p, name);
    }
    Status AnswerFileConflict(int64_t opId, const std::string& action, bool remember) {
        return fs_->asks->answerConflict(opId, action, remember);
    }
    Status CancelFileOp() { return fs_->ops->cancelAll(); }

    const ApacheEnv& server() const { return ApacheEnv::get(); }
    std::unique_ptr<ScratchDir> local_;
    std::unique_ptr<ScratchDir> config_;
    std::shared_ptr<RecordingPause> pause_ = std::make_shared<RecordingPause>();
    std::shared_ptr<WebDavStore> store_;
    std::shared_ptr<WebDavFiles> files_;
    std::shared_ptr<WebDavOwner> owner_;
    std::vector<std::string> opened_;  // what the opener was asked to open
    std::unique_ptr<EventLog> events_;
    std::unique_ptr<TestFileSystem> fs_;  // owner_ is its table's WebDAV owner
    std::string folder_;  // this test's folder under /open/
    std::string id_;
    WebDavOptions options_;  // set before SetUp to change the clients
};

}  // namespace tarvok::test
