// The WebDAV file-operation tests' fixture: a server record in a scratch "webdav-servers.json"
// for a fresh folder under the tests' apache2 (/open/ unless told otherwise), the WebDAV owner
// over it registered in the location table (so the page's methods reach it), local scratch
// folders, a scratch cache, and the file system's events.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs/location_owner.h"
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

    const ApacheEnv& server() const { return ApacheEnv::get(); }
    std::unique_ptr<ScratchDir> local_;
    std::unique_ptr<ScratchDir> config_;
    std::shared_ptr<RecordingPause> pause_ = std::make_shared<RecordingPause>();
    std::shared_ptr<WebDavStore> store_;
    std::shared_ptr<WebDavFiles> files_;
    std::shared_ptr<WebDavOwner> owner_;
    std::unique_ptr<ScopedLocationOwner> scope_;  // owner_ as the table's WebDAV owner
    std::vector<std::string> opened_;  // what the opener was asked to open
    std::unique_ptr<EventLog> events_;
    std::string folder_;  // this test's folder under /open/
    std::string id_;
    WebDavOptions options_;  // set before SetUp to change the clients
};

}  // namespace tarvok::test
