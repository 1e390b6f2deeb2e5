/*
 * Works out which addresses a LAN scan probes, writes and reads the NetBIOS node-status datagrams,
 * and caches the hosts a scan found. An interface list becomes a plan, the plan becomes target
 * addresses, and the resulting hosts go into a memory copy and a JSON file. LanHostCache::hosts()
 * tries memory, then disk, then a scan that the caller waits for; the first two also start a
 * background rescan. The caller and the rescan share one State, whose mutex guards the memory copy
 * and the rescan flag.
 */
#include "remote/netscan.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/document_file.h"
#include "base/own_thread.h"
#include "base/paths.h"

namespace tarvok {

std::string ipv4Text(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
           "." + std::to_string(a & 0xFF);
}

// ---- what to scan --------------------------------------------------------------------------

ScanPlan scanPlanOf(const std::vector<AdapterInfo>& adapters) {
    ScanPlan plan;
    for (const auto& a : adapters) {
        if (!a.up || a.pointToPoint || a.loopback) continue;
        for (const auto& addr : a.addresses) {
            const uint32_t ip = addr.ipv4;
            if ((ip >> 24) == 127 || (ip >> 16) == 0xA9FE || ip == 0) continue;  // loopback, link-local (169.254/16)
            if (addr.prefix < 1 || addr.prefix > 31) continue;                  // no network around it
            if (std::find(plan.own.begin(), plan.own.end(), ip) == plan.own.end()) plan.own.push_back(ip);
            // The scan always covers the address's /24, whatever prefix the interface has.
            const uint32_t net = ip & 0xFFFFFF00u;
            if (std::find(plan.networks.begin(), plan.networks.end(), net) == plan.networks.end())
                plan.networks.push_back(net);
        }
    }
    return plan;
}

std::vector<uint32_t> ScanPlan::targets() const {
    std::vector<uint32_t> out;
    // The low byte of a network is zero, so the OR below sets the host number. Hosts 0 and 255 are
    // left out as the network and broadcast addresses of a /24; one network gives at most 254
    // targets.
    for (uint32_t net : networks)
        for (uint32_t last = 1; last <= 254; ++last) {
            const uint32_t ip = net | last;
            if (std::find(own.begin(), own.end(), ip) == own.end()) out.push_back(ip);
        }
    return out;
}

// ---- NetBIOS node status -------------------------------------------------------------------

namespace {
constexpr uint16_t kTransactionId = 0x1234;

// The cast keeps bytes from 0x80 up positive where char is signed. Neither reader checks bounds,
// so callers must do it first.
unsigned byteAt(std::string_view d, size_t i) { return static_cast<unsigned char>(d[i]); }
unsigned be16(std::string_view d, size_t i) { return (byteAt(d, i) << 8) | byteAt(d, i + 1); }
}  // namespace

std::string nodeStatusRequest() {
    std::string r;
    auto put16 = [&](unsigned v) {
        r.push_back(static_cast<char>(v >> 8));
        r.push_back(static_cast<char>(v & 0xFF));
    };
    put16(kTransactionId);
    put16(0x0010);  // a query, broadcast flag set
    put16(1);       // one question
    // The counts of answer, authority and additional records, which end the 12-byte header.
    put16(0);
    put16(0);
    put16(0);
    // The length of the name label: 32 letters, two for each of the 16 name bytes. Each half byte
    // is added to 'A', so "*" (0x2A) becomes "CK" and a zero byte "AA".
    r.push_back(0x20);
    r += "CKAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";  // "*" and 15 zero bytes, first-level encoded
    r.push_back(0);
    put16(0x0021);  // NBSTAT
    put16(0x0001);  // IN
    return r;
}

bool isNodeStatusAnswer(std::string_view d) {
    return d.size() >= 4 && be16(d, 0) == kTransactionId && (be16(d, 2) & 0x8000);
}

std::string parseNodeStatusName(std::string_view d) {
    if (d.size() < 18) return {};
    // Only an answer to our own question: a stray or forged datagram names nobody.
    if (!isNodeStatusAnswer(d)) return {};
    // Skips the header, then the length-prefixed labels of the name. With one 32-byte label p goes
    // from 12 to 45, the closing zero byte. Type, class, lifetime and data length take the next 10
    // bytes, so the entry count is at p + 11 = 56 and the entries start at 57.
    size_t p = 12;
    while (p < d.size()) {
        const unsigned len = byteAt(d, p);
        if (len == 0) break;
        p += len + 1;
    }
    if (p + 11 >= d.size()) return {};
    const unsigned count = byteAt(d, p + 11);
    for (unsigned i = 0; i < count; ++i) {
        const size_t off = p + 12 + 18 * size_t(i);
        // The count comes from the datagram and may promise more entries than arrived; those that
        // fit have been looked at by then.
        if (off + 18 > d.size()) break;
        // An entry has 18 bytes: 15 of space-padded name, the suffix, and two of flags whose top
        // bit marks a group name.
        const unsigned suffix = byteAt(d, off + 15);
        const bool group = be16(d, off + 16) & 0x8000;
        std::string_view name = d.substr(off, 15);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        // A workgroup is also registered with suffix 0x00, so the group bit is what tells it from
        // the host's own name.
        if (suffix != 0x00 || group || name.empty() || name == "__MSBROWSE__") continue;
        for (char c : name)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return {};
        return std::string(name);
    }
    return {};
}

// ---- the copies of the last scan -----------------------------------------------------------

std::string lanHostsDiskPath() {
    // An empty path switches the disk copy off, since loadFrom and saveTo both do nothing without
    // a file name.
    auto config = userConfigDir();
    if (!config || config->empty()) return {};
    return joinPath(joinPath(joinPath(*config, "Tarvok"), "netcache"), "lanhosts.json");
}

// Held by shared_ptr so that a background rescan can finish after its LanHostCache is gone. The
// options are set in the constructor, before a rescan can exist, and only read afterwards, so they
// need no lock.
struct LanHostCache::State {
    Options options;
    mutable std::mutex mu;  // the LAN scan lock: never held during a scan, a query or a file write
    mutable std::condition_variable idle;
    // Unset until a scan or the disk copy yields hosts; it never holds an empty list.
    std::optional<std::vector<NetworkPlace>> stored;
    // Steady time, so that setting the wall clock does not change the age of the memory copy. The
    // file needs Unix time because its age must survive a restart.
    std::chrono::steady_clock::time_point storedAt{};
    bool rescanning = false;
    mutable DocumentFile disk;

    int64_t unixNow() const {
        if (options.unixNow) return options.unixNow();
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    std::chrono::steady_clock::time_point now() const {
        return options.now ? options.now() : std::chrono::steady_clock::now();
    }
    std::vector<NetworkPlace> scan() const { return options.scan ? options.scan() : scanLANSMBHosts(); }
};

namespace {

std::optional<std::vector<NetworkPlace>> loadFrom(const LanHostCache::State& st) {
    if (st.options.diskFile.empty()) return std::nullopt;
    auto text = st.disk.read(st.options.diskFile);
    if (!text) return std::nullopt;
    // Parsing without exceptions: broken text gives a discarded value, which fails the is_object
    // test below.
    const auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (!doc.is_object() || !doc.contains("ts") || !doc["ts"].is_number_integer() || !doc.contains("hosts") ||
        !doc["hosts"].is_array())
        return std::nullopt;
    // A copy from the future (a clock set back, a file from elsewhere) is as stale as an old one:
    // trusted, it would never expire.
    const int64_t age = st.unixNow() - doc["ts"].get<int64_t>();
    if (age < 0 || age > st.options.diskFor.count()) return std::nullopt;
    std::vector<NetworkPlace> hosts;
    for (const auto& h : doc["hosts"]) {
        // A malformed entry is skipped alone; the rest of the list stays usable.
        if (!h.is_object() || !h.contains("path") || !h["path"].is_string()) continue;
        NetworkPlace p{h.contains("name") && h["name"].is_string() ? h["name"].get<std::string>() : std::string(),
                       h["path"].get<std::string>()};
        if (p.path.empty()) continue;
        if (p.name.empty()) p.name = p.path.substr(p.path.starts_with("\\\\") ? 2 : 0);
        hosts.push_back(std::move(p));
    }
    // A file without a usable host counts as no copy, so hosts() goes on to a real scan.
    if (hosts.empty()) return std::nullopt;
    return hosts;
}

void saveTo(const LanHostCache::State& st, const std::vector<NetworkPlace>& hosts) {
    if (hosts.empty() || st.options.diskFile.empty()) return;
    nlohmann::json doc{{"ts", st.unixNow()}, {"hosts", nlohmann::json::array()}};
    for (const auto& h : hosts) doc["hosts"].push_back({{"name", h.name}, {"path", h.path}});
    (void)st.disk.write(st.options.diskFile, doc.dump());  // a failed save keeps the old file
}

// Starts a background rescan unless one runs. Called with the lock held.
void startRescanLocked(const std::shared_ptr<LanHostCache::State>& st) {
    if (st->rescanning) return;
    // Set before the thread starts and under the caller's lock, so that a second caller cannot
    // start another rescan.
    st->rescanning = true;
    auto run = [st] {
        auto found = st->scan();
        {
            std::lock_guard lock(st->mu);
            if (!found.empty()) {  // an empty result never replaces a stored list
                st->stored = found;
                st->storedAt = st->now();
            }
        }
        if (!found.empty()) saveTo(*st, found);
        // The flag falls only after the save was tried, so whoever waitRescanIdle releases finds
        // the file work done too.
        std::lock_guard lock(st->mu);
        st->rescanning = false;
        st->idle.notify_all();
    };
    try {
        runOnOwnThread(run);
    } catch (const std::system_error&) {
        // No thread started, and the caller still holds the lock. Nobody can have seen the flag
        // set, so no waiter needs a notification.
        st->rescanning = false;
    }
}

}  // namespace

LanHostCache::LanHostCache(Options options) : state_(std::make_shared<State>()) { state_->options = std::move(options); }

// Does not wait for a running rescan, which holds its own share of the state.
LanHostCache::~LanHostCache() = default;

std::vector<NetworkPlace> LanHostCache::hosts() {
    {
        std::lock_guard lock(state_->mu);
        if (state_->stored && state_->now() - state_->storedAt < state_->options.memoryFor) {
            // Even a fresh memory copy triggers a rescan, so the next call can see newer hosts.
            // The thread can store its result only after this lock is released.
            startRescanLocked(state_);
            return *state_->stored;
        }
    }
    if (auto disk = loadFrom(*state_)) {
        std::lock_guard lock(state_->mu);
        state_->stored = *disk;
        // The disk copy counts as new from this moment: a list written five hours ago is served
        // from memory for up to 90 s by default, unless the rescan replaces it sooner.
        state_->storedAt = state_->now();
        startRescanLocked(state_);
        return *disk;
    }
    // Runs on the caller's thread without the lock, so other callers are not held up. It does not
    // set the rescan flag.
    auto found = state_->scan();
    {
        std::lock_guard lock(state_->mu);
        state_->storedAt = state_->now();
        if (!found.empty()) state_->stored = found;
    }
    if (!found.empty()) saveTo(*state_, found);
    return found;
}

bool LanHostCache::rescanRunning() const {
    std::lock_guard lock(state_->mu);
    return state_->rescanning;
}

bool LanHostCache::waitRescanIdle(std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mu);
    // The condition is tested before waiting and again at the time limit, so an idle cache returns
    // true at once and false means a rescan still runs.
    return state_->idle.wait_for(lock, limit, [&] { return !state_->rescanning; });
}

std::optional<std::vector<NetworkPlace>> LanHostCache::loadDisk() const { return loadFrom(*state_); }

void LanHostCache::saveDisk(const std::vector<NetworkPlace>& hosts) const { saveTo(*state_, hosts); }

}  // namespace tarvok
