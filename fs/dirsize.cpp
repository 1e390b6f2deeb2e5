/*
 * Measures folders on a background thread and reports through events. DirSizeScans::start cancels
 * the scan before it, numbers the new one and hands the resolved paths to run, which calls
 * scanDirSize for each folder and sends the results. The Record behind the mutex holds the current
 * token, flag and number, and it is shared with the threads, so an old scan may still be ending
 * while a new one runs. Progress is throttled twice: per folder in scanDirSize and across the
 * whole scan by ProgressGate.
 */
#include "fs/dirsize.h"

#include <winsock2.h>
#include <windows.h>

#include <fmt/format.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/own_thread.h"
#include "base/paths.h"
#include "fs/paths.h"
#include "fs/tree_walk_windows.h"
#include "gen/fs_events.h"

namespace tarvok {

namespace {

using Clock = std::chrono::steady_clock;

// Lets one "dirSizeProgress" through per interval, the first at once.
class ProgressGate {
public:
    // The gate spans all folders, because many small ones would each bring a first and a last
    // report. With an interval of 150 ms, calls at 0, 100, 160 and 300 ms pass at 0 and 160 only.
    bool pass() {
        const auto now = Clock::now();
        if (sent_ && now - last_ < kDirSizeProgressInterval) return false;
        sent_ = true;
        last_ = now;
        return true;
    }

private:
    bool sent_ = false;
    Clock::time_point last_{};
};

}  // namespace

void DirSizeScans::run(const std::shared_ptr<Record>& rec, const std::vector<std::string>& paths, int64_t id,
                       const CancelToken& token) {
    const auto send = [&rec](const std::string& name, const nlohmann::json& payload) {
        if (rec->events) rec->events->emit(name, payload);
    };
    // The scan gives way to the page's own work when the processors are busy.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    if (rec->hangWatch) rec->hangWatch->add(fmt::format("统计容量 {} 项", paths.size()));
    const int64_t total = static_cast<int64_t>(paths.size());
    int64_t done = 0;
    int64_t failed = 0;
    std::string message;
    bool canceled = false;
    nlohmann::json sizes = nlohmann::json::object();
    ProgressGate gate;
    const auto progress = [&](const std::string& current, int64_t bytes, int64_t files) {
        if (!gate.pass()) return;
        send(gen::events::dirSizeProgress, {{"opId", id},
                                                 {"done", done},
                                                 {"total", total},
                                                 {"current", current},
                                                 {"bytes", bytes},
                                                 {"files", files}});
    };
    progress("", 0, 0);
    for (const auto& path : paths) {
        if (token.canceled()) {
            canceled = true;
            break;
        }
        const std::string current = baseName(path);
        progress(current, 0, 0);
        DirSize size = scanDirSize(path, token, [&](int64_t bytes, int64_t files) { progress(current, bytes, files); });
        // The folder under way at a cancel is left out of the sizes and of the done count; folders
        // finished before it stay in the final event.
        if (!size.status && size.status.error().is(errOpCanceled)) {
            canceled = true;
            break;
        }
        // A folder that failed still gets an entry, with the bytes counted up to then, and is
        // counted in both failed and done. Sizes are keyed by path, so a path listed twice has one
        // entry but counts twice.
        sizes[path] = size.bytes;
        const bool ok = size.status.has_value();
        if (!ok) {
            ++failed;
            if (message.empty()) message = size.status.error().message();
        }
        ++done;
        send(gen::events::dirSizeItem, {{"opId", id},
                                             {"path", path},
                                             {"size", size.bytes},
                                             {"files", size.files},
                                             {"done", done},
                                             {"total", total},
                                             {"ok", ok}});
        progress(current, size.bytes, size.files);
    }
    {
        std::lock_guard lock(rec->mu);
        if (rec->seq == id) {  // a newer scan owns the token and the flag
            rec->token = {};
            rec->scanning = false;
        }
    }
    // The watched work ends before its end is told, so whoever hears the end finds no scan in
    // the hang watch.
    if (rec->hangWatch) rec->hangWatch->done();
    send(gen::events::dirSizeDone, {{"opId", id},
                                         {"sizes", std::move(sizes)},
                                         {"scanned", done},
                                         {"total", total},
                                         {"failed", failed},
                                         {"message", message},
                                         {"canceled", canceled}});
}

// Files are summed while the tree is walked, so a canceled or failed walk still returns the bytes
// and files counted so far, together with the error in status.
DirSize scanDirSize(const std::string& path, const CancelToken& token, const DirSizeProgress& progress,
                    const DirSizeClock& clock) {
    const auto now = [&] { return clock ? clock() : Clock::now(); };
    DirSize out;
    bool reported = false;
    Clock::time_point last{};
    std::optional<Error> rootError;
    Status walked = walkTree(path, WalkRoot::AsIs, token, [&](const WalkEntry& e, const Error* error) {
        if (error) {
            // Errors further down are ignored, but one for "." concerns the measured folder
            // itself. It is kept until the walk is over, because the walk goes on regardless.
            if (e.rel == "." && !rootError) rootError = *error;
            return WalkStep::Continue;
        }
        if (e.isDir()) return WalkStep::Continue;
        out.bytes += e.size;
        ++out.files;
        if (progress) {
            const auto t = now();
            // Time is looked at only when a file is counted, so a long stretch of folders without
            // files brings no progress.
            if (!reported || t - last >= kDirSizeProgressInterval) {
                reported = true;
                last = t;
                progress(out.bytes, out.files);
            }
        }
        return WalkStep::Continue;
    });
    if (!walked) {
        out.status = std::unexpected(std::move(walked.error()));
        return out;
    }
    // Sent whatever the interval says, so the caller's last numbers are the final ones, even 0 and
    // 0 for an empty folder.
    if (progress) progress(out.bytes, out.files);
    if (rootError) out.status = std::unexpected(std::move(*rootError));
    return out;
}

DirSizeScans::DirSizeScans(std::shared_ptr<EventEmitter> events, std::shared_ptr<HangWatch> hangWatch)
    : record_(std::make_shared<Record>()) {
    record_->events = std::move(events);
    record_->hangWatch = std::move(hangWatch);
}

void DirSizeScans::start(const std::vector<std::string>& paths) {
    Record& rec = *record_;
    CancelToken token = CancelToken::make();
    int64_t id = 0;
    {
        std::lock_guard lock(rec.mu);
        rec.token.cancel();
        rec.token = token;
        rec.scanning = true;
        // Taken under the same lock as the token swap. If scan 4 is still ending when scan 5
        // starts, seq is 5, so run for id 4 leaves the token and the flag to scan 5.
        id = ++rec.seq;
    }
    std::vector<std::string> resolved;
    resolved.reserve(paths.size());
    for (const auto& p : paths) {
        auto r = resolvePath(p);
        // The total in the events counts the paths that remain here, not those passed in. If none
        // remains, the thread still starts and ends with a done event whose total is 0.
        if (r && !isVirtualPath(*r)) resolved.push_back(std::move(*r));
    }
    // run is static and gets the record by shared_ptr, so a scan under way needs nothing of this
    // object.
    runOnOwnThread([rec = record_, resolved = std::move(resolved), id, token] { run(rec, resolved, id, token); });
}

// Only signals: scanning() stays true until the thread has noticed the cancel and run has cleared
// the flag.
void DirSizeScans::cancel() {
    std::lock_guard lock(record_->mu);
    record_->token.cancel();
}

bool DirSizeScans::scanning() const {
    std::lock_guard lock(record_->mu);
    return record_->scanning;
}

}  // namespace tarvok
