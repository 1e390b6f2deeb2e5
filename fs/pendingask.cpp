#include "fs/pendingask.h"

#include <algorithm>
#include <map>
#include <vector>

#include "fs/event_sink.h"
#include "fs/file_conflict.h"
#include "fs/fileop_hooks.h"
#include "fs/fs_links.h"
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

struct PendingAskEntry {
    std::string kind;
    int64_t opId;
    nlohmann::json payload;
};

std::mutex pendingMu;  // the pending-question lock
std::vector<std::shared_ptr<const PendingAskEntry>> pendingList;  // in order of asking

constexpr auto kResendInterval = std::chrono::milliseconds(900);
constexpr int kResends = 4;

// Listed while alive; removed by identity on every way out of the wait.
class PendingListing {
public:
    PendingListing(std::string kind, int64_t opId, const nlohmann::json& payload)
        : entry_(std::make_shared<const PendingAskEntry>(PendingAskEntry{std::move(kind), opId, payload})) {
        std::lock_guard lock(pendingMu);
        pendingList.push_back(entry_);
    }
    ~PendingListing() {
        std::lock_guard lock(pendingMu);
        std::erase(pendingList, entry_);
    }
    PendingListing(const PendingListing&) = delete;
    PendingListing& operator=(const PendingListing&) = delete;

private:
    std::shared_ptr<const PendingAskEntry> entry_;
};

// ---- elevation slots -------------------------------------------------------------------------

std::mutex elevateMu;  // the elevation lock
std::map<int64_t, AnswerSlotPtr> elevateWaits;

AnswerSlotPtr registerElevateSlot(int64_t opId) {
    auto slot = std::make_shared<AnswerSlot>();
    AnswerSlotPtr replaced;
    {
        std::lock_guard lock(elevateMu);
        auto& cur = elevateWaits[opId];
        replaced = std::exchange(cur, slot);
    }
    if (replaced) replaced->put("cancel");
    return slot;
}

void cancelAllElevateWaits() {
    std::map<int64_t, AnswerSlotPtr> taken;
    {
        std::lock_guard lock(elevateMu);
        taken.swap(elevateWaits);
    }
    for (auto& [id, slot] : taken) slot->put("cancel");
}

}  // namespace

std::string emitAskAndWait(const std::string& eventName, const std::string& kind, int64_t opId,
                           const nlohmann::json& payload, const AnswerSlotPtr& slot) {
    if (!opWinUIAvailable()) {
        askLog("[ask] 无 UI 可用（进度窗不可用），询问按取消返回 " + eventName + " opId=" + std::to_string(opId));
        return "cancel";
    }
    PendingListing listed(kind, opId, payload);
    const std::shared_ptr<AskClock> clock = fileSystemLinks()->askClock;
    fileOpWindowRaise();
    sendEvent(eventName, payload);
    for (int i = 0; i < kResends; ++i) {
        if (auto answer = clock ? clock->waitFor(*slot, kResendInterval) : slot->waitFor(kResendInterval)) return *answer;
        sendEvent(eventName, payload);
        askLog("[ask] 询问事件重发 " + eventName + " opId=" + std::to_string(opId));
    }
    return clock ? clock->wait(*slot) : slot->wait();
}

nlohmann::json GetFileOpPendingAsk() {
    std::lock_guard lock(pendingMu);
    if (pendingList.empty()) return nullptr;
    const auto& e = *pendingList.back();
    return {{"kind", e.kind}, {"opId", e.opId}, {"payload", e.payload}};
}

bool askElevate(int64_t opId, const std::string& op, const std::string& dstDir, int64_t count, int64_t totalBytes) {
    nlohmann::json payload = {
        {"opId", opId}, {"op", op}, {"dstDir", dstDir}, {"count", count}, {"totalBytes", totalBytes}};
    return askContinue(gen::events::fileOpElevateRequired, "elevate", opId, payload);
}

bool askContinue(const std::string& eventName, const std::string& kind, int64_t opId, const nlohmann::json& payload) {
    auto slot = registerElevateSlot(opId);
    bool go = emitAskAndWait(eventName, kind, opId, payload, slot) == "continue";
    {
        std::lock_guard lock(elevateMu);
        auto it = elevateWaits.find(opId);
        if (it != elevateWaits.end() && it->second == slot) elevateWaits.erase(it);
    }
    return go;
}

Status AnswerFileOpElevate(int64_t opId, const std::string& action) {
    if (action != "continue" && action != "cancel") return fail("未知的提权处理动作");
    AnswerSlotPtr slot;
    {
        std::lock_guard lock(elevateMu);
        auto it = elevateWaits.find(opId);
        if (it != elevateWaits.end()) {
            slot = std::move(it->second);
            elevateWaits.erase(it);
        }
    }
    if (!slot) return fail("没有待处理的提权询问（可能已过期或操作已结束）");
    slot->put(action);
    return {};
}

void cancelElevateWaits(int64_t opId) {
    AnswerSlotPtr slot;
    {
        std::lock_guard lock(elevateMu);
        auto it = elevateWaits.find(opId);
        if (it == elevateWaits.end()) return;
        slot = std::move(it->second);
        elevateWaits.erase(it);
    }
    slot->put("cancel");
}

void unblockPendingAsks() {
    cancelAllConflictWaits();
    cancelAllElevateWaits();
}

}  // namespace tarvok
