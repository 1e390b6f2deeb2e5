// The network helper children for real ("--map-drive", "--disconnect-drive", "--netenum-child"
// started from the program's own executable, waited for, killed at their limits and on a cancel),
// with the stand-in network provider that the test build's children switch on with TARVOK_FAKE_WNET
// (Wine has none). Also the network-drive list over the registry's remembered mappings, and the merge of the
// Network folder's entries. Nothing here reaches a network: the enumerations of shares come from
// the stand-in, and Wine's shell Network folder is empty.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/child_job_windows.h"
#include "base/diag_windows.h"
#include "base/digest_windows.h"
#include "base/files.h"
#include "base/handles.h"
#include "base/helper_child_windows.h"
#include "base/paths.h"
#include "base/text.h"
#include "menus/comprobe_isolated_windows.h"
#include "remote/netdrives_windows.h"
#include "remote/netenum_isolated_windows.h"
#include "remote/netprovider_windows.h"
#include "remote/networkplaces_windows.h"
#include "tests/standins/fake_network_provider_windows.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Letters this file maps; no other test of the prefix uses them.
constexpr char kLetter[] = "K";
constexpr char kOther[] = "L";

// The stand-in's state file, named to the children through the environment they inherit.
class FakeNetwork {
public:
    // Has to be built before a test starts a child, because a child copies the environment when it
    // is created. Tests that pass just a fault, such as "hang", still get the server srv with the
    // shares docs and pub.
    explicit FakeNetwork(json state = json::object()) {
        if (!state.contains("shares"))
            state["shares"] = {{"\\\\srv", {"\\\\srv\\docs", "\\\\srv\\pub"}}};
        EXPECT_TRUE(writeFileAtomic(file(), state.dump()));
        SetEnvironmentVariableW(L"TARVOK_FAKE_WNET", toWide(file()).c_str());
        // Mappings remembered from an earlier run that was broken off would appear in the drive
        // list, so both letters are cleared here as well as in the destructor.
        for (const char* l : {kLetter, kOther}) RegDeleteTreeW(HKEY_CURRENT_USER, toWide(std::string("Network\\") + l).c_str());
    }
    ~FakeNetwork() {
        // A null value removes the variable, so children started by later tests no longer see this
        // state file.
        SetEnvironmentVariableW(L"TARVOK_FAKE_WNET", nullptr);
        for (const char* l : {kLetter, kOther}) RegDeleteTreeW(HKEY_CURRENT_USER, toWide(std::string("Network\\") + l).c_str());
    }
    std::string file() const { return dir_.file("wnet.json"); }
    // The file is read again on every call and so shows what the children have written up to now.
    // A json value taken earlier does not change with it.
    json state() const { return json::parse(test::readText(file()), nullptr, false); }
    // Before the first recorded call the key does not exist; the empty array lets tests count zero
    // calls.
    json calls() const { return state().value("calls", json::array()); }

private:
    test::ScratchDir dir_{"wnet"};
};

NetworkDrives::Options childOptions() {
    NetworkDrives::Options o;
    o.exe = test::tarvokTestBuildExe();
    o.assignJob = pluginJobAssign;
    return o;
}

// Reads the registry's remembered mapping for the letter, not the live connection. The tests take
// an empty string as "not remembered".
std::string remotePathOf(const char* letter) { return registryRemotePath(letter[0]); }

std::string commandLog() { return test::readText(joinPath(diagTmpDir(), "cv_cmd_diag.log")); }

}  // namespace

// ---- mapping and disconnecting -------------------------------------------------------------

TEST(MapDrive, MapsTheShareRootAndDisconnectsThroughTheChildren) {
    FakeNetwork net;
    int changes = 0;  // what the local drives' labels are told
    auto o = childOptions();
    o.drivesChanged = [&] { ++changes; };
    NetworkDrives drives(o);
    // The quotes, blanks and the text that looks like a switch would be split or misread on a
    // command line, and the Chinese characters would suffer in a narrow code page. A matching
    // digest below proves that none of this happened.
    const std::string password = "p@ss \"quoted\" 密码 --disconnect-drive L";
    ASSERT_TRUE(drives.map(kLetter, "\\\\srv\\docs\\deep\\folder", "alice", password, true));
    EXPECT_EQ(changes, 1);

    // map() returns after the child has ended, so the state file is complete here.
    const json calls = net.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["op"], "add");
    EXPECT_EQ(calls[0]["local"], "K:");
    EXPECT_EQ(calls[0]["remote"], "\\\\srv\\docs");  // a deeper folder maps as its share root
    EXPECT_EQ(calls[0]["user"], "alice");
    EXPECT_EQ(calls[0]["passwordSha256"], *sha256Hex(password));  // the whole password arrived, on standard input
    EXPECT_EQ(calls[0]["flags"], 1);                               // reconnect at logon
    EXPECT_EQ(remotePathOf(kLetter), "\\\\srv\\docs");
    EXPECT_EQ(commandLog().find("p@ss"), std::string::npos);      // never logged

    // Remembered, not answering a volume probe here: listed with its letter and remote path.
    auto listed = drives.list();
    // Searched by letter because the list also holds the drives of the machine the test runs on.
    auto k = std::find_if(listed.begin(), listed.end(), [](const Drive& d) { return d.letter == kLetter; });
    ASSERT_NE(k, listed.end());
    EXPECT_TRUE(k->isNetwork);
    EXPECT_EQ(k->unc, "\\\\srv\\docs");
    EXPECT_EQ(k->totalBytes, 0);

    // Lower case and a colon are accepted for the letter: the child is asked to cancel "K:", the
    // same name the mapping was added under.
    ASSERT_TRUE(drives.disconnect("k:"));
    EXPECT_EQ(changes, 2);
    const json after = net.calls();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1]["op"], "cancel");
    EXPECT_EQ(after[1]["name"], "K:");
    EXPECT_EQ(after[1]["flags"], 1);
    EXPECT_EQ(after[1]["force"], true);  // open files do not prevent it
    EXPECT_EQ(remotePathOf(kLetter), "");
    EXPECT_TRUE(net.state()["connections"].empty());
    listed = drives.list();
    EXPECT_TRUE(std::none_of(listed.begin(), listed.end(), [](const Drive& d) { return d.letter == kLetter; }));
}

TEST(MapDrive, WithoutCredentialsOrReconnectNothingIsSent) {
    FakeNetwork net;
    NetworkDrives drives(childOptions());
    // The blanks around the path and its trailing backslash are removed before the child sees it,
    // which is why the recorded remote is exactly \\srv\pub.
    ASSERT_TRUE(drives.map(kLetter, "  \\\\srv\\pub\\  ", "", "", false));
    // at() throws when no call was recorded, so a child that did nothing ends the test here and
    // the lines below never read an element that does not exist.
    const json call = net.calls().at(0);
    EXPECT_EQ(call["remote"], "\\\\srv\\pub");
    EXPECT_EQ(call["user"], "");
    EXPECT_EQ(call["passwordSha256"], "");
    EXPECT_EQ(call["flags"], 0);
    EXPECT_EQ(remotePathOf(kLetter), "");  // not remembered
    EXPECT_TRUE(drives.disconnect(kLetter));
}

TEST(MapDrive, RefusalsAndSystemErrors) {
    // reachesChild divides the cases: input that is refused before a child starts leaves no
    // recorded call, while a system error has to come back from a child and leaves one.
    struct Case {
        const char* what;
        std::string letter, remote;
        json state;
        std::string error;
        bool reachesChild;
    };
    const std::string notUNC = "网络文件夹必须是 \\\\服务器\\共享 形式";
    const std::string noShare = "网络文件夹必须包含共享名（形如 \\\\服务器\\共享）";
    // Where the state is given as {}, it is a null json value; FakeNetwork turns it into an object
    // when it adds the default shares. The letters that carry further arguments must be refused
    // whole, with the error quoting them unchanged, and not cut down to the K they begin with.
    const Case cases[] = {
        {"a server without a share", kLetter, "\\\\srv", {}, noShare, false},
        {"forward slashes", kLetter, "//srv/docs", {}, notUNC, false},
        {"the long-path prefix", kLetter, "\\\\?\\C:\\x", {}, notUNC, false},
        {"a letter that carries more arguments", "K -  --disconnect-drive L", "\\\\srv\\docs", {},
         "无效的驱动器盘符：K -  --disconnect-drive L", false},
        {"a quoted letter", "K\" \"-", "\\\\srv\\docs", {}, "无效的驱动器盘符：K\" \"-", false},
        {"an unknown server", kLetter, "\\\\nosuch\\docs", {}, "映射 K: 失败：找不到网络路径（检查服务器名与网络连通性）", true},
        {"an unknown share", kLetter, "\\\\srv\\nosuch", {}, "映射 K: 失败：找不到网络名（共享不存在或已被删除）", true},
        {"a letter in use", kLetter, "\\\\srv\\docs", {{"connections", {{"K", "\\\\srv\\pub"}}}},
         "映射 K: 失败：该驱动器号已被占用，请换一个", true},
        {"a wrong password", kLetter, "\\\\srv\\docs", {{"addResult", 1326}}, "映射 K: 失败：用户名或密码不正确", true},
    };
    for (const auto& c : cases) {
        // A new state file for each case, so the count of calls below belongs to this case alone
        // and a connection set up for one case is not seen by the next.
        FakeNetwork net(c.state);
        NetworkDrives drives(childOptions());
        auto r = drives.map(c.letter, c.remote, "bob", "secret", true);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().message(), c.error) << c.what;
        EXPECT_EQ(net.calls().size(), c.reachesChild ? 1u : 0u) << c.what;
        // Every case asks for reconnect at logon, so a mapping that was written to the registry in
        // spite of the failure would show up here.
        EXPECT_EQ(remotePathOf(kLetter), "") << c.what;
    }
}

TEST(MapDrive, TimeLimitsKillTheChildren) {
    {
        FakeNetwork net(json{{"hang", "map"}});
        auto o = childOptions();
        // The limit also appears in the message, where 1500 ms is written as 1.5s.
        o.mapLimit = 1500ms;
        NetworkDrives drives(o);
        auto r = drives.map(kLetter, "\\\\srv\\docs", "u", "secret", true);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "映射 K: 超时（1.5s 内无响应，服务器不可达或凭据验证未完成）");
        // The child was killed while it hung, before it could add the connection to the state
        // file.
        EXPECT_TRUE(net.state()["connections"].empty());
        // The password travels in the child's standard input, and even after a kill no record file
        // with this prefix may be left in the temp folder.
        for (const auto& name : test::namesIn(tempDir())) EXPECT_FALSE(name.starts_with("tarvok-map-")) << name;
    }
    {
        // K is connected from the start, so the failure comes from the time limit and not from a
        // drive that was never mapped.
        FakeNetwork net(json{{"hang", "disconnect"}, {"connections", {{"K", "\\\\srv\\docs"}}}});
        auto o = childOptions();
        o.disconnectLimit = 1500ms;
        NetworkDrives drives(o);
        auto r = drives.disconnect(kLetter);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "断开 K: 超时（1.5s 内无响应，可能服务器不可达）");
    }
}

TEST(DisconnectDrive, FailuresAndTheFallbackWhenNoChildStarts) {
    int changes = 0;  // what the local drives' labels are told: only what was done
    {
        FakeNetwork net;
        auto o = childOptions();
        o.drivesChanged = [&] { ++changes; };
        NetworkDrives drives(o);
        auto r = drives.disconnect(kOther);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message().starts_with("断开 L: 失败：")) << r.error().message();
        EXPECT_EQ(drives.disconnect("LL").error().message(), "无效的驱动器盘符：LL");
        EXPECT_EQ(changes, 0);
    }
    {
        FakeNetwork net(json{{"connections", {{"K", "\\\\srv\\docs"}}}});
        auto o = childOptions();
        // No process can be started from this path, which is the one situation where disconnect()
        // turns to the fallback.
        o.exe = "Z:\\nonexistent\\Tarvok.exe";
        o.fallback = fakeNetworkProvider(net.file());  // this process's disconnection, against the stand-in
        o.drivesChanged = [&] { ++changes; };
        NetworkDrives drives(o);
        ASSERT_TRUE(drives.disconnect(kLetter));
        EXPECT_TRUE(net.state()["connections"].empty());
        EXPECT_EQ(changes, 1);
        // A mapping has no such fallback.
        auto m = drives.map(kLetter, "\\\\srv\\docs", "", "", true);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().message(), "映射子进程无法启动");
        // Still the 1 from the disconnection: a mapping that failed changes no drive, so nobody is
        // told about one.
        EXPECT_EQ(changes, 1);
    }
}

TEST(MapDrive, TheChildTakesItsRecordOnlyFromStandardInput) {
    FakeNetwork net;
    test::ScratchDir dir("record");
    const std::string record = dir.file("record.json");
    // The record is a complete and valid one. A child that opened the file would map K and leave a
    // call in the state file, so the empty call list below is real evidence.
    ASSERT_TRUE(writeFileAtomic(record, R"({"remote":"\\\\srv\\docs","user":"","pass":"","persistent":true})"));
    auto r = test::runProcess(test::tarvokTestBuildExe(), {"--map-drive", kLetter, record});
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_NE(r.err.find("凭据文件读取失败"), std::string::npos) << r.err;
    EXPECT_TRUE(test::exists(record));  // neither read nor removed
    EXPECT_TRUE(net.calls().empty());

    auto usage = test::runProcess(test::tarvokTestBuildExe(), {"--map-drive", kLetter});
    // The exit code tells the two failures apart: 2 for a wrong number of arguments, 1 for a child
    // that ran but could not get its record.
    EXPECT_EQ(usage.exitCode, 2u);
    EXPECT_NE(usage.err.find("--map-drive 需要 2 个参数：<盘符> <凭据文件>"), std::string::npos) << usage.err;
}

// ---- the child runner ----------------------------------------------------------------------

TEST(HelperChild, JoinsTheJobAndIsGoneAfterItsLimit) {
    // The child hangs in its enumeration, so it is sure to be running while the job is examined
    // and has to be ended by the limit.
    FakeNetwork net(json{{"hang", "shares"}});
    // A job of the test's own, so that the child is the one process in it and the count of 1 below
    // is exact.
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    ASSERT_TRUE(job);
    auto child = HelperChild::start({test::tarvokTestBuildExe(), {"--netenum-child", "shares", "\\\\srv"}, {},
                                     [&](HANDLE p) { AssignProcessToJobObject(job.get(), p); }});
    ASSERT_TRUE(child) << child.error().message();
    // Opened while the child runs. The handle keeps the process object after the kill, so the last
    // line can still ask whether it ended.
    UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, (*child)->pid()));
    ASSERT_TRUE(process);
    // The Windows structure declares room for a single process id; the 15 elements behind it make
    // space for the 16 announced in NumberOfAssignedProcesses.
    struct {
        JOBOBJECT_BASIC_PROCESS_ID_LIST list;
        ULONG_PTR more[15];
    } ids{};
    ids.list.NumberOfAssignedProcesses = 16;
    ASSERT_TRUE(QueryInformationJobObject(job.get(), JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr));
    ASSERT_EQ(ids.list.NumberOfProcessIdsInList, 1u);
    EXPECT_EQ(ids.list.ProcessIdList[0], (*child)->pid());
    const HelperChildEnd end = (*child)->finish(1500ms);
    EXPECT_TRUE(end.timedOut);
    // The timeout is zero, so the process must have ended by the time finish() returned, not at
    // some moment later.
    EXPECT_EQ(WaitForSingleObject(process.get(), 0), WAIT_OBJECT_0);  // killed, not left running
}

// ---- enumeration children ------------------------------------------------------------------

namespace {

NetBrowser::Options browserOptions() {
    NetBrowser::Options o;
    o.exe = test::tarvokTestBuildExe();
    o.assignJob = pluginJobAssign;
    return o;
}

// Waits (bounded) until the browser has `n` children running.
bool waitChildren(const NetBrowser& b, size_t n) {
    // 3000 rounds of 10 ms give about 30 seconds, enough for a child that is slow to start on a
    // loaded machine.
    for (int i = 0; i < 3000; ++i) {
        if (b.runningChildren() == n) return true;
        Sleep(10);
    }
    return false;
}

}  // namespace

TEST(NetEnum, SharesOfAServerFromTheChild) {
    // Of the five names given for srv, two are shares. The server itself, the empty name and the
    // bare "\\srv\" are dropped, and "alpha\" loses its backslash. The result is sorted without
    // regard to case: by character codes Zeta would come before alpha.
    FakeNetwork net(json{{"shares",
                      {{"\\\\srv", {"\\\\srv\\Zeta", "\\\\srv\\alpha\\", "\\\\SRV", "", "\\\\srv\\"}},
                       {"\\\\bad\" --netenum-child computers \"x", {"\\\\bad\" --netenum-child computers \"x\\got"}}}}});
    auto browser = NetBrowser::create(browserOptions());
    const std::vector<NetworkPlace> expected{{"alpha", "\\\\srv\\alpha"}, {"Zeta", "\\\\srv\\Zeta"}};
    // A trailing backslash or capital letters in the server's name must not change the answer.
    for (const char* server : {"\\\\srv", "\\\\srv\\", "\\\\SRV"}) {
        auto r = browser->shares(server);
        ASSERT_TRUE(r) << server << ": " << r.error().message();
        EXPECT_EQ(*r, expected) << server;
    }
    // A hostile server name reaches the child as the one argument it is.
    auto hostile = browser->shares("\\\\bad\" --netenum-child computers \"x");
    ASSERT_TRUE(hostile) << hostile.error().message();
    ASSERT_EQ(hostile->size(), 1u);
    EXPECT_EQ((*hostile)[0].name, "got");
    EXPECT_EQ(net.calls().back()["server"], "\\\\bad\" --netenum-child computers \"x");
    EXPECT_EQ(browser->runningChildren(), 0u);
}

TEST(NetEnum, TheChildsLimitEndsItWithoutRepeatingInProcess) {
    FakeNetwork net(json{{"hang", "shares"}});
    auto o = browserOptions();
    o.childLimit = 1500ms;
    std::atomic<int> inProcess{0};
    // Counts how often the enumeration is tried inside the program. It has to stay at 0: a server
    // that hung the child would hang the program itself just the same.
    o.sharesInProcess = [&](const std::string&) {
        ++inProcess;
        return std::vector<NetworkPlace>{};
    };
    auto browser = NetBrowser::create(o);
    // Calls enumerate() directly, so the error is the one of the child's own limit. The browse
    // limit in shares() has a different text, checked in a later test.
    auto r = browser->enumerate("shares", "\\\\srv");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "网络枚举子进程超时");
    EXPECT_EQ(inProcess, 0);
    EXPECT_EQ(browser->runningChildren(), 0u);
}

TEST(NetEnum, CancelEndsTheCallAndKillsTheChild) {
    FakeNetwork net(json{{"hang", "shares"}});
    auto browser = NetBrowser::create(browserOptions());
    auto call = std::async(std::launch::async, [&] { return browser->shares("\\\\srv"); });
    // Cancelling before the child is counted would not show that a running child is killed.
    ASSERT_TRUE(waitChildren(*browser, 1));
    browser->cancel();
    ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
    auto r = call.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "网络枚举已取消");
    // The call may return slightly before the child is gone, so the count is polled rather than
    // read once.
    EXPECT_TRUE(waitChildren(*browser, 0));
}

TEST(NetEnum, TheBrowseLimitGivesUpWhileTheChildRunsOn) {
    FakeNetwork net(json{{"hang", "shares"}});
    auto o = browserOptions();
    // Just the caller's patience is shortened; the child keeps its longer default limit and is
    // still running when shares() gives up after a second.
    o.browseLimit = 1000ms;
    auto browser = NetBrowser::create(o);
    auto r = browser->shares("\\\\srv");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "网络枚举超时");
    // The child runs on up to its own limit, unless cancelled (on a loaded machine it may still be
    // starting when the browse limit ends).
    EXPECT_TRUE(waitChildren(*browser, 1));
    browser->cancel();
    EXPECT_TRUE(waitChildren(*browser, 0));
}

TEST(NetEnum, InProcessOnlyWhenNoChildStarts) {
    auto o = browserOptions();
    o.exe = "Z:\\nonexistent\\Tarvok.exe";
    // Adds the server's name to its answer, so the expected "\\srv\here" also proves that the
    // argument was passed on.
    o.sharesInProcess = [](const std::string& server) { return std::vector<NetworkPlace>{{"here", server + "\\here"}}; };
    auto browser = NetBrowser::create(o);
    auto r = browser->shares("\\\\srv");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::vector<NetworkPlace>{{"here", "\\\\srv\\here"}}));
}

// ---- the Network folder's entries ----------------------------------------------------------

TEST(NetworkFolder, ShellComputersFirstThenNewLanHosts) {
    // FILESRV loses its trailing backslash, and the second entry gets its name NAS from its path.
    // "dup" points to the same computer as the first, in lower case, and is dropped, as is the
    // entry with neither name nor path.
    const std::vector<NetworkPlace> computers{
        {"FILESRV", "\\\\FILESRV\\"}, {"", "\\\\NAS"}, {"dup", "\\\\filesrv"}, {"", ""}};
    // The LAN host filesrv is left out because a shell computer already has that name, although
    // its path is an address and looks different. The other two are new and follow in their given
    // order.
    const std::vector<NetworkPlace> lan{{"filesrv", "\\\\10.0.0.10"}, {"10.0.0.11", "\\\\10.0.0.11"},
                                        {"PRINTER", "\\\\10.0.0.12"}};
    EXPECT_EQ(mergeNetworkPlaces(computers, lan),
              (std::vector<NetworkPlace>{{"FILESRV", "\\\\FILESRV"}, {"NAS", "\\\\NAS"}, {"10.0.0.11", "\\\\10.0.0.11"},
                                         {"PRINTER", "\\\\10.0.0.12"}}));
}

TEST(NetworkFolder, ChangedComputerListsAreAnnouncedOnce) {
    std::mutex mu;
    // One answer for each refresh, in this order: A, A again, nothing, then B. Each step of the
    // test uses up one of them, so an extra call to merged() or trackComputers() would shift all
    // that follow.
    std::vector<std::vector<NetworkPlace>> answers{{{"A", "\\\\A"}}, {{"A", "\\\\A"}}, {}, {{"B", "\\\\B"}}};
    size_t next = 0;
    std::atomic<int> events{0};
    auto o = browserOptions();
    o.exe = "Z:\\nonexistent\\Tarvok.exe";  // the computers come from the in-process stand-in below
    o.computersInProcess = [&] {
        // The background refresh calls this from another thread than the test's own, so the
        // position in the list is guarded.
        std::lock_guard lock(mu);
        // Past the end the last answer is repeated, so a further refresh gets B again instead of
        // an exception.
        return answers.at(std::min(next++, answers.size() - 1));
    };
    o.computersChanged = [&] { ++events; };
    o.lanHosts = [] { return std::vector<NetworkPlace>{{"LANONLY", "\\\\10.0.0.9"}, {"a", "\\\\10.0.0.8"}}; };
    auto browser = NetBrowser::create(o);

    // The first opening answers with the LAN hosts; the background refresh brings the computers.
    EXPECT_EQ(browser->merged(), (std::vector<NetworkPlace>{{"LANONLY", "\\\\10.0.0.9"}, {"a", "\\\\10.0.0.8"}}));
    ASSERT_TRUE(browser->waitRefreshIdle(30s));
    EXPECT_EQ(events, 1);
    // The shell's A now comes first, and the LAN host "a" disappears because names are compared
    // without regard to case. This call also starts the refresh that fetches the second, unchanged
    // list.
    EXPECT_EQ(browser->merged(), (std::vector<NetworkPlace>{{"A", "\\\\A"}, {"LANONLY", "\\\\10.0.0.9"}}));
    ASSERT_TRUE(browser->waitRefreshIdle(30s));
    EXPECT_EQ(events, 1);  // the same list again
    browser->trackComputers();  // an empty list keeps the cache and says nothing
    EXPECT_EQ(events, 1);
    // The empty answer before it did not replace the cached list, so the change announced here is
    // the one from A to B.
    EXPECT_EQ(browser->trackComputers(), (std::vector<NetworkPlace>{{"B", "\\\\B"}}));
    EXPECT_EQ(events, 2);
}

// ---- the network drive list ----------------------------------------------------------------

TEST(NetworkDriveList, RememberedMappingsAndOneProbePerLetter) {
    FakeNetwork net;  // clears the letters on both ends
    // Writes what Windows keeps for a mapping that is reconnected at logon: a key named after the
    // letter under HKCU\Network, with its RemotePath. An ASSERT in here leaves the lambda, not the
    // whole test.
    auto setRemote = [](const char* letter, const wchar_t* value) {
        UniqueHKey k;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, toWide(std::string("Network\\") + letter).c_str(), 0, nullptr, 0,
                                  KEY_WRITE, nullptr, k.put(), nullptr),
                  ERROR_SUCCESS);
        // The size is in bytes and includes the terminating null, as REG_SZ expects; the empty
        // string for L therefore takes 2 bytes.
        RegSetValueExW(k.get(), L"RemotePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    };
    setRemote(kLetter, L"\\\\off\\share");
    setRemote(kOther, L"");  // a remembered mapping without its remote path is not listed

    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    std::atomic<int> probesOfK{0};
    NetworkDrives::Options o;
    o.probeWithin = 300ms;
    // Plays a dead server: the probe of K blocks until the test releases it, while the other
    // letters answer at once with nothing.
    o.probe = [&](char letter) -> std::optional<Drive> {
        if (letter != 'K') return std::nullopt;
        ++probesOfK;
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return released; });
        return std::nullopt;
    };
    NetworkDrives drives(o);
    for (int i = 0; i < 2; ++i) {
        // list() gives up on the probe after 300 ms and still shows K, built from the registry
        // alone, with its remote path.
        const auto listed = drives.list();
        auto k = std::find_if(listed.begin(), listed.end(), [](const Drive& d) { return d.letter == "K"; });
        ASSERT_NE(k, listed.end());
        EXPECT_EQ(*k, (Drive{"K", "", true, "\\\\off\\share"}));
        EXPECT_TRUE(std::none_of(listed.begin(), listed.end(), [](const Drive& d) { return d.letter == "L"; }));
    }
    EXPECT_EQ(probesOfK, 1);  // the second listing waited for the hanging probe instead of starting one
    {
        std::lock_guard lock(mu);
        // Without this the probe of K would wait for ever, since its condition can become true
        // nowhere else.
        released = true;
    }
    cv.notify_all();
}

TEST(NetworkDriveList, FolderChecksAndFreeLetters) {
    // root is what uncShareRoot() has to return. It is empty both for a path that is not UNC and
    // for a server without a share, so a caller needs isUNCPath() as well to tell the two apart.
    struct Case {
        const char* text;
        bool unc;
        const char* root;
    };
    const Case cases[] = {
        {"\\\\srv\\share", true, "\\\\srv\\share"},   {" \\\\srv\\share\\a\\b ", true, "\\\\srv\\share"},
        {"\\\\srv", true, ""},                        {"\\\\srv\\", true, ""},
        {"\\\\", false, ""},                          {"\\\\?\\C:\\x", false, ""},
        {"\\\\.\\pipe\\x", false, ""},                {"\\\\srv/share", false, ""},
        {"C:\\x", false, ""},                         {"\\\\服务器\\共享", true, "\\\\服务器\\共享"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isUNCPath(c.text), c.unc) << c.text;
        EXPECT_EQ(uncShareRoot(c.text), c.root) << c.text;
    }
    const auto free = availableDriveLetters();
    ASSERT_FALSE(free.empty());
    EXPECT_EQ(free.front(), "Y");  // Z: is the host's root in a Wine prefix
    // Sorted when read backwards, so the letters are offered from the end of the alphabet down.
    EXPECT_TRUE(std::is_sorted(free.rbegin(), free.rend()));
    EXPECT_EQ(std::count(free.begin(), free.end(), "C"), 0);
    // Code 86 has a text of the program's own; code 2 has none and falls back to the message
    // Windows gives for it.
    EXPECT_EQ(mapErrText(86), "密码不正确");
    EXPECT_EQ(mapErrText(2), win32Message(2));
}
