// LAN-scan benchmark, run inside the test namespaces (bench/run_netscan.sh): one /24 with three
// SMB hosts that answer their NetBIOS name and every other address silent. Times the program's
// scan (scanLANSMBHosts: connections, then the names) against a raw loop of the same connections
// with the same limits run in parallel the same way (the system's interface list, 128 connections
// at a time, 700 ms each, then one 600 ms node-status query per host that accepted), in the same
// run, the raw loop first in the first round and the two in turns after. Prints the medians,
// their ratio and the scan's own bound (two batches of 700 ms and 600 ms per found host); it is
// no test.
//   netscan_bench.exe [ROUNDS]
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "bench/bench_clock.h"
#include "remote/netscan.h"

using namespace tarvok;

namespace {

bool rawConnect(uint32_t ip, uint16_t port, int limitMs) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    u_long nb = 1;
    ioctlsocket(s, FIONBIO, &nb);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(ip);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    if (!ok && WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set w, e;
        FD_ZERO(&w);
        FD_ZERO(&e);
        FD_SET(s, &w);
        FD_SET(s, &e);
        timeval tv{limitMs / 1000, (limitMs % 1000) * 1000};
        int err = 0, len = sizeof err;
        ok = select(0, nullptr, &w, &e, &tv) > 0 && FD_ISSET(s, &w) &&
             getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 && err == 0;
    }
    closesocket(s);
    return ok;
}

bool rawQuery(uint32_t ip, int limitMs) {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(137);
    to.sin_addr.s_addr = htonl(ip);
    const std::string request = nodeStatusRequest();
    connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
    send(s, request.data(), static_cast<int>(request.size()), 0);
    fd_set r;
    FD_ZERO(&r);
    FD_SET(s, &r);
    timeval tv{limitMs / 1000, (limitMs % 1000) * 1000};
    char buf[1024];
    const bool got = select(0, &r, nullptr, nullptr, &tv) > 0 && recv(s, buf, sizeof buf, 0) > 0;
    closesocket(s);
    return got;
}

// The system's interface list, as the scan starts with it.
void rawAdapters() {
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buf(size);
    GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER, nullptr,
                         reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
}

size_t rawLoop(const std::vector<uint32_t>& targets) {
    rawAdapters();
    std::mutex mu;
    std::vector<uint32_t> found;
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (size_t i = 0; i < std::min<size_t>(128, targets.size()); ++i)
        workers.emplace_back([&] {
            for (size_t k; (k = next.fetch_add(1)) < targets.size();)
                if (rawConnect(targets[k], 445, 700)) {
                    std::lock_guard lock(mu);
                    found.push_back(targets[k]);
                }
        });
    for (auto& w : workers) w.join();
    for (uint32_t ip : found) rawQuery(ip, 600);
    return found.size();
}


}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (envVar("TARVOK_NETNS").value_or("") != "1") {
        std::printf("netscan_bench runs only inside its namespaces: bench/run_netscan.sh\n");
        return 2;
    }
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    const int rounds = argc > 1 ? std::max(1, _wtoi(argv[1])) : 5;
    const ScanPlan plan = scanPlanOf(systemAdapters());
    if (plan.networks.size() != 1) {
        std::printf("expected the namespace's one network, saw %zu\n", plan.networks.size());
        return 1;
    }
    const auto targets = plan.targets();
    std::vector<double> ours, raw, listing;
    size_t oursFound = 0, rawFound = 0;
    // Alternately first: a run leaves the kernel's neighbour entries of the silent addresses behind,
    // which changes how fast the next run's connections to them fail.
    auto runOurs = [&] {
        const double t0 = bench::nowMs();
        oursFound = scanLANSMBHosts().size();
        ours.push_back(bench::nowMs() - t0);
    };
    auto runRaw = [&] {
        const double t0 = bench::nowMs();
        rawFound = rawLoop(targets);
        raw.push_back(bench::nowMs() - t0);
    };
    for (int i = 0; i < rounds; ++i) {
        if (i % 2 == 0) runRaw(), runOurs();
        else runOurs(), runRaw();
        const double t0 = bench::nowMs();
        rawAdapters();
        listing.push_back(bench::nowMs() - t0);
    }
    const double o = bench::median(ours), r = bench::median(raw);
    const double bound = 2 * 700.0 + 600.0 * double(oursFound);
    std::printf("LAN scan of one /24 (%zu targets), %d rounds, hosts found: scan %zu, raw %zu\n", targets.size(), rounds,
                oursFound, rawFound);
    std::printf("  scanLANSMBHosts  median %8.1f ms\n", o);
    std::printf("  raw loop         median %8.1f ms\n", r);
    std::printf("  ratio scan/raw   %8.3f   (target at most 1.2)\n", r > 0 ? o / r : 0.0);
    std::printf("  of both: the interface list, median %8.1f ms\n", bench::median(listing));
    std::printf("  the bound        %8.1f ms (2 x 700 ms + 600 ms per host): %s\n", bound, o <= bound ? "within" : "over");
    std::printf("  (the raw loop first in round 1, then in turns)\n");
    bench::Figure f;
    f.benchmark = "netscan";
    f.figure = "scan of one /24";
    f.ref = r;
    f.ours = o;
    f.ratio = r > 0 ? o / r : 0.0;
    f.target = "<= 1.20";
    f.rounds = rounds;
    bench::result(f);
    return 0;
}
