/*
 * Supplies the page server with random secrets, their comparison, launch addresses, strict number
 * parsing, a per-thread record of the calling window, and a pool of detached workers. The text
 * helpers keep no state, and the window record belongs to one thread. Pool and workers meet only
 * in a shared State whose mutex guards the queue and the counts. A posted task goes into the
 * queue, wakes an idle worker or starts a new one, and runs with the mutex released.
 */
#include "webshell/page_server_support.h"
#include "base/own_thread.h"

#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace tarvok::webshell {

std::optional<std::string> randomHex128() {
    unsigned char bytes[16];
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return std::nullopt;
    static const char digits[] = "0123456789abcdef";
    std::string out(32, '0');
    for (size_t i = 0; i < sizeof bytes; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    // A plain memset of a buffer that is not read again may be optimised away; this call is not.
    SecureZeroMemory(bytes, sizeof bytes);
    return out;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
    // Walk the expected text's full length whatever the other holds; fold the length difference in.
    volatile unsigned char diff = static_cast<unsigned char>(a.size() != b.size());
    const size_t n = b.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        diff = diff | static_cast<unsigned char>(x ^ static_cast<unsigned char>(b[i]));
    }
    // An empty expected text matches nothing, not even another empty text.
    return n > 0 && diff == 0;
}

std::string withQueryParam(const std::string& origin, const std::string& pagePath, const std::string& key,
                           const std::string& value) {
    std::string path = pagePath.empty() ? "/" : pagePath;
    if (path.front() != '/') path.insert(path.begin(), '/');
    std::string fragment;
    if (auto hash = path.find('#'); hash != std::string::npos) {
        fragment = path.substr(hash);
        path.erase(hash);
    }
    auto q = path.find('?');
    // "/?win=op" has text after its '?', so it gets '&'; "/?" and "/?a=1&" can take the parameter
    // directly. Key and value go in unescaped, so they must already be fit for a query.
    if (q == std::string::npos)
        path += '?';
    else if (q + 1 != path.size() && path.back() != '&')
        path += '&';
    path += key + "=" + value;
    return origin + path + fragment;
}

template <class T>
static std::optional<T> parseUnsigned(std::string_view text) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits; leading zeros count towards
    // the limit too.
    if (text.empty() || text.size() > 20) return std::nullopt;
    unsigned long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        unsigned long long next = v * 10 + static_cast<unsigned>(c - '0');
        // For 18446744073709551616 the last step wraps to 0, and 0 / 10 no longer gives the
        // previous v.
        if (next / 10 != v) return std::nullopt;  // overflow
        v = next;
    }
    if (v > static_cast<unsigned long long>(static_cast<T>(-1))) return std::nullopt;
    return static_cast<T>(v);
}
std::optional<uint32_t> parseU32(std::string_view text) { return parseUnsigned<uint32_t>(text); }
std::optional<uint64_t> parseU64(std::string_view text) { return parseUnsigned<uint64_t>(text); }

// ---- the calling window ----------------------------------------------------------------------

namespace {
thread_local std::optional<uint64_t> tCallingWindow;
}

std::optional<uint64_t> callingWindow() { return tCallingWindow; }

CallingWindowScope::CallingWindowScope(uint64_t windowId) : previous_(tCallingWindow) { tCallingWindow = windowId; }

// Restoring the previous value, not clearing it, lets scopes nest on one thread.
CallingWindowScope::~CallingWindowScope() { tCallingWindow = previous_; }

// ---- TaskPool ------------------------------------------------------------------------------

struct TaskPool::State {
    std::mutex mu;
    std::condition_variable cv, ended;
    std::deque<std::function<void()>> queue;
    size_t idle = 0;
    size_t threads = 0;
    size_t maxThreads = 1;
    size_t warm = 0;  // workers that never end for idleness
    bool stopping = false;
    std::chrono::milliseconds idleLife;
};

static void taskWorker(std::shared_ptr<TaskPool::State> st) {
    std::unique_lock lock(st->mu);
    for (;;) {
        if (st->queue.empty()) {
            ++st->idle;
            bool got = st->cv.wait_for(lock, st->idleLife, [&] { return !st->queue.empty() || st->stopping; });
            --st->idle;
            // With warm = 4 and six workers idle, the first two to time out leave and the other
            // four keep waiting.
            if (!got && st->threads <= st->warm) continue;  // one of the warm ones: it stays
            // Stopping alone doesn't end a worker: it leaves only once the queue is empty.
            if (!got || st->queue.empty()) break;
        }
        auto task = std::move(st->queue.front());
        st->queue.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A task reports its own failures; nothing may escape a worker.
        }
        // Destroys what the task captured while the mutex is free, since a captured object's
        // destructor may call back into the pool. It also happens before this worker is counted
        // out, so drain() waits for it.
        task = nullptr;
        lock.lock();
    }
    --st->threads;
    st->ended.notify_all();
}

TaskPool::TaskPool(std::chrono::milliseconds idleLife, size_t maxThreads, size_t warm) : st_(std::make_shared<State>()) {
    st_->idleLife = idleLife;
    st_->maxThreads = std::max<size_t>(1, maxThreads);
    st_->warm = std::min(warm, st_->maxThreads);
    std::lock_guard lock(st_->mu);
    for (size_t i = 0; i < st_->warm; ++i) {
        try {
            runOnOwnThread([st = st_] { taskWorker(st); });
            // The new worker first needs the mutex held here, so it can't lower the count before
            // this raises it.
            ++st_->threads;
        } catch (...) {
            break;  // no thread to be had now: tasks start their workers as usual
        }
    }
}

TaskPool::~TaskPool() {
    std::lock_guard lock(st_->mu);
    st_->stopping = true;
    st_->cv.notify_all();
}

void TaskPool::post(std::function<void()> task) {
    std::lock_guard lock(st_->mu);
    st_->queue.push_back(std::move(task));
    // A notified worker counts as idle until it wakes, so the queue length is compared, not just
    // idle > 0. With one idle worker and two quick posts, the second sees 2 > 1 and starts another
    // thread.
    if (st_->queue.size() <= st_->idle || st_->threads >= st_->maxThreads) {
        st_->cv.notify_one();
        return;
    }
    try {
        runOnOwnThread([st = st_] { taskWorker(st); });
        ++st_->threads;
    } catch (...) {
        // No thread to be had: the task waits for the next free worker.
        st_->cv.notify_one();
    }
}

// Must not be called from a task of this pool: that task's own worker would keep the count above
// zero. Stopping is never reset, so workers started later end as soon as they find the queue
// empty.
void TaskPool::drain() {
    std::unique_lock lock(st_->mu);
    st_->stopping = true;
    st_->cv.notify_all();
    st_->ended.wait(lock, [&] { return st_->threads == 0; });
}

size_t TaskPool::threads() const {
    std::lock_guard lock(st_->mu);
    return st_->threads;
}

}  // namespace tarvok::webshell
