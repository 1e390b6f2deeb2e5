// Questions of running file operations (name conflicts, elevation): one owner, made once by the
// program's root, holds the list of questions being waited on (which a newly opened operation
// window pulls), the answer slots of each operation's conflict and elevation questions and the
// conflict answers a user asked to reuse. It runs the ask-and-wait loop with its re-sends, and
// releases every waiting question on cancel. The conflict question itself is in
// fs/file_conflict.cpp.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/event_emitter.h"
#include "fs/fileop_hooks.h"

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

// The waits of a question for its answer: between re-sends, and without limit after the last.
// None: the steady clock. A test's clock decides when an interval has passed.
class AskClock {
public:
    virtual ~AskClock() = default;
    // The answer in `slot` once there is one; nothing once `interval` has passed first.
    virtual std::optional<std::string> waitFor(AnswerSlot& slot, std::chrono::milliseconds interval) = 0;
    // The answer in `slot`, however long it takes.
    virtual std::string wait(AnswerSlot& slot) = 0;
};

// What a conflict question tells the page about the two items.
struct ConflictQuestion {
    int64_t opId = 0;
    int64_t index = 0;  // 1-based index of the item in the operation
    int64_t total = 0;  // top-level items of the operation
    std::string name;
    bool isDir = false;
    std::string srcPath;
    std::string dstDir;
    bool singleItem = false;  // the operation has one item: the page may offer a comparison
    int64_t srcSize = 0;
    int64_t srcMtime = 0;  // Unix seconds
    int64_t dstSize = 0;
    int64_t dstMtime = 0;
    std::string suggestedName;  // the free name "rename" would use; empty for none
};

class PendingAsks {
public:
    // Questions go out through `events`, raise `window` first and are not asked while it cannot
    // host them (none: they may always be asked); `log` gets the "[ask]" lines; `clock` waits for
    // the answers (none: the steady clock).
    explicit PendingAsks(std::shared_ptr<EventEmitter> events, std::shared_ptr<OperationWindow> window = {},
                         std::function<void(std::string_view line)> log = {}, std::shared_ptr<AskClock> clock = {});
    PendingAsks(const PendingAsks&) = delete;
    PendingAsks& operator=(const PendingAsks&) = delete;

    // Sends the question `eventName` with `payload` and waits for the answer in `slot`. The
    // question is listed as pending (kind "conflict" or "elevate") while it is waited on; the event
    // is sent again every 900 ms, four times, then the wait has no limit. When the operation window
    // cannot host questions, "cancel" comes back at once and nothing is sent.
    std::string askAndWait(const std::string& eventName, const std::string& kind, int64_t opId,
                           const nlohmann::json& payload, const AnswerSlotPtr& slot);

    // Page method GetFileOpPendingAsk: {kind, opId, payload} of the newest question still waited
    // on, or null.
    nlohmann::json pending() const;

    // ---- elevation question ----------------------------------------------------------------

    // Asks a question answered "continue" or "cancel" through answerElevate (the operation's
    // elevation slot); true only for "continue". `kind` is the pending-question kind the window sees.
    bool askContinue(const std::string& eventName, const std::string& kind, int64_t opId, const nlohmann::json& payload);
    // Asks whether to go on as administrator; true only for the answer "continue".
    bool askElevate(int64_t opId, const std::string& op, const std::string& dstDir, int64_t count, int64_t totalBytes);
    // Page method AnswerFileOpElevate: "continue" or "cancel" for the operation's waiting
    // elevation question.
    Status answerElevate(int64_t opId, const std::string& action);
    // Withdraws the operation's elevation question (answered with cancel).
    void cancelElevate(int64_t opId);

    // ---- name-conflict question (fs/file_conflict.cpp) --------------------------------------

    // "replace", "skip" or "rename", or empty text for cancel. Returns the operation's remembered
    // answer without asking when there is one; otherwise blocks until answered or withdrawn.
    std::string askConflict(const ConflictQuestion& question);
    // The question for a local item `srcPath` whose name exists in `dstDir`: the details of both
    // items are read here (without following links); files get a suggested free name, folders none.
    std::string askLocalConflict(int64_t opId, int64_t index, int64_t total, const std::string& srcPath,
                                 const std::string& dstDir, bool singleItem);
    // The remembered answer of an operation, or empty text.
    std::string rememberedConflict(int64_t opId) const;
    // Page method AnswerFileConflict. remember=true makes the action the operation's answer for
    // every later conflict, also when no question is waiting.
    Status answerConflict(int64_t opId, const std::string& action, bool remember);
    // The operation ended: its waiting question gets cancel and its remembered answer is forgotten.
    void cancelConflict(int64_t opId);

    // The operation ended: its conflict and elevation questions are withdrawn.
    void withdraw(int64_t opId);
    // Answers every waiting conflict and elevation question with cancel (remembered conflict
    // answers stay). Called when every operation is cancelled and when the operation window gives up.
    void unblockAll();

private:
    struct Listed;
    class Listing;

    // A fresh slot for `opId` in `waits` (guarded by `mu`); a slot it replaces is answered "cancel".
    static AnswerSlotPtr replaceSlot(std::mutex& mu, std::map<int64_t, AnswerSlotPtr>& waits, int64_t opId);
    AnswerSlotPtr registerConflictSlot(int64_t opId);
    void dropConflictSlot(int64_t opId, const AnswerSlotPtr& slot);
    void cancelAllConflicts();
    AnswerSlotPtr registerElevateSlot(int64_t opId);
    void cancelAllElevates();
    void log(std::string_view line) const;

    const std::shared_ptr<EventEmitter> events_;
    const std::shared_ptr<OperationWindow> window_;
    const std::function<void(std::string_view)> log_;
    const std::shared_ptr<AskClock> clock_;

    mutable std::mutex pendingMu_;  // the pending-question lock
    std::vector<std::shared_ptr<const Listed>> pending_;  // in order of asking

    std::mutex elevateMu_;  // the elevation lock
    std::map<int64_t, AnswerSlotPtr> elevateWaits_;

    mutable std::mutex conflictMu_;  // the conflict lock: guards both maps
    std::map<int64_t, AnswerSlotPtr> conflictWaits_;
    std::map<int64_t, std::string> rememberedAnswers_;
};

}  // namespace tarvok
