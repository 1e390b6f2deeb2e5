// The LAN scan for real, inside network namespaces that tests/netns/netns_run.sh makes: this
// program's namespace holds only its loopback and one veth end (10.213.7.1/24), and the hosts of
// tests/netns/hosts.json answer across it (TCP 445 listeners and NetBIOS responders, some silent,
// one answering garbage). Run anywhere else, every test skips: a scan never sees a real interface.
#include <gtest/gtest.h>

#include "base/child_job_windows.h"
#include "base/paths.h"
#include "remote/netenum_isolated_windows.h"
#include "remote/netscan.h"
#include "tests/support/test_support.h"

using namespace tarvok;

namespace {

bool insideTestNamespaces() { return envVar("TARVOK_NETNS").value_or("") == "1"; }

#define REQUIRE_NAMESPACES()                                                                        \
    do {                                                                                            \
        if (!insideTestNamespaces())                                                                \
            GTEST_SKIP() << "runs only inside its own network namespaces (tests/netns/netns_run.sh)"; \
        ASSERT_TRUE(onlyTheTestInterfaces());                                                       \
    } while (0)

// The interfaces the program sees must be the namespace's own before anything is sent.
::testing::AssertionResult onlyTheTestInterfaces() {
    const ScanPlan plan = scanPlanOf(systemAdapters());
    const auto self = parseIPv4(envVar("TARVOK_NETNS_SELF").value_or(""));
    if (!self) return ::testing::AssertionFailure() << "TARVOK_NETNS_SELF is not an address";
    if (plan.own != std::vector<uint32_t>{*self} || plan.networks != std::vector<uint32_t>{*self & 0xFFFFFF00u})
        return ::testing::AssertionFailure() << "the program sees interfaces other than its namespace's veth";
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(LanScanInNamespace, FindsTheSmbHostsAndNamesThem) {
    REQUIRE_NAMESPACES();
    // .10 answers with its name, .11 is silent on 137, .12 answers garbage; .20 has no SMB.
    const std::vector<NetworkPlace> expected{{"10.213.7.11", "\\\\10.213.7.11"},
                                             {"10.213.7.12", "\\\\10.213.7.12"},
                                             {"FILESRV", "\\\\10.213.7.10"}};
    EXPECT_EQ(scanLANSMBHosts(), expected);
}

TEST(LanScanInNamespace, NodeStatusAnswersTable) {
    REQUIRE_NAMESPACES();
    struct Case {
        const char* address;
        const char* what;
        const char* name;
    };
    const Case cases[] = {
        {"10.213.7.10", "good, after a group and a file-server entry", "FILESRV"},
        {"10.213.7.35", "a stray answer with another id first, then the good one", "LATEBIRD"},
        {"10.213.7.30", "wrong transaction id", ""},
        {"10.213.7.31", "not a response", ""},
        {"10.213.7.32", "truncated", ""},
        {"10.213.7.33", "garbage", ""},
        {"10.213.7.34", "silent", ""},
        {"10.213.7.36", "a control byte in the first workstation name", ""},
        {"10.213.7.99", "nobody at the address", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(nbnsName(c.address), c.name) << c.address << ": " << c.what;
}

TEST(LanScanInNamespace, ConnectionsAcceptedOnlyWhereSomeoneListens) {
    REQUIRE_NAMESPACES();
    const auto host = *parseIPv4("10.213.7.10");
    EXPECT_TRUE(tcpAccepts(host, 445, std::chrono::milliseconds(700)));
    EXPECT_FALSE(tcpAccepts(host, 446, std::chrono::milliseconds(700)));                  // refused
    EXPECT_FALSE(tcpAccepts(*parseIPv4("10.213.7.99"), 445, std::chrono::milliseconds(700)));  // nobody there
}

// The shell's own Network folder, through the enumeration child: it may browse the network, so it
// is opened only here. Wine's has no items: an empty list, not an error.
TEST(NetworkFolderInNamespace, TheShellsNetworkFolderThroughTheChild) {
    REQUIRE_NAMESPACES();
    NetBrowser::Options o;
    o.exe = test::tarvokExe();
    o.assignJob = pluginJobAssign;
    auto browser = NetBrowser::create(o);
    auto r = browser->computers();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->empty());
    auto child = test::runTarvok({"--netenum-child", "computers"});
    EXPECT_EQ(child.exitCode, 0u);
    EXPECT_EQ(child.out, "[]\n");
}
