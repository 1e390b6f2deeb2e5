// The LAN scan's parts that need no network: which interfaces and addresses are scanned, the
// NetBIOS node-status request and answers, and the memory and disk copies of the host list.
// The scan itself runs only inside the test's own network namespaces (netns_test.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/text.h"
#include "remote/netscan.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace std::chrono_literals;

namespace {

// The first octet lands in the highest byte, so ip(192, 168, 1, 23) is 0xC0A80117, the same order
// parseIPv4 is checked against below. An octet above 255 would spill into its neighbour.
constexpr uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }

// The loopback and point-to-point flags keep the defaults of AdapterInfo, so a test that needs one
// sets it on the returned value.
AdapterInfo adapter(std::vector<AdapterInfo::Address> addresses, bool up = true) {
    AdapterInfo a;
    a.up = up;
    a.addresses = std::move(addresses);
    return a;
}

}  // namespace

// ---- what is scanned -----------------------------------------------------------------------

TEST(ScanPlan, InterfacesAndAddressesThatCount) {
    AdapterInfo loop = adapter({{ip(127, 0, 0, 1), 8}});
    loop.loopback = true;
    // The address and prefix are ordinary ones, so the point-to-point flag alone must keep this
    // adapter out of the plan.
    AdapterInfo ppp = adapter({{ip(10, 64, 0, 2), 24}});
    ppp.pointToPoint = true;
    struct Case {
        const char* what;
        std::vector<AdapterInfo> adapters;
        std::vector<uint32_t> networks;
        std::vector<uint32_t> own;
    };
    const Case cases[] = {
        {"a /16 prefix scans only the address's /24",
         {adapter({{ip(192, 168, 1, 23), 16}})}, {ip(192, 168, 1, 0)}, {ip(192, 168, 1, 23)}},
        {"two adapters in two /24 networks",
         {adapter({{ip(192, 168, 1, 23), 24}}), adapter({{ip(10, 0, 5, 9), 24}})},
         {ip(192, 168, 1, 0), ip(10, 0, 5, 0)}, {ip(192, 168, 1, 23), ip(10, 0, 5, 9)}},
        {"two addresses of one /24 scan it once", {adapter({{ip(10, 0, 5, 9), 24}, {ip(10, 0, 5, 10), 24}})},
         {ip(10, 0, 5, 0)}, {ip(10, 0, 5, 9), ip(10, 0, 5, 10)}},
        {"loopback, link-local and an address-less (IPv6-only) adapter",
         {loop, adapter({{ip(169, 254, 7, 7), 16}}), adapter({})}, {}, {}},
        {"an interface that is down", {adapter({{ip(10, 1, 1, 5), 24}}, false)}, {}, {}},
        {"a point-to-point link", {ppp}, {}, {}},
        {"a /32 host route and a zero prefix have no network",
         {adapter({{ip(10, 2, 2, 2), 32}, {ip(10, 3, 3, 3), 0}})}, {}, {}},
    };
    for (const auto& c : cases) {
        const ScanPlan plan = scanPlanOf(c.adapters);
        EXPECT_EQ(plan.networks, c.networks) << c.what;
        EXPECT_EQ(plan.own, c.own) << c.what;
    }
}

TEST(ScanPlan, TargetsLeaveOutTheMachinesOwnAddresses) {
    const ScanPlan plan = scanPlanOf({adapter({{ip(192, 168, 1, 23), 16}})});
    const auto targets = plan.targets();
    // Of the 256 addresses in the /24, .0 and .255 are left out, which leaves 254, and the
    // machine's own .23 makes it 253.
    ASSERT_EQ(targets.size(), 253u);
    EXPECT_EQ(targets.front(), ip(192, 168, 1, 1));
    EXPECT_EQ(targets.back(), ip(192, 168, 1, 254));
    EXPECT_EQ(std::count(targets.begin(), targets.end(), ip(192, 168, 1, 23)), 0);
    EXPECT_EQ(ipv4Text(targets.front()), "192.168.1.1");
    EXPECT_EQ(parseIPv4("192.168.1.1"), ip(192, 168, 1, 1));
    for (const char* bad : {"", "1.2.3", "1.2.3.256", "a.b.c.d", "1.2.3.4 "}) EXPECT_FALSE(parseIPv4(bad)) << bad;
}

// ---- NetBIOS node status -------------------------------------------------------------------

TEST(NodeStatus, RequestBytes) {
    const std::string r = nodeStatusRequest();
    ASSERT_EQ(r.size(), 50u);
    // The explicit length is needed because the literal holds zero bytes: without it the string
    // would end after the first two bytes.
    const std::string head("\x12\x34\x00\x10\x00\x01\x00\x00\x00\x00\x00\x00\x20", 13);
    EXPECT_EQ(r.substr(0, 13), head);
    EXPECT_EQ(r.substr(13, 32), "CKAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    // The 12-byte header, the length byte and 32 name characters end at offset 45. The last five
    // bytes are the zero that closes the name, then type 0x21 and class 1, 16 bits each.
    EXPECT_EQ(r.substr(45), std::string("\x00\x00\x21\x00\x01", 5));
}

namespace {

// Builds one 18-byte entry: the name padded with spaces (or cut) to 15 bytes, the suffix, then the
// flags with the high byte first. The top flag bit marks a group name, so 0x8400 is a group and
// 0x0400 a unique name.
std::string nameEntry(std::string name, unsigned char suffix, unsigned flags) {
    name.resize(15, ' ');
    name.push_back(static_cast<char>(suffix));
    name.push_back(static_cast<char>(flags >> 8));
    name.push_back(static_cast<char>(flags & 0xFF));
    return name;
}

// A node-status answer as a responder sends it: header, the question's name, the record's fixed
// part, the name count and entries, then the statistics.
std::string answer(const std::vector<std::string>& entries, unsigned id = 0x1234, unsigned flags = 0x8400) {
    std::string d;
    auto put16 = [&](unsigned v) {
        d.push_back(static_cast<char>(v >> 8));
        d.push_back(static_cast<char>(v & 0xFF));
    };
    // Six 16-bit fields make the 12-byte header: id, flags, no questions, one answer and two empty
    // counts.
    put16(id);
    put16(flags);
    put16(0);
    put16(1);
    put16(0);
    put16(0);
    // The name is cut out of the request after its 12-byte header: the length byte, 32 characters
    // and the closing zero, 34 bytes together.
    d += nodeStatusRequest().substr(12, 34);
    put16(0x21);
    put16(1);
    d += std::string(4, '\0');
    // The record length covers the count byte, 18 bytes for each entry and 46 of statistics, so
    // three entries give 101.
    put16(static_cast<unsigned>(1 + entries.size() * 18 + 46));
    // The count stands at offset 56 (12 + 34 + 2 + 2 + 4 + 2) and the first entry at 57. The
    // truncation cases below cut at 57 plus some bytes, so a change to this layout must be carried
    // over to them.
    d.push_back(static_cast<char>(entries.size()));
    for (const auto& e : entries) d += e;
    d += std::string(46, '\0');
    return d;
}

}  // namespace

TEST(NodeStatus, AnswersTable) {
    const std::string group = nameEntry("WORKGROUP", 0x00, 0x8400);
    const std::string server = nameEntry("FILESRV", 0x20, 0x0400);
    const std::string workstation = nameEntry("FILESRV", 0x00, 0x0400);
    // The file-server and workstation entries carry the same name, so this answer alone does not
    // show which one was used. The case with just the group and file-server entries, which must
    // give an empty name, settles that.
    const std::string good = answer({group, server, workstation});
    struct Case {
        const char* what;
        std::string datagram;
        const char* name;
    };
    // Every rejected datagram yields an empty name. The control-byte case shows that the first
    // unique workstation entry decides: a bad one ends the search, while blank and browse-master
    // names are skipped. In the case with the unfinished name, the length byte 0x3f promises 63
    // characters and three follow; "abc" is appended separately because the hex escape would
    // otherwise swallow those letters.
    const Case cases[] = {
        {"good: group and file-server entries passed over", good, "FILESRV"},
        {"wrong transaction id", answer({workstation}, 0x4321), ""},
        {"not a response (a query's flags)", answer({workstation}, 0x1234, 0x0010), ""},
        {"truncated inside the first entry", good.substr(0, 57 + 10), ""},
        {"truncated before the name count", good.substr(0, 50), ""},
        {"shorter than 18 bytes", good.substr(0, 17), ""},
        {"garbage with the right header", std::string("\x12\x34\x84\x00", 4) + std::string(40, '\xff'), ""},
        {"garbage", std::string("not a node status answer at all"), ""},
        {"a name that ends before its zero byte", std::string("\x12\x34\x84\x00\0\0\0\1\0\0\0\0\x3f", 13) + "abc", ""},
        {"first unique workstation entry with a control byte, a good one later",
         answer({nameEntry("BAD\x07NAME", 0x00, 0x0400), workstation}), ""},
        {"only group names and other suffixes", answer({group, server}), ""},
        {"a blank name and the browse master's name are passed over",
         answer({nameEntry("", 0x00, 0x0400), nameEntry("__MSBROWSE__", 0x00, 0x0400), workstation}), "FILESRV"},
        {"a count beyond the entries present", answer({group}).substr(0, 57 + 18), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(parseNodeStatusName(c.datagram), c.name) << c.what;
    EXPECT_TRUE(isNodeStatusAnswer(good));
    EXPECT_FALSE(isNodeStatusAnswer(answer({}, 0x4321)));
}

// ---- the memory and disk copies ------------------------------------------------------------

namespace {

// A scan that the test releases, counting its runs; and clocks the test moves.
struct ScanStub {
    // Guards the fields while a scan runs, which may be on another thread. The tests touch result
    // and runs without it, so they must do so before a scan starts or after waitRescanIdle;
    // reading result during a rescan is harmless as long as nobody writes it.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<NetworkPlace> result{{"FILESRV", "\\\\10.0.0.10"}};
    int runs = 0;
    bool hold = false;

    std::vector<NetworkPlace> operator()() {
        std::unique_lock lock(mu);
        ++runs;
        // The run is counted before this wait, so a held scan is already in runs. Waiting gives up
        // the mutex, which lets release() take it.
        cv.wait(lock, [&] { return !hold; });
        return result;
    }
    // The hold lasts until release(), so every scan started meanwhile waits. Use it only when a
    // memory or disk copy can answer: a blocking scan on the test's own thread would never return.
    void holdNext() {
        std::lock_guard lock(mu);
        hold = true;
    }
    void release() {
        std::lock_guard lock(mu);
        hold = false;
        cv.notify_all();
    }
};

// The clock callbacks point into the fixture, so it must be declared before the cache and outlive
// it. The stub is shared instead, and the scan callback holds its own reference.
struct CacheFixture {
    test::ScratchDir dir{"lanhosts"};
    std::shared_ptr<ScanStub> scan = std::make_shared<ScanStub>();
    // This clock dates the disk copy, while the steady offset below ages the memory copy, so a
    // test can move one without the other. Both are atomic because a rescan may read them while
    // the test runs on.
    std::atomic<int64_t> unixNow{1'700'000'000};
    std::atomic<int64_t> steadyOffsetSeconds{0};

    std::string file() const { return dir.file("netcache\\lanhosts.json"); }
    std::unique_ptr<LanHostCache> make() {
        LanHostCache::Options o;
        o.scan = [s = scan] { return (*s)(); };
        o.diskFile = file();
        o.unixNow = [this] { return unixNow.load(); };
        o.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(steadyOffsetSeconds.load())); };
        return std::make_unique<LanHostCache>(std::move(o));
    }
    // The hosts text is pasted in unchecked, so a case can store entries of the wrong shape. A
    // failed ASSERT here leaves this helper, not the calling test.
    void writeDisk(int64_t ts, const std::string& hostsJson) {
        ASSERT_TRUE(writeFileAtomic(file(), "{\"ts\":" + std::to_string(ts) + ",\"hosts\":" + hostsJson + "}"));
    }
};

const std::vector<NetworkPlace> kDiskHosts{{"OLDSRV", "\\\\10.0.0.7"}};
// The same list as kDiskHosts. The backslashes are escaped twice: eight here are four in the JSON
// text and two in the parsed path.
const char kDiskJson[] = "[{\"name\":\"OLDSRV\",\"path\":\"\\\\\\\\10.0.0.7\"}]";

}  // namespace

TEST(LanHostCache, FirstCallScansAndSavesCompactly) {
    CacheFixture f;
    auto cache = f.make();
    EXPECT_EQ(cache->hosts(), f.scan->result);
    EXPECT_EQ(f.scan->runs, 1);
    EXPECT_FALSE(cache->rescanRunning());  // the blocking scan starts no second one
    const auto doc = nlohmann::json::parse(test::readText(f.file()));
    EXPECT_EQ(doc["ts"], f.unixNow.load());
    EXPECT_EQ(doc["hosts"], nlohmann::json::parse("[{\"name\":\"FILESRV\",\"path\":\"\\\\\\\\10.0.0.10\"}]"));
    EXPECT_EQ(test::readText(f.file()).find('\n'), std::string::npos);
    EXPECT_EQ(test::namesIn(f.dir.file("netcache")), std::vector<std::string>{"lanhosts.json"});  // no temporary left
}

TEST(LanHostCache, MemoryCopyAnswersAndStartsOneRescan) {
    CacheFixture f;
    auto cache = f.make();
    cache->hosts();
    // The hold must be set before the next call; otherwise the rescan could finish before
    // rescanRunning() is checked.
    f.scan->holdNext();
    f.steadyOffsetSeconds = 89;
    f.scan->result = {{"NEWSRV", "\\\\10.0.0.11"}};
    EXPECT_EQ(cache->hosts(), (std::vector<NetworkPlace>{{"FILESRV", "\\\\10.0.0.10"}}));  // at once, from memory
    EXPECT_TRUE(cache->rescanRunning());
    cache->hosts();  // a call during the running rescan starts none
    f.scan->release();
    ASSERT_TRUE(cache->waitRescanIdle(30s));
    // One blocking scan and one rescan; the call made during the rescan added nothing.
    EXPECT_EQ(f.scan->runs, 2);
    EXPECT_EQ(cache->hosts(), f.scan->result);  // the rescan's list (and yet another rescan)
    // The call above started another rescan. It must end before the file is read and deleted, or
    // it could write the file again after the deletion.
    ASSERT_TRUE(cache->waitRescanIdle(30s));
    EXPECT_EQ(nlohmann::json::parse(test::readText(f.file()))["hosts"][0]["name"], "NEWSRV");

    // Older than 90 s and no disk copy: a blocking scan again.
    DeleteFileW(toWide(f.file()).c_str());
    // The last rescan stored its list at second 89, so at 180 the memory copy is 91 seconds old,
    // just past the limit.
    f.steadyOffsetSeconds = 89 + 91;
    const int before = f.scan->runs;
    cache->hosts();
    EXPECT_EQ(f.scan->runs, before + 1);
    EXPECT_FALSE(cache->rescanRunning());
}

TEST(LanHostCache, DiskCopyWithinSixHoursAnswersAtOnce) {
    CacheFixture f;
    // Exactly 21600 seconds old still counts; the table of invalid copies below has the first
    // rejected age, 21601.
    f.writeDisk(f.unixNow - 6 * 3600, kDiskJson);
    auto cache = f.make();
    // With the scan held, the answer can come from nowhere but the disk copy.
    f.scan->holdNext();
    EXPECT_EQ(cache->hosts(), kDiskHosts);
    EXPECT_TRUE(cache->rescanRunning());
    f.scan->release();
    ASSERT_TRUE(cache->waitRescanIdle(30s));
    EXPECT_EQ(f.scan->runs, 1);
}

TEST(LanHostCache, InvalidDiskCopiesCountAsAbsent) {
    // Each row spoils one thing. A negative age puts the timestamp ahead of the clock, and the
    // last row has a list that is not empty but holds no usable record.
    const struct {
        const char* what;
        int64_t age;
        std::string hosts;
    } cases[] = {
        {"older than 6 h", 6 * 3600 + 1, kDiskJson},
        {"dated in the future", -60, kDiskJson},
        {"without hosts", 0, "[]"},
        {"hosts that are not records", 0, "[1, \"x\"]"},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, because the blocking scan may replace the bad file and adds
        // to the run count.
        CacheFixture f;
        f.writeDisk(f.unixNow - c.age, c.hosts);
        auto cache = f.make();
        EXPECT_FALSE(cache->loadDisk()) << c.what;
        EXPECT_EQ(cache->hosts(), f.scan->result) << c.what;  // a blocking scan instead
        EXPECT_EQ(f.scan->runs, 1) << c.what;
    }
    CacheFixture f;
    ASSERT_TRUE(writeFileAtomic(f.file(), "{not json"));
    EXPECT_FALSE(f.make()->loadDisk());
}

TEST(LanHostCache, AnEmptyScanChangesNothing) {
    CacheFixture f;
    f.writeDisk(f.unixNow - 60, kDiskJson);
    const std::string before = test::readText(f.file());
    f.scan->result = {};
    auto cache = f.make();
    EXPECT_EQ(cache->hosts(), kDiskHosts);
    ASSERT_TRUE(cache->waitRescanIdle(30s));
    EXPECT_EQ(f.scan->runs, 1);
    EXPECT_EQ(cache->hosts(), kDiskHosts);  // the memory list stays
    ASSERT_TRUE(cache->waitRescanIdle(30s));
    // The whole text is compared, timestamp included: saving the old hosts again under the current
    // time would change ts from 1699999940 to 1700000000 and fail here.
    EXPECT_EQ(test::readText(f.file()), before);

    // Nothing stored and nothing found: the empty answer, nothing written.
    CacheFixture g;
    g.scan->result = {};
    // The temporary cache is gone at the end of this statement, so the file check below comes
    // after its destruction.
    EXPECT_TRUE(g.make()->hosts().empty());
    EXPECT_FALSE(test::exists(g.file()));
}
