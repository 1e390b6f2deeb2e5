/*
 * Puts a question to the user as an event and blocks the asking thread until an answer lands in
 * its slot. askContinue registers a slot under the operation's id before askAndWait lists and
 * sends the question, so even a quick answer finds it. answerElevate or a cancel, running on
 * another thread, takes the slot out of the map and puts the text that wakes the waiter. The list
 * and map locks are released before waiting on a slot or filling one.
 */
#include "fs/pendingask.h"

#include <algorithm>

#include "gen/fs_events.h"

namespace tarvok {

// ---- answer slot ---------------------------------------------------------------------------

bool AnswerSlot::put(const std::string& answer) {
    {
        std::lock_guard lock(mu_);
        if (answer_) return false;
        answer_ = answer;
    }
    cv_.notify_all();
    return true;
}

std::optional<std::string> AnswerSlot::waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    // The predicate is checked before sleeping, so an answer put before the wait began is returned
    // at once; spurious wake-ups go back to waiting.
    cv_.wait_for(lock, timeout, [this] { return answer_.has_value(); });
    return answer_;
}

std::string AnswerSlot::wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return answer_.has_value(); });
    return *answer_;
}

// ---- pending-question list -----------------------------------------------------------------

namespace {
constexpr auto kResendInterval = std::chrono::milliseconds(900);
constexpr int kResends = 4;
}  // namespace

struct PendingAsks::Listed {
    std::string kind;
    int64_t opId;
    nlohmann::json payload;
};

// Listed while alive; removed by identity on every way out of the wait.
class PendingAsks::Listing {
public:
    Listing(PendingAsks& asks, std::string kind, int64_t opId, const nlohmann::json& payload)
        : asks_(asks), entry_(std::make_shared<const Listed>(Listed{std::move(kind), opId, payload})) {
        std::lock_guard lock(asks_.pendingMu_);
        asks_.pending_.push_back(entry_);
    }
    ~Listing() {
        std::lock_guard lock(asks_.pendingMu_);
        // Compares pointers, not contents, so an identical question asked by another thread stays
        // listed.
        std::erase(asks_.pending_, entry_);
    }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

private:
    PendingAsks& asks_;
    std::shared_ptr<const Listed> entry_;
};

PendingAsks::PendingAsks(std::shared_ptr<EventEmitter> events, std::shared_ptr<OperationWindow> window,
                         std::function<void(std::string_view)> log, std::shared_ptr<AskClock> clock)
    : events_(std::move(events)), window_(std::move(window)), log_(std::move(log)), clock_(std::move(clock)) {}

void PendingAsks::log(std::string_view line) const {
    if (log_) log_(line);
}

std::string PendingAsks::askAndWait(const std::string& eventName, const std::string& kind, int64_t opId,
                                    const nlohmann::json& payload, const AnswerSlotPtr& slot) {
    if (window_ && !window_->canAskInWindow()) {
        log("[ask] 无 UI 可用（进度窗不可用），询问按取消返回 " + eventName + " opId=" + std::to_string(opId));
        return "cancel";
    }
    // Listed before the window is raised, so a window that pulls pending() as it opens already
    // finds the question.
    Listing listed(*this, kind, opId, payload);
    if (window_) window_->raise();
    const auto send = [&] {
        if (events_) events_->emit(eventName, payload);
    };
    send();
    for (int i = 0; i < kResends; ++i) {
        // With no answer, sends fall at about 0, 900, 1800, 2700 and 3600 ms, five in all; an
        // answer within an interval returns without another send.
        if (auto answer = clock_ ? clock_->waitFor(*slot, kResendInterval) : slot->waitFor(kResendInterval)) return *answer;
        send();
        log("[ask] 询问事件重发 " + eventName + " opId=" + std::to_string(opId));
    }
    return clock_ ? clock_->wait(*slot) : slot->wait();
}

nlohmann::json PendingAsks::pending() const {
    std::lock_guard lock(pendingMu_);
    if (pending_.empty()) return nullptr;
    const auto& e = *pending_.back();
    return {{"kind", e.kind}, {"opId", e.opId}, {"payload", e.payload}};
}

// ---- elevation slots -------------------------------------------------------------------------

AnswerSlotPtr PendingAsks::replaceSlot(std::mutex& mu, std::map<int64_t, AnswerSlotPtr>& waits, int64_t opId) {
    auto slot = std::make_shared<AnswerSlot>();
    AnswerSlotPtr replaced;
    {
        std::lock_guard lock(mu);
        replaced = std::exchange(waits[opId], slot);
    }
    // Wakes a thread still waiting on the old slot, which can no longer be reached through the map
    // and would otherwise wait forever.
    if (replaced) replaced->put("cancel");
    return slot;
}

AnswerSlotPtr PendingAsks::registerElevateSlot(int64_t opId) { return replaceSlot(elevateMu_, elevateWaits_, opId); }

void PendingAsks::cancelAllElevates() {
    std::map<int64_t, AnswerSlotPtr> taken;
    {
        std::lock_guard lock(elevateMu_);
        // Empties the map in one step; the waiters are then woken with the lock released, and a
        // question registered later is not cancelled.
        taken.swap(elevateWaits_);
    }
    for (auto& [id, slot] : taken) slot->put("cancel");
}

bool PendingAsks::askElevate(int64_t opId, const std::string& op, const std::string& dstDir, int64_t count,
                             int64_t totalBytes) {
    nlohmann::json payload = {
        {"opId", opId}, {"op", op}, {"dstDir", dstDir}, {"count", count}, {"totalBytes", totalBytes}};
    return askContinue(gen::events::fileOpElevateRequired, "elevate", opId, payload);
}

bool PendingAsks::askContinue(const std::string& eventName, const std::string& kind, int64_t opId,
                              const nlohmann::json& payload) {
    auto slot = registerElevateSlot(opId);
    bool go = askAndWait(eventName, kind, opId, payload, slot) == "continue";
    {
        std::lock_guard lock(elevateMu_);
        auto it = elevateWaits_.find(opId);
        // The entry may be gone (an answer takes it out) or belong to a newer question of the same
        // operation; erasing that one by id alone would leave it unanswerable.
        if (it != elevateWaits_.end() && it->second == slot) elevateWaits_.erase(it);
    }
    return go;
}

Status PendingAsks::answerElevate(int64_t opId, const std::string& action) {
    if (action != "continue" && action != "cancel") return fail("未知的提权处理动作");
    AnswerSlotPtr slot;
    {
        std::lock_guard lock(elevateMu_);
        auto it = elevateWaits_.find(opId);
        if (it != elevateWaits_.end()) {
            // Taking the slot out under the lock gives it to one caller: a second answer to the
            // same question fails below instead of being reported as accepted.
            slot = std::move(it->second);
            elevateWaits_.erase(it);
        }
    }
    if (!slot) return fail("没有待处理的提权询问（可能已过期或操作已结束）");
    slot->put(action);
    return {};
}

void PendingAsks::cancelElevate(int64_t opId) {
    AnswerSlotPtr slot;
    {
        std::lock_guard lock(elevateMu_);
        auto it = elevateWaits_.find(opId);
        // Having nothing to cancel is normal: withdraw calls this whether or not the operation has
        // a question waiting.
        if (it == elevateWaits_.end()) return;
        slot = std::move(it->second);
        elevateWaits_.erase(it);
    }
    slot->put("cancel");
}

void PendingAsks::withdraw(int64_t opId) {
    cancelConflict(opId);
    cancelElevate(opId);
}

void PendingAsks::unblockAll() {
    cancelAllConflicts();
    cancelAllElevates();
}

}  // namespace tarvok
