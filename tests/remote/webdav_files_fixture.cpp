/*
 * Builds the fixture the WebDAV tests run on: a real store, file cache and owner wired into a test
 * file system, talking to the local apache2. SetUp chains them so each part gets those it is built
 * from, and ends by making the served folder. Tests then start operations, wait for their outcome
 * through the event log, and compare bytes on the server's disk.
 */
#include "tests/remote/webdav_files_fixture.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/paths.h"
#include "fs/paths.h"

namespace tarvok::test {

std::string patternBytes(size_t n) {
    std::string out(n, '\0');
    // i * 31 alone would repeat every 256 bytes; i / 1031 shifts it by one every 1031 bytes, so
    // bytes 0 and 256 are both 0 but byte 1280 is 1.
    for (size_t i = 0; i < n; ++i) out[i] = char(i * 31 + i / 1031);
    return out;
}

Status RecordingPause::wait(std::chrono::milliseconds delay, const WebDavContext&) {
    std::lock_guard lock(mu_);
    // Whole seconds, cut down: 1500 ms is recorded as 1.
    waits_.push_back(int(delay.count() / 1000));
    return {};
}

std::vector<int> RecordingPause::waits() const {
    std::lock_guard lock(mu_);
    return waits_;
}

void WebDavFilesTest::SetUp() {
    ASSERT_TRUE(server().problem.empty()) << server().problem;
    local_ = std::make_unique<ScratchDir>("davlocal");
    config_ = std::make_unique<ScratchDir>("davcfg");
    folder_ = uniqueName("t");
    // Must come before the store is built from options_; a pause set earlier by a derived fixture
    // is kept.
    if (!options_.pause) options_.pause = pause_;
    store_ = std::make_shared<WebDavStore>(config_->file("webdav-servers.json"), options_);
    id_ = addServer(server().base + "/open/" + folder_ + "/");
    files_ = std::make_shared<WebDavFiles>(store_, config_->file("cache"), [this](const std::string& p) -> Status {
        opened_.push_back(p);
        return {};
    });
    events_ = std::make_unique<EventLog>();
    fs_ = std::make_unique<TestFileSystem>(FileSystemParts{events_->emitter()});
    owner_ = std::make_shared<WebDavOwner>(files_, fs_->ops, fs_->undo);
    owner_->transfers().setDrainWait(std::chrono::milliseconds(300));
    fs_->own(LocationKind::WebDav, ownerOffering(owner_));
    // The folder is made on the first use, as the server test would.
    auto c = store_->clientFor(store_->parsePath(path(""))->first);
    ASSERT_TRUE(c && (*c)->init({}));
}

void WebDavFilesTest::TearDown() {
    // The file system goes first because it was built on the event log's emitter.
    fs_.reset();
    events_.reset();
}

std::string WebDavFilesTest::addServer(const std::string& url, const std::string& remote, const std::string& user,
                                       const std::string& password) {
    WebDavServer s;
    s.name = "测试 " + url;
    s.url = url;
    s.remote = remote;
    s.username = user;
    s.password = password;
    s.allowHttpBasic = true;
    auto saved = store_->save(s);
    // EXPECT, since ASSERT cannot return from a function with a result; a failed save yields an
    // empty id.
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().message());
    return saved ? saved->id : std::string();
}

std::string WebDavFilesTest::disk(const std::string& rel) const {
    return server().diskPath("open/" + folder_ + (rel.empty() ? "" : "/" + rel));
}

void WebDavFilesTest::serverFile(const std::string& rel, const std::string& content) const {
    // Through a client of its own, so the served folders stay the server's (it runs as another user).
    auto c = WebDavClient::create(server().base + "/open/" + folder_ + "/", "", "");
    ASSERT_TRUE(c);
    auto body = webdavTextBody(content);
    ASSERT_TRUE((*c)->write({}, rel, body.get(), int64_t(content.size())));
}

nlohmann::json WebDavFilesTest::done(int64_t opId) {
    auto d = events_->waitDone(opId, std::chrono::seconds(120));
    EXPECT_TRUE(d) << "no fileOpDone for " << opId;
    // After a timeout the caller gets a null json, so its checks on fields fail too.
    return d ? *d : nlohmann::json();
}

}  // namespace tarvok::test
