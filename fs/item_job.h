// One registered file operation run over its top-level items in order, as the jobs of plug-in
// locations and remote servers run theirs: the outcome's counts (done, failed with the first
// failure's text, skipped, cancelled), the name-conflict question of an item, and the end that
// sends "fileOpDone". What an item does, what it reports on the way and which of its failures
// stop the job stay with the job itself.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/own_thread.h"
#include "fs/fileop_state.h"
#include "fs/pendingask.h"

namespace tarvok {

struct ItemJob {
    FileOpRegistry& ops;
    FileOpHandle h;
    OpReporter rep;
    FileOpOutcome out;

    // Announces the operation `op` of `total` items, registered with `ops`, with none of them done yet.
    ItemJob(FileOpRegistry& ops, const FileOpHandle& handle, const std::string& op, int64_t total);

    bool canceled() const { return h.token.canceled(); }

    // `item(each, index)` for each of `items`, index from 1, until the operation is cancelled (seen
    // before an item, the outcome is marked cancelled) or an item answers false.
    template <class Items, class Item>
    void eachItem(const Items& items, Item&& item) {
        int64_t index = 0;
        for (const auto& each : items) {
            if (canceled()) {
                out.canceled = true;
                return;
            }
            if (!item(each, ++index)) return;
        }
    }

    // An item that failed; the first failure's text is the outcome's message.
    void failed(const Error& e);
    // An item's end: done, or failed; false when it was cancelled (the outcome says so), which
    // stops the job.
    bool settle(const Status& s);

    // The name-conflict question of item `index`, with the operation's part filled in; a cancel and
    // a skip are counted here.
    enum class Reply { Cancel, Skip, Rename, Replace };
    Reply ask(ConflictQuestion q, int64_t index);

    // Ends the operation with its outcome ("fileOpDone") and gives it back; with `allFailed`,
    // every item failed with that error.
    FileOpOutcome end(const Error* allFailed = nullptr);
};

// Registers the operation `op` of `total` items with `ops` and runs `job(handle)` on a thread of
// its own; the operation's id, which a page method gives back before the job can end.
template <class Job>
int64_t startItemJob(FileOpRegistry& ops, const std::string& op, int64_t total, Job&& job) {
    const FileOpHandle h = ops.begin(op, total);
    runOnOwnThread([h, job = std::forward<Job>(job)]() mutable { job(h); });
    return h.id;
}

}  // namespace tarvok
