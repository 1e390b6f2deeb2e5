// Questions of running file operations (name conflicts, elevation): the list of
// questions being waited on (which a newly opened operation window pulls), the
// ask-and-wait loop with its re-sends, the answer slots, the elevation question
// and its answer method, and the release of every waiting question on cancel.
// The conflict question itself is in fs/file_conflict.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/error.h"

namespace tarvok {

// Holds at most one answer. Putting never blocks: when an answer is already there, the new one
// is dropped (the first answer wins).
class AnswerSlot {
public:
    bool put(const std::string& answer);
    // The answer, once there is one; nothing when `timeout` passes first.
    std::optional<std::string> waitFor(std::chrono::milliseconds timeout);
    std::string wait();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<std::string> answer_;
};
using AnswerSlotPtr = std::shared_ptr<AnswerSlot>;

// Sends the question `eventName` with `payload` and waits for the answer in `slot`. The question
// is listed as pending (kind "conflict" or "elevate") while it is waited on; the event is sent
// again every 900 ms, four times, then the wait has no limit. When the operation window cannot
// host questions, "cancel" comes back at once and nothing is sent.
std::string emitAskAndWait(const std::string& eventName, const std::string& kind, int64_t opId,
                           const nlohmann::json& payload, const AnswerSlotPtr& slot);

// Page method: {kind, opId, payload} of the newest question still waited on, or null.
nlohmann::json GetFileOpPendingAsk();

// ---- elevation question --------------------------------------------------------------------

// Asks a question answered "continue" or "cancel" through AnswerFileOpElevate (the operation's
// elevation slot); true only for "continue". `kind` is the pending-question kind the window sees.
bool askContinue(const std::string& eventName, const std::string& kind, int64_t opId, const nlohmann::json& payload);
// Asks whether to go on as administrator; true only for the answer "continue".
bool askElevate(int64_t opId, const std::string& op, const std::string& dstDir, int64_t count, int64_t totalBytes);
// Page method: "continue" or "cancel" for the operation's waiting elevation question.
Status AnswerFileOpElevate(int64_t opId, const std::string& action);
// Withdraws the operation's elevation question (answered with cancel).
void cancelElevateWaits(int64_t opId);

// Answers every waiting conflict and elevation question with cancel (remembered conflict answers
// stay). Called by CancelFileOp and when the operation window gives up.
void unblockPendingAsks();

}  // namespace tarvok
