// The LAN scan: the SMB hosts of the machine's own IPv4 networks. Every address of the /24 network
// of each of the machine's addresses is tried with a TCP connection to port 445 (at most 128 at a
// time, 700 ms each), and each host that accepts is named by a NetBIOS node-status query on UDP
// port 137 (600 ms). The result is kept in memory for 90 s and in "lanhosts.json" for 6 h, so the
// Network folder answers at once from a recent copy while a new scan runs in the background.
//
// Only interfaces that are up, not point-to-point (PPP, tunnels) and whose address has a real
// prefix (1 to 31 bits) are scanned; loopback and link-local addresses never are.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/network_place.h"

namespace tarvok {

// IPv4 addresses are 32-bit numbers in host order (192.0.2.7 is 0xC0000207).
std::string ipv4Text(uint32_t address);
std::optional<uint32_t> parseIPv4(std::string_view text);

// What the scan needs to know of one network interface.
struct AdapterInfo {
    bool up = false;
    bool pointToPoint = false;
    bool loopback = false;
    struct Address {
        uint32_t ipv4 = 0;
        int prefix = 0;
    };
    std::vector<Address> addresses;  // IPv4 ones (IPv6-mapped IPv4 included), with their prefix length
};
// The interfaces the system lists; empty when they cannot be listed.
std::vector<AdapterInfo> systemAdapters();

// The networks to scan (address & 255.255.255.0, each once) and the machine's own addresses.
struct ScanPlan {
    std::vector<uint32_t> networks;
    std::vector<uint32_t> own;
    // Every address .1 to .254 of each network in turn, the machine's own left out.
    std::vector<uint32_t> targets() const;
};
ScanPlan scanPlanOf(const std::vector<AdapterInfo>& adapters);

// The 50-byte node-status request (transaction id 0x1234, name "*").
std::string nodeStatusRequest();
// Whether a datagram answers our request: its transaction id and the response bit.
bool isNodeStatusAnswer(std::string_view datagram);
// The workstation name of a node-status answer, or empty: the answer must carry the request's
// transaction id and the response bit; its first unique workstation entry names the host, unless
// a byte of that name lies outside 0x20 to 0x7E.
std::string parseNodeStatusName(std::string_view datagram);

struct ScanOptions {
    uint16_t smbPort = 445;
    uint16_t nbnsPort = 137;
    std::chrono::milliseconds connectLimit{700};
    std::chrono::milliseconds nameLimit{600};
    int inFlight = 128;
    std::function<std::vector<AdapterInfo>()> adapters;  // empty: systemAdapters
};

// Whether a TCP connection to the address and port is accepted within the limit (closed at once).
bool tcpAccepts(uint32_t address, uint16_t port, std::chrono::milliseconds limit);
// The NetBIOS workstation name of a host, or empty (no answer in time, or none usable).
std::string nbnsName(const std::string& address, const ScanOptions& options = {});
// One full scan, sorted by lower-cased name; never an error (the worst answer is empty).
std::vector<NetworkPlace> scanLANSMBHosts(const ScanOptions& options = {});

// "lanhosts.json" in the "netcache" folder of the "Tarvok" folder of the user configuration
// folder, or empty when the system names none.
std::string lanHostsDiskPath();

// The memory and disk copies of the last scan, and the background rescans.
class LanHostCache {
public:
    struct Options {
        std::function<std::vector<NetworkPlace>()> scan;  // empty: scanLANSMBHosts
        std::string diskFile;                             // empty: no disk copy
        std::function<int64_t()> unixNow;                 // empty: the system clock
        std::function<std::chrono::steady_clock::time_point()> now;  // empty: the steady clock
        std::chrono::seconds memoryFor{90};
        std::chrono::seconds diskFor{6 * 3600};
    };
    explicit LanHostCache(Options options);
    ~LanHostCache();

    // From memory (under 90 s old) or disk (under 6 h old), each of which starts one background
    // rescan unless one runs, or from a new scan waited for.
    std::vector<NetworkPlace> hosts();
    bool rescanRunning() const;
    // Waits until no background rescan runs, at most `limit`; true when none does.
    bool waitRescanIdle(std::chrono::milliseconds limit) const;

    // The hosts of a valid disk copy: at least one host, written at most 6 h ago and not in the future.
    std::optional<std::vector<NetworkPlace>> loadDisk() const;
    void saveDisk(const std::vector<NetworkPlace>& hosts) const;

    struct State;

private:
    std::shared_ptr<State> state_;  // shared with the background rescans
};

}  // namespace tarvok
