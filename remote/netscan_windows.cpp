// The platform side of the LAN scan: the interface list, TCP probes and NetBIOS queries.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>
#include <mutex>

#include "base/index_pool.h"
#include "base/text.h"
#include "remote/netscan.h"
#include "shell/regread_windows.h"

namespace tarvok {

namespace {

using Clock = std::chrono::steady_clock;

// Winsock for the span of one use. The system counts its starts: nested and parallel uses share
// one set-up, and the end of the last one takes it down.
class WinsockUse {
public:
    WinsockUse() {
        WSADATA wsa;
        // Remembers whether the start succeeded, because only a successful WSAStartup may be
        // paired with WSACleanup.
        started_ = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
    }
    ~WinsockUse() {
        if (started_) WSACleanup();
    }
    WinsockUse(const WinsockUse&) = delete;
    WinsockUse& operator=(const WinsockUse&) = delete;

private:
    bool started_ = false;
};

// Owns one IPv4 socket and closes it on every return path. Users declare it after their
// WinsockUse, so the socket is closed before Winsock is given up.
class Socket {
public:
    explicit Socket(int type, int protocol) : s_(socket(AF_INET, type, protocol)) {}
    ~Socket() {
        if (s_ != INVALID_SOCKET) closesocket(s_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SOCKET get() const { return s_; }
    explicit operator bool() const { return s_ != INVALID_SOCKET; }

private:
    SOCKET s_;
};

// Takes address and port in host order, as the rest of the scan keeps them, and swaps both to
// network order here.
sockaddr_in endpoint(uint32_t address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    return sa;
}

timeval timevalOf(std::chrono::milliseconds left) {
    // A negative time becomes zero, since select rejects a negative timeout. 1500 ms splits into 1
    // s and 500000 µs.
    const auto ms = std::max<int64_t>(left.count(), 0);
    return timeval{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
}

// Negative once the deadline has passed. Less than a millisecond rounds to zero, which the receive
// loop treats as expired.
std::chrono::milliseconds leftUntil(Clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
}

bool isPointToPoint(DWORD ifType) {
    return ifType == IF_TYPE_PPP || ifType == IF_TYPE_TUNNEL || ifType == IF_TYPE_SLIP;
}

}  // namespace

std::optional<uint32_t> parseIPv4(std::string_view text) {
    in_addr a{};
    // inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
    // It takes only the four-part dotted form.
    if (text.empty() || inet_pton(AF_INET, std::string(text).c_str(), &a) != 1) return std::nullopt;
    return ntohl(a.s_addr);
}

std::vector<AdapterInfo> systemAdapters() {
    const WinsockUse winsock;
    std::vector<AdapterInfo> out;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buf;
    ULONG r = ERROR_BUFFER_OVERFLOW;
    // When the buffer is too small the call writes the needed size to `size`, and the next turn
    // allocates that much. The list can grow between two calls, so one retry might not do; the
    // limit of four keeps the loop finite.
    for (int attempt = 0; attempt < 4 && r == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buf.resize(size);
        r = GetAdaptersAddresses(AF_UNSPEC,
                                 GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                 nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    }
    if (r != NO_ERROR) return out;
    // The list nodes and the addresses they point to lie inside `buf`, so whatever is kept is
    // copied into AdapterInfo.
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
        AdapterInfo info;
        info.up = a->OperStatus == IfOperStatusUp;
        info.pointToPoint = isPointToPoint(a->IfType);
        info.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            const sockaddr* sa = u->Address.lpSockaddr;
            if (!sa) continue;
            if (sa->sa_family == AF_INET) {
                const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
                info.addresses.push_back({ntohl(in->sin_addr.s_addr), static_cast<int>(u->OnLinkPrefixLength)});
            } else if (sa->sa_family == AF_INET6) {
                const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
                if (!IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) continue;
                const unsigned char* b = in6->sin6_addr.s6_addr;
                // The last four of the 16 bytes hold the IPv4 address, highest byte first.
                const uint32_t ip = (uint32_t(b[12]) << 24) | (uint32_t(b[13]) << 16) | (uint32_t(b[14]) << 8) | b[15];
                // A mapped prefix of 120 gives 24. One below 96 turns negative, and scanPlanOf
                // then drops the address.
                const int prefix = static_cast<int>(u->OnLinkPrefixLength) - 96;  // the mapped form counts 96 bits more
                info.addresses.push_back({ip, prefix});
            }
        }
        out.push_back(std::move(info));
    }
    return out;
}

bool tcpAccepts(uint32_t address, uint16_t port, std::chrono::milliseconds limit) {
    const WinsockUse winsock;
    Socket s(SOCK_STREAM, IPPROTO_TCP);
    if (!s) return false;
    // With a non-blocking socket connect returns at once and select below enforces the limit; a
    // blocking connect would wait for the system's own, much longer timeout.
    u_long nonBlocking = 1;
    ioctlsocket(s.get(), FIONBIO, &nonBlocking);
    const sockaddr_in to = endpoint(address, port);
    if (connect(s.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
    if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
    // Winsock reports a finished connection in the write set and a failed one in the exception
    // set. Watching both lets a refusal end the wait early instead of using up the limit.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s.get(), &writable);
    FD_SET(s.get(), &failed);
    timeval tv = timevalOf(limit);
    // Winsock ignores the first argument. A result of 0 is the timeout and a negative one an
    // error; both count as not accepted.
    if (select(0, nullptr, &writable, &failed, &tv) <= 0 || !FD_ISSET(s.get(), &writable)) return false;
    int err = 0;
    int len = sizeof err;
    getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
    return err == 0;
}

std::string nbnsName(const std::string& address, const ScanOptions& options) {
    const WinsockUse winsock;
    const auto ip = parseIPv4(address);
    if (!ip) return {};
    const auto deadline = Clock::now() + options.nameLimit;  // sending and receiving share it
    Socket s(SOCK_DGRAM, IPPROTO_UDP);
    if (!s) return {};
    // Connected: only datagrams from the host's own port come in.
    const sockaddr_in to = endpoint(*ip, options.nbnsPort);
    if (connect(s.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return {};
    const std::string request = nodeStatusRequest();
    // A datagram is sent whole or not at all, so another count means failure. The empty name makes
    // the scan show the address instead.
    if (send(s.get(), request.data(), static_cast<int>(request.size()), 0) != static_cast<int>(request.size())) return {};
    char buf[1024];
    for (;;) {
        // Worked out anew on each turn, so that unrelated datagrams cannot stretch the wait beyond
        // the name limit.
        const auto left = leftUntil(deadline);
        if (left.count() <= 0) return {};
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s.get(), &readable);
        timeval tv = timevalOf(left);
        if (select(0, &readable, nullptr, nullptr, &tv) <= 0) return {};
        // Zero is an empty datagram here, not a closed connection; it is too short to be an
        // answer, and the loop waits on.
        const int n = recv(s.get(), buf, sizeof buf, 0);
        if (n < 0) return {};  // the host refused the port (or the answer did not fit)
        const std::string_view datagram(buf, static_cast<size_t>(n));
        if (!isNodeStatusAnswer(datagram)) continue;  // not the answer to our question: wait on for it
        // The first matching answer is final, even when it holds no usable name.
        return parseNodeStatusName(datagram);
    }
}

std::vector<NetworkPlace> scanLANSMBHosts(const ScanOptions& options) {
    const WinsockUse winsock;  // one set-up for all the probes of the scan
    const auto adapters = options.adapters ? options.adapters() : systemAdapters();
    const std::vector<uint32_t> targets = scanPlanOf(adapters).targets();
    if (targets.empty()) return {};

    // Each thread holds one of the places and takes the next target until none is left.
    std::mutex resultsMu;
    std::vector<uint32_t> accepted;  // in the order the connections succeeded
    // At least one place: a negative inFlight would turn into a huge unsigned number.
    const unsigned places = unsigned(std::max(options.inFlight, 1));
    // With the default options one /24 of silent addresses takes two rounds of 128 places, about
    // 1.4 s. Failed probes return true like successful ones.
    forEachIndexOnThreads(targets.size(), places, [&](size_t i) {
        if (!tcpAccepts(targets[i], options.smbPort, options.connectLimit)) return true;
        // Held only to add the address, so the probes themselves run side by side.
        std::lock_guard lock(resultsMu);
        accepted.push_back(targets[i]);
        return true;
    });

    std::vector<NetworkPlace> hosts;
    // The names are asked one after another, and only of hosts that accepted: ten hosts that never
    // answer add about 6 s at the default limit.
    for (uint32_t ip : accepted) {
        const std::string text = ipv4Text(ip);
        std::string name = nbnsName(text, options);
        hosts.push_back({name.empty() ? text : name, "\\\\" + text});
    }
    std::stable_sort(hosts.begin(), hosts.end(),
                     [](const NetworkPlace& a, const NetworkPlace& b) { return lowerText(a.name) < lowerText(b.name); });
    return hosts;
}

}  // namespace tarvok
