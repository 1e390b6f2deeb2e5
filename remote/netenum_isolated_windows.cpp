/*
 * Runs network enumerations in child processes and bounds how long a page call waits for them.
 * computers and shares go through withBrowseTimeout, which runs the work on its own thread;
 * enumerate tries viaChild first and turns to this process when no child can be started. Computer
 * lists also pass through trackComputers into the cache that merged reads. cancel first releases
 * the waiting calls, then kills the children. Waits, children, cache, refresh state and program
 * path each have their own mutex, and background threads hold a shared_ptr to the browser so that
 * it outlives them.
 */
#include "remote/netenum_isolated_windows.h"

#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/own_thread.h"
#include "base/paths.h"
#include "base/text.h"
#include "remote/netprovider_windows.h"
#include "remote/networkplaces_windows.h"

namespace tarvok {

namespace {

// enumerate tells a cancelled child and an unstartable one from other failures by these tags, so
// the message wording can change without changing what happens next.
const ErrorTag errNetEnumCancelledTag{"netEnumCancelled"};
const ErrorTag errNetEnumChildUnavailableTag{"netEnumChildUnavailable"};

Error cancelled() { return Error("网络枚举已取消", &errNetEnumCancelledTag); }

}  // namespace

// One waiting browse call: its result, or the cancel that ended it.
struct NetBrowser::BrowseWait {
    // Guards result and cancelled. The worker thread shares ownership of this object, so it can
    // still store a late result after the caller has gone.
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<std::vector<NetworkPlace>>> result;
    bool cancelled = false;
};

std::shared_ptr<NetBrowser> NetBrowser::create(Options options) {
    // The constructor is private, out of make_shared's reach. Ownership by a shared_ptr is
    // required because the methods call shared_from_this.
    return std::shared_ptr<NetBrowser>(new NetBrowser(std::move(options)));
}

NetBrowser::NetBrowser(Options options) : options_(std::move(options)) {
    // Empty callbacks get their defaults here, so enumerate calls them without a test.
    if (!options_.computersInProcess) options_.computersInProcess = listNetworkComputers;
    if (!options_.sharesInProcess)
        options_.sharesInProcess = [](const std::string& server) {
            auto provider = systemNetworkProvider();
            return listNetworkShares(*provider, server);
        };
}

Result<std::vector<NetworkPlace>> NetBrowser::withBrowseTimeout(std::function<Result<std::vector<NetworkPlace>>()> fn) {
    auto wait = std::make_shared<BrowseWait>();
    {
        std::lock_guard lock(browseMu_);
        waits_.insert(wait);
    }
    // Takes the wait out of the set on every way out; after a cancel, which has emptied the set,
    // the erase finds nothing. The lock on wait->mu is declared later and so released earlier,
    // which matters: cancel takes browseMu_ before a wait's mutex, and the opposite order here
    // could deadlock.
    struct Leave {
        NetBrowser* self;
        std::shared_ptr<BrowseWait> wait;
        ~Leave() {
            std::lock_guard lock(self->browseMu_);
            self->waits_.erase(wait);
        }
    } leave{this, wait};
    // The work runs on a task of its own; one given up on runs to its end and its result is dropped.
    try {
        // fn runs before the wait's mutex is taken, so a timeout or a cancel can get through while
        // it is busy.
        runOnOwnThread([wait, fn = std::move(fn), keep = shared_from_this()] {
            auto r = fn();
            std::lock_guard lock(wait->mu);
            wait->result.emplace(std::move(r));
            wait->cv.notify_all();
        });
    } catch (const std::system_error&) {
        return fail("网络枚举无法启动");
    }
    std::unique_lock lock(wait->mu);
    // The predicate covers a result or cancel that arrived before the wait began, as well as
    // spurious wake-ups.
    wait->cv.wait_for(lock, options_.browseLimit, [&] { return wait->result.has_value() || wait->cancelled; });
    // Tested first, so a cancel wins even when a result has arrived too.
    if (wait->cancelled) return fail(cancelled());
    if (!wait->result) return fail("网络枚举超时");
    return std::move(*wait->result);
}

// Waiting calls are marked before any child is killed, so they report the cancel and not the empty
// list that enumerate makes of a killed child. The children of a background refresh are killed as
// well.
void NetBrowser::cancel() {
    {
        std::lock_guard lock(browseMu_);
        for (const auto& w : waits_) {
            std::lock_guard wl(w->mu);
            w->cancelled = true;
            w->cv.notify_all();
        }
        waits_.clear();
    }
    std::lock_guard lock(childrenMu_);
    ++cancelGeneration_;  // a child still being started when this cancel came is killed once it is there
    for (const auto& child : children_) child->kill();
}

void NetBrowser::setChildExe(std::string exe) {
    std::lock_guard lock(exeMu_);
    options_.exe = std::move(exe);
}

std::string NetBrowser::childExe() const {
    std::lock_guard lock(exeMu_);
    return options_.exe.empty() ? exePath() : options_.exe;
}

Result<std::vector<NetworkPlace>> NetBrowser::viaChild(const std::string& kind, const std::string& server) {
    const std::string exe = childExe();
    if (exe.empty()) return fail(Error("无法定位程序自身路径", &errNetEnumChildUnavailableTag));
    uint64_t generation;
    {
        std::lock_guard lock(childrenMu_);
        // Noted before the start, because a child not yet in children_ is missed by cancel's loop.
        // If this reads 4 and a cancel during the start makes it 5, the comparison after the
        // insert sees the difference and kills the child.
        generation = cancelGeneration_;
    }
    auto started = HelperChild::start({exe, {"--netenum-child", kind, server}, {}, options_.assignJob});
    // The tag sits on the wrapped cause, and enumerate depends on finding it there to choose the
    // fallback.
    if (!started) return fail(Error::wrap("网络枚举子进程无法启动：" + started.error().message(),
                                          Error(started.error().message(), &errNetEnumChildUnavailableTag)));
    auto child = *started;
    {
        std::lock_guard lock(childrenMu_);
        children_.insert(child);
        if (cancelGeneration_ != generation) child->kill();  // cancelled while it was being started
    }
    // Waits without childrenMu_, since cancel needs that mutex to reach this child.
    const HelperChildEnd end = child->finish(options_.childLimit);
    {
        std::lock_guard lock(childrenMu_);
        children_.erase(child);
    }
    // Judged before the timeout and the exit code, so a child ended by cancel is reported as
    // cancelled and not as failed.
    if (end.killed) return fail(cancelled());
    if (end.timedOut) return fail("网络枚举子进程超时");
    if (end.exitCode != 0) return fail(fmt::format("网络枚举子进程失败（退出码 {}）", end.exitCode));
    const std::string out = trim(end.out);
    // No output is a failure, whereas a printed "[]" is a valid empty list.
    if (out.empty()) return fail("网络枚举子进程无输出");
    const auto list = nlohmann::json::parse(out, nullptr, false);
    if (!list.is_array()) return fail("网络枚举子进程输出无法解析");
    std::vector<NetworkPlace> places;
    for (const auto& item : list) {
        // One element that is not an object rejects the whole list; an object lacking "name" or
        // "path" is kept with an empty text in its place.
        if (!item.is_object()) return fail("网络枚举子进程输出无法解析");
        auto text = [&](const char* key) {
            auto it = item.find(key);
            return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        places.push_back({text("name"), text("path")});
    }
    return places;
}

Result<std::vector<NetworkPlace>> NetBrowser::enumerate(const std::string& kind, const std::string& server) {
    auto r = viaChild(kind, server);
    if (r) return r;
    // A cancel becomes an empty success here, so a caller of enumerate cannot tell it from an
    // empty network.
    if (r.error().is(errNetEnumCancelledTag)) return std::vector<NetworkPlace>{};
    // Only a child that cannot be started is replaced by the same enumeration in this process: a
    // child that hung or failed would hang or fail here too, and here nothing could end it.
    if (r.error().is(errNetEnumChildUnavailableTag))
        return kind == "shares" ? options_.sharesInProcess(server) : options_.computersInProcess();
    return r;
}

std::vector<NetworkPlace> NetBrowser::trackComputers() {
    auto list = enumerate("computers", "");
    // A failed, cancelled or empty enumeration leaves the cache alone, so the computers found
    // earlier stay visible.
    if (!list || list->empty()) return list ? *list : std::vector<NetworkPlace>{};
    bool changed = false;
    {
        std::lock_guard lock(cacheMu_);
        changed = computersCache_ != *list;
        computersCache_ = *list;
    }
    // Called after cacheMu_ is released, so the callback may call merged, which takes that mutex.
    if (changed && options_.computersChanged) options_.computersChanged();
    return *list;
}

Result<std::vector<NetworkPlace>> NetBrowser::computers() {
    // trackComputers turns a failed enumeration into an empty list, so the errors seen here are
    // those of the wait itself; shares passes the enumeration's errors on.
    return withBrowseTimeout([self = shared_from_this()]() -> Result<std::vector<NetworkPlace>> {
        return self->trackComputers();
    });
}

Result<std::vector<NetworkPlace>> NetBrowser::shares(const std::string& server) {
    return withBrowseTimeout([self = shared_from_this(), server] { return self->enumerate("shares", server); });
}

// Does not wait for the refresh it starts: it answers from the cache as it stands, and a list that
// changes later is announced through computersChanged.
std::vector<NetworkPlace> NetBrowser::merged() {
    {
        std::lock_guard lock(refreshMu_);
        if (!refreshing_) {
            refreshing_ = true;
            try {
                runOnOwnThread([self = shared_from_this()] {
                    self->trackComputers();
                    std::lock_guard l(self->refreshMu_);
                    self->refreshing_ = false;
                    self->refreshIdle_.notify_all();
                });
            } catch (const std::system_error&) {
                // Without this reset a thread that failed to start would leave the flag set, and
                // no later call would refresh again.
                refreshing_ = false;
            }
        }
    }
    std::vector<NetworkPlace> computers;
    {
        std::lock_guard lock(cacheMu_);
        computers = computersCache_;
    }
    return mergeNetworkPlaces(computers, options_.lanHosts ? options_.lanHosts() : std::vector<NetworkPlace>{});
}

// A child counts from its insertion after the start until its finish has returned.
size_t NetBrowser::runningChildren() const {
    std::lock_guard lock(childrenMu_);
    return children_.size();
}

// Returns false when a refresh is still running at the limit.
bool NetBrowser::waitRefreshIdle(std::chrono::milliseconds limit) const {
    std::unique_lock lock(refreshMu_);
    return refreshIdle_.wait_for(lock, limit, [&] { return !refreshing_; });
}

}  // namespace tarvok
