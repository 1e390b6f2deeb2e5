// Provider sessions and the provider protocol against the test provider (tests/fixtures/fixfs.cpp)
// installed as a plug-in: the exchanges over a host folder, answers whatever id they carry, the
// fault switches (each retried once on a fresh process, then a clear error and a working next
// call), a slow provider that is waited for, the ends of a waiting exchange (a cancel, stopping the
// plug-in, the host's end), the idle reaper on a clock the test moves, and stopping a plug-in's
// providers.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <future>
#include <thread>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "plugins/fs_manifests.h"
#include "remote/fsprovider.h"
#include "tests/pluginhost/fake_timers.h"
#include "tests/remote/fixfs_plugin.h"

using namespace std::chrono_literals;
using namespace tarvok;
using tarvok::test::FakeTimers;
using tarvok::test::FixFsPlugins;

namespace {

// The mutex is there because exchanges on other threads may read the time while the test moves it.
// The time starts at the real steady clock and then stands still until advance(), so however long
// a test really takes, a session gains no idle time by itself.
struct FakeClock {
    std::mutex mu;
    std::chrono::steady_clock::time_point t = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point now() {
        std::lock_guard lock(mu);
        return t;
    }
    void advance(std::chrono::milliseconds d) {
        std::lock_guard lock(mu);
        t += d;
    }
};

// The members depend on their order: source is built from data, and data from the scratch folder
// of plugins. host comes last and so is destroyed first, while the clock that its now callback
// reads through this still exists.
class FsProviderTest : public ::testing::Test {
protected:
    FixFsPlugins plugins;
    std::string data = plugins.scratch().path() + "\\data";
    std::string source = test::fixfsLocation(data);
    std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
    FakeClock clock;
    std::unique_ptr<FsProviderHost> host;

    // Leaves the host folder with two entries, the folder sub and a.txt with its 5 bytes. The
    // listing counts of 2 and the size of 5 expected in the tests come from here.
    void SetUp() override {
        plugins.install("fixfs");
        createDirs(data + "\\sub");
        (void)writeFileAtomic(data + "\\a.txt", "alpha");
        FsProviderConfig c;
        auto folders = plugins.folders();
        c.manifestFor = [folders](const std::string& d) { return extfsManifestFor(*folders, d); };
        c.timers = timers;
        // Idle time is measured on this clock, while the reaper runs on the fake timers. A test
        // that wants a session reaped has to move both: clock.advance() to age the session, then
        // timers->advance() to let the reaper look.
        c.now = [this] { return clock.now(); };
        c.lineLimit = 4u << 20;
        host = std::make_unique<FsProviderHost>(std::move(c));
    }
    // The result is dereferenced unchecked, so this fits tests where fixfs is installed and its
    // program is in place. Repeated calls give the same session until the plug-in's sessions are
    // killed, which is why tests can compare pids across calls.
    std::shared_ptr<FsSession> control() { return *host->session("fixfs", source, FsTable::Control); }
    std::shared_ptr<FsSession> stream() { return *host->session("fixfs", source, FsTable::Stream); }
};

TEST(FsProviderWire, RequestLinesLeaveOutEmptyKeys) {
    // An empty rel, an empty to and a size of 0 each drop their key; the rename two lines down has
    // all three set and so shows the full key order.
    EXPECT_EQ(fsRequestLine(7, "list", "", "", 0), R"({"id":7,"op":"list"})");
    EXPECT_EQ(fsRequestLine(9, "put", "a/b", "", 0), R"({"id":9,"op":"put","rel":"a/b"})");
    EXPECT_EQ(fsRequestLine(3, "rename", "a", "b", 5), R"({"id":3,"op":"rename","rel":"a","to":"b","size":5})");
    EXPECT_EQ(parseFsResponse("  ").error().message(), "插件空响应");
    // junk is 201 characters long, and the error quotes the first 120 of them, the "<" and 119 z,
    // before the ellipsis. A provider that prints garbage therefore cannot flood the message.
    const std::string junk = "<" + std::string(200, 'z');
    EXPECT_EQ(parseFsResponse(junk).error().message(), "插件响应解析失败：" + junk.substr(0, 120) + "…");
    // Both kinds of slash separate names, and a trailing one is ignored, so the answer is "c" and
    // not an empty name.
    EXPECT_EQ(fsBaseName("/a/b\\c/"), "c");
}

TEST_F(FsProviderTest, ManifestsAreReadFromThePluginFolder) {
    // The extensions are written untidily on purpose: " .ZIP " has to come out as "zip" and "Rar"
    // as "rar", without blanks, leading dot or capitals.
    plugins.install("other", R"({"openExts": [" .ZIP ", "Rar"], "locations": {"scheme": "ftp", "fields": [{"key": "host", "required": true}]}})");
    createDirs(plugins.dir("notfs"));
    (void)writeFileAtomic(plugins.dir("notfs") + "\\plugin.json", R"({"id": "x", "type": "action", "cmd": "a.exe"})");
    auto all = loadFsManifests(*plugins.folders(), "");
    // Three plug-in folders exist by now, but notfs has the type action and is passed over. The
    // check is an ASSERT because the lines below index both entries.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].dirName, "fixfs");
    EXPECT_TRUE(all[0].filesystem.writable);
    EXPECT_EQ(all[1].filesystem.openExts, (std::vector<std::string>{"zip", "rar"}));
    ASSERT_TRUE(all[1].filesystem.locations);
    EXPECT_EQ(all[1].filesystem.locations->fields[0].key, "host");
    EXPECT_EQ(all[1].source, "builtin");
    EXPECT_FALSE(host->writable("other"));
    EXPECT_EQ(host->session("nope", source, FsTable::Control).error().message(), "文件系统插件不存在：nope");
    // With the manifest still in place and just the program deleted, session() gets past the
    // manifest lookup and reports the full path of the exe it did not find.
    DeleteFileW(toWide(plugins.dir("other") + "\\fixfs.exe").c_str());
    EXPECT_EQ(host->session("other", source, FsTable::Control).error().message(),
              "文件系统插件 exe 缺失：" + plugins.dir("other") + "\\fixfs.exe");
}

TEST_F(FsProviderTest, ExchangesOverAHostFolder) {
    auto root = host->listEntries("fixfs", source, "");
    ASSERT_TRUE(root) << root.error().message();
    ASSERT_EQ(root->size(), 2u);
    auto st = host->stat("fixfs", source, "a.txt");
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(st->name, "a.txt");
    EXPECT_EQ(st->size, 5);
    EXPECT_TRUE(control()->call("mkdir", "sub/new"));
    EXPECT_TRUE(isDirectory(data + "\\sub\\new"));
    EXPECT_TRUE(host->rename("fixfs", source, "a.txt", "b.txt"));
    EXPECT_TRUE(pathExists(data + "\\b.txt"));
    EXPECT_EQ(host->readBytes("fixfs", source, "b.txt", 100).value_or("?"), "alpha");
    // An empty upload sends no bytes between its two answers; a full one exactly its size.
    auto s = stream();
    EXPECT_TRUE(s->put("empty.txt", 0, [] { return Result<std::string_view>(std::string_view()); }));
    EXPECT_EQ(test::readText(data + "\\empty.txt"), "");
    std::string big(300000, 'q');
    // The source callback hands over the whole body on the first pull and an empty view on later
    // ones, so pulling again never sends the bytes twice.
    bool given = false;
    EXPECT_TRUE(s->put("sub/big.bin", int64_t(big.size()), [&] {
        std::string_view v = given ? std::string_view() : std::string_view(big);
        given = true;
        return Result<std::string_view>(v);
    }));
    EXPECT_EQ(test::readText(data + "\\sub\\big.bin"), big);
    // sub holds the folder new and big.bin at this point, so rm has to remove a folder together
    // with its contents.
    EXPECT_TRUE(control()->call("rm", "sub"));
    EXPECT_FALSE(pathExists(data + "\\sub"));
    // ok false is the provider's own text; the process stays.
    const unsigned long pid = control()->pid();
    EXPECT_EQ(host->stat("fixfs", source, "gone").error().message(), "不存在：gone");
    EXPECT_EQ(control()->pid(), pid);
    // One process for the control table and one for the stream table, never more.
    EXPECT_EQ(plugins.starts("fixfs").size(), 2u);
}

// mode and op are joined into the test provider's mode line, for example "garbage list 1". A
// trailing 1 makes the fault happen once; without it the fault stays until the mode is changed.
struct Fault {
    const char* mode;
    const char* op;
};

// Upload and download run on the control session here as well, beside list, stat, mkdir, rename
// and rm. The single start expected at the end therefore covers them all: an answer refused for
// its id would have cost a retry and a second process.
TEST_F(FsProviderTest, AProviderAnsweringIdZeroWorksForEveryOperation) {
    plugins.setMode("fixfs", "zeroid *");
    auto s = control();
    auto list = s->call("list", "");
    ASSERT_TRUE(list) << list.error().message();
    EXPECT_EQ(list->entries.size(), 2u);
    // value_or turns a failed call into a default response, so a failure shows up as a wrong size
    // instead of a dereferenced error.
    EXPECT_EQ(s->call("stat", "a.txt").value_or(FsResp{}).size, 5);
    EXPECT_TRUE(s->call("mkdir", "sub/new"));
    EXPECT_TRUE(s->call("rename", "a.txt", "b.txt"));
    const std::string body(100000, 'z');
    bool given = false;
    auto put = s->put("sub/up.bin", int64_t(body.size()), [&] {
        std::string_view v = given ? std::string_view() : std::string_view(body);
        given = true;
        return Result<std::string_view>(v);
    });
    EXPECT_TRUE(put) << put.error().message();
    EXPECT_EQ(test::readText(data + "\\sub\\up.bin"), body);
    auto down = s->open("b.txt");
    ASSERT_TRUE(down) << down.error().message();
    char buf[16] = {};
    // The buffer has room for 16 bytes and the file has 5, so n gives the length of the string
    // built below; a failed read becomes 0 and compares as an empty string.
    auto n = (*down)->read(buf, sizeof buf);
    (*down)->close();
    EXPECT_EQ(std::string(buf, n.value_or(0)), "alpha");
    EXPECT_TRUE(s->call("rm", "sub"));
    EXPECT_FALSE(pathExists(data + "\\sub"));
    EXPECT_EQ(s->call("stat", "gone").error().message(), "不存在：gone");
    EXPECT_EQ(plugins.starts("fixfs").size(), 1u);
}

TEST_F(FsProviderTest, EachFaultIsRetriedOnceOnAFreshProcess) {
    for (Fault f : {Fault{"garbage", "list"}, Fault{"longline", "list"}, Fault{"die", "list"}}) {
        SCOPED_TRACE(f.mode);
        const size_t before = plugins.starts("fixfs").size();
        // Once: the second attempt on a new process answers.
        plugins.setMode("fixfs", std::string(f.mode) + " " + f.op + " 1");
        auto once = host->listEntries("fixfs", source, "");
        ASSERT_TRUE(once) << once.error().message();
        EXPECT_EQ(once->size(), 2u);
        // For ever: the clear error once both attempts have failed.
        plugins.setMode("fixfs", std::string(f.mode) + " " + f.op);
        auto bad = host->listEntries("fixfs", source, "");
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().message(), "文件系统插件无响应（已重试）");
        plugins.setMode("fixfs", "");
        EXPECT_TRUE(host->listEntries("fixfs", source, ""));
        // At least three new processes in each round: the retry that answered, the retry that
        // failed as well, and the one that served the listing after the fault was cleared. It is a
        // lower bound because a round may also have to start the process for its very first
        // attempt.
        EXPECT_GE(plugins.starts("fixfs").size(), before + 3);
    }
}

TEST_F(FsProviderTest, ADownloadCutOffIsAnErrorAndTheNextOneWorks) {
    std::string big(1 << 20, 'b');
    (void)writeFileAtomic(data + "\\big.bin", big);
    plugins.setMode("fixfs", "die open 1");
    auto cut = host->readBytes("fixfs", source, "big.bin", 4 << 20);
    // The fault is set for a single open, so a silent second attempt would have returned the whole
    // file. The error shows that a broken download is reported to the caller and, unlike a
    // listing, not repeated.
    ASSERT_FALSE(cut);
    EXPECT_NE(cut.error().message().find("插件数据流意外结束"), std::string::npos) << cut.error().message();
    EXPECT_EQ(host->readBytes("fixfs", source, "big.bin", 4 << 20).value_or(""), big);
}

// One upload of `body` through the stream session.
Status upload(FsSession& s, const std::string& rel, const std::string& body, const CancelToken& cancel = {}) {
    // The flag and the body are captured by reference, so the callback is valid only while this
    // call runs; put() has to be done pulling when it returns.
    bool given = false;
    return s.put(
        rel, int64_t(body.size()),
        [&] {
            std::string_view v = given ? std::string_view() : std::string_view(body);
            given = true;
            return Result<std::string_view>(v);
        },
        cancel);
}

TEST_F(FsProviderTest, ASlowProviderIsWaitedFor) {
    // A listing and an upload's commit that each take longer than half a minute, at the same time
    // on two plug-ins; each provider is started once and never asked twice.
    plugins.install("slowup");
    plugins.setMode("fixfs", "slow list 0 36");
    plugins.setMode("slowup", "slow put 0 36");
    // up is declared before the future that uses the session. If an ASSERT leaves the test early,
    // the future's destructor waits for the upload before up is released.
    auto up = *host->session("slowup", source, FsTable::Stream);
    auto put = std::async(std::launch::async, [&] { return upload(*up, "sub/up.txt", "committed"); });
    // Both waits run side by side, so the test takes about 36 seconds rather than 72.
    auto list = std::async(std::launch::async, [&] { return host->listEntries("fixfs", source, ""); });
    auto listed = list.get();
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(listed->size(), 2u);
    auto put2 = put.get();
    ASSERT_TRUE(put2) << put2.error().message();
    EXPECT_EQ(test::readText(data + "\\sub\\up.txt"), "committed");
    // A limit that gave up and retried would show here as a second start, even if the retry had
    // then succeeded.
    EXPECT_EQ(plugins.starts("fixfs").size(), 1u);
    EXPECT_EQ(plugins.starts("slowup").size(), 1u);
}

TEST_F(FsProviderTest, TheTimeOfAnExchangeIsNoIdleTime) {
    // The reaper's clock passes the idle limit while a listing waits on its provider: the session is
    // in use then, and its idle time starts again once the answer came.
    plugins.setMode("fixfs", "slow list 1 3");
    auto s = control();
    auto list = std::async(std::launch::async, [&] { return s->call("list", ""); });
    // Without this wait the clock could jump before the session is in use, and the test would
    // measure ordinary idle time instead.
    ASSERT_TRUE(plugins.waitForWaiting("fixfs"));
    clock.advance(181s);
    timers->advance(60s);
    ASSERT_TRUE(list.get());
    const unsigned long pid = s->pid();
    // The first tick found the session busy, although 181 seconds had passed on the clock. The
    // clock has not moved since the answer, so this second tick sees an idle time of zero and must
    // leave the process running.
    timers->advance(60s);
    EXPECT_TRUE(s->alive());
    EXPECT_EQ(s->pid(), pid);
    EXPECT_EQ(plugins.starts("fixfs").size(), 1u);
}

TEST_F(FsProviderTest, ACancelEndsAnExchangeThatWaitsOnTheProvider) {
    (void)writeFileAtomic(data + "\\big.bin", std::string(1 << 20, 'b'));
    struct Case {
        const char* mode;
        std::function<Error(const CancelToken&)> run;
    };
    const std::vector<Case> cases = {
        {"hang list", [&](const CancelToken& t) { return host->listEntries("fixfs", source, "", t).error(); }},
        {"hang open", [&](const CancelToken& t) { return host->readBytes("fixfs", source, "big.bin", 4 << 20, t).error(); }},
        {"slow put 1 3600", [&](const CancelToken& t) { return upload(*stream(), "late.txt", "never", t).error(); }},
    };
    // waitForWaiting() takes the total number of waits since the test began, not those of the
    // current case, so the three cases wait for 1, 2 and 3.
    size_t waited = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        plugins.setMode("fixfs", c.mode);
        const size_t starts = plugins.starts("fixfs").size();
        CancelToken token = CancelToken::make();
        auto ended = std::async(std::launch::async, [&] { return c.run(token); });
        // The cancel has to meet an exchange that is already waiting on its provider; a token set
        // earlier takes the other path, tested at the end.
        ASSERT_TRUE(plugins.waitForWaiting("fixfs", ++waited));
        token.cancel();
        // In the upload case the provider would hold its answer back for 3600 seconds, so an end
        // within 60 can only come from the cancel.
        ASSERT_EQ(ended.wait_for(60s), std::future_status::ready);
        EXPECT_TRUE(ended.get().is(errOpCanceled));
        // The waiting provider was ended, not asked again on a new one.
        EXPECT_LE(plugins.starts("fixfs").size(), starts + 1);
        plugins.setMode("fixfs", "");
        EXPECT_TRUE(host->listEntries("fixfs", source, ""));
        EXPECT_TRUE(host->readBytes("fixfs", source, "a.txt", 100));
    }
    // The cancelled upload had sent its bytes but was never committed, so nothing may stand under
    // its final name.
    EXPECT_FALSE(pathExists(data + "\\late.txt"));
    // A token set before the exchange sends nothing.
    CancelToken set = CancelToken::make();
    set.cancel();
    EXPECT_TRUE(host->listEntries("fixfs", source, "", set).error().is(errOpCanceled));
}

TEST_F(FsProviderTest, StoppingThePluginOrTheHostEndsAWaitingExchange) {
    // The order matters: the second pass destroys the host, and nothing after it can use the
    // fixture's sessions.
    for (bool wholeHost : {false, true}) {
        SCOPED_TRACE(wholeHost ? "host" : "plug-in");
        plugins.setMode("fixfs", "hang list");
        auto ended = std::async(std::launch::async, [&] { return host->listEntries("fixfs", source, ""); });
        // In the second pass this also makes sure the other thread is already inside listEntries()
        // before host.reset() clears the pointer it goes through. The count is 2 there because the
        // wait of the first pass is still counted.
        ASSERT_TRUE(plugins.waitForWaiting("fixfs", wholeHost ? 2 : 1));
        if (wholeHost)
            host.reset();
        else
            EXPECT_EQ(host->killSessionsForDir("fixfs"), 1);
        ASSERT_EQ(ended.wait_for(60s), std::future_status::ready);
        auto r = ended.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "文件系统插件已停止");
    }
    // One start for each pass: a stop is final for the exchange and is not answered with a retry,
    // unlike a provider that dies by itself.
    EXPECT_EQ(plugins.starts("fixfs").size(), 2u);
}

TEST_F(FsProviderTest, AFileOverTheLimitStopsTheStreamProcess) {
    (void)writeFileAtomic(data + "\\big.bin", std::string(3 << 20, 'x'));
    auto s = stream();
    // The file has 3 MiB and the limit is 2 << 20, that is 2 MiB, which the message gives as 2MB.
    EXPECT_EQ(host->readBytes("fixfs", source, "big.bin", 2 << 20).error().message(), "文件超过 2MB 上限，暂不支持");
    EXPECT_FALSE(s->alive());
    EXPECT_EQ(host->readBytes("fixfs", source, "a.txt", 2 << 20).value_or(""), "alpha");
    // The same session object is alive again: the read before it started a new process inside the
    // session instead of replacing the session.
    EXPECT_TRUE(s->alive());
}

TEST_F(FsProviderTest, TheWaiterOfAnEndedProcessLeavesItsSuccessorAlone) {
    ASSERT_TRUE(host->listEntries("fixfs", source, ""));
    const unsigned long first = control()->pid();
    // Opened while the first process still runs. The handle lets the test wait for its end later,
    // and Windows does not give the pid to another process while a handle is open, so the two pids
    // cannot be equal by chance.
    UniqueHandle old(OpenProcess(SYNCHRONIZE, FALSE, first));
    plugins.setMode("fixfs", "garbage list 1");
    ASSERT_TRUE(host->listEntries("fixfs", source, ""));
    const unsigned long second = control()->pid();
    EXPECT_NE(second, first);
    // Once the old process has ended and its waiter has run, the new one is still the session's.
    if (old.get()) WaitForSingleObject(old.get(), 10000);
    // Watches for up to 50 times 10 ms, half a second, and stops early if the session is reported
    // dead. A late waiter of the old process would do its damage in this time.
    for (int i = 0; i < 50 && control()->alive(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(control()->alive());
    ASSERT_TRUE(host->listEntries("fixfs", source, ""));
    EXPECT_EQ(control()->pid(), second);
}

TEST_F(FsProviderTest, TwoListingsAtOnceShareOneProcess) {
    auto a = std::async(std::launch::async, [&] { return host->listEntries("fixfs", source, ""); });
    auto b = std::async(std::launch::async, [&] { return host->listEntries("fixfs", source, ""); });
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());
    // Whichever listing comes first starts the process, and the other must use it instead of
    // starting its own.
    EXPECT_EQ(plugins.starts("fixfs").size(), 1u);
}

TEST_F(FsProviderTest, TheReaperEndsIdleProvidersOnly) {
    ASSERT_TRUE(host->listEntries("fixfs", source, ""));
    auto s = control();
    timers->advance(60s);
    EXPECT_TRUE(s->alive());  // not idle long enough
    // The earlier tick found an idle time of zero, because the clock had not moved. Now 181
    // seconds have passed, and the next tick ends the process.
    clock.advance(181s);
    timers->advance(60s);
    EXPECT_FALSE(s->alive());
    ASSERT_TRUE(host->listEntries("fixfs", source, ""));
    auto starts = plugins.starts("fixfs");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0], starts[1]);
}

TEST_F(FsProviderTest, StoppingAPluginEndsBothTablesAndForgetsThem) {
    plugins.install("second");
    ASSERT_TRUE(host->listEntries("fixfs", source, ""));
    ASSERT_TRUE(host->readBytes("fixfs", source, "a.txt", 100));
    ASSERT_TRUE(host->listEntries("second", source, ""));
    auto before = control();
    // An empty folder name matches no plug-in; it must not be taken to mean all of them.
    EXPECT_EQ(host->killSessionsForDir(""), 0);
    // Two sessions, the control one opened by the listing and the stream one opened by the
    // download.
    EXPECT_EQ(host->killSessionsForDir("fixfs"), 2);
    EXPECT_FALSE(before->alive());
    EXPECT_TRUE((*host->session("second", source, FsTable::Control))->alive());
    // before still holds the old session, so its address cannot be reused and different pointers
    // really mean a new session.
    EXPECT_NE(control().get(), before.get());
}

}  // namespace
