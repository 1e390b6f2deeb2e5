/*
 * Keeps the running outcome of one file operation: the constructor announces it with nothing done,
 * settle, failed and ask add each item's result, and end sends the totals.
 */
#include "fs/item_job.h"

namespace tarvok {

ItemJob::ItemJob(FileOpRegistry& registry, const FileOpHandle& handle, const std::string& op, int64_t total)
    : ops(registry), h(handle), rep(registry, handle.id, op, total) {
    out.op = op;
    out.total = total;
    ops.emitProgress(h.id, 0, total, "", op);
}

void ItemJob::failed(const Error& e) {
    ++out.failed;
    if (out.message.empty()) out.message = e.message();
}

bool ItemJob::settle(const Status& s) {
    if (s) {
        ++out.done;
        return true;
    }
    // A cancelled item is not counted as a failure; a real failure still answers true, so the
    // remaining items run.
    if (s.error().is(errOpCanceled)) {
        out.canceled = true;
        return false;
    }
    failed(s.error());
    return true;
}

ItemJob::Reply ItemJob::ask(ConflictQuestion q, int64_t index) {
    q.opId = h.id;
    q.index = index;
    q.total = out.total;
    q.singleItem = out.total == 1;
    const std::string answer = ops.asks().askConflict(q);
    if (answer.empty()) {
        out.canceled = true;
        return Reply::Cancel;
    }
    if (answer == "skip") {
        ++out.skipped;
        return Reply::Skip;
    }
    // An answer other than empty, skip or rename counts as replace.
    return answer == "rename" ? Reply::Rename : Reply::Replace;
}

FileOpOutcome ItemJob::end(const Error* allFailed) {
    if (allFailed) {
        // Overwrites what was counted before: with five items, failed becomes 5.
        out.failed = out.total;
        out.message = allFailed->message();
    }
    ops.emitDone(h.id, out);
    return out;
}

}  // namespace tarvok
