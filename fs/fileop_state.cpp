/*
 * Keeps the list of running file operations under one lock and turns their progress into a
 * readable snapshot and events. A job calls begin, reports under the id it got, directly or
 * through an OpReporter, and finishes with emitDone, which unregisters it before announcing the
 * result. The snapshot follows only the operation begun last, while the running count and the
 * tokens cover all of them. Window, watchdog, questions and events are called after the lock is
 * released.
 */
#include "fs/fileop_state.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "base/own_thread.h"
#include "gen/fs_events.h"

namespace tarvok {

const ErrorTag errOpCanceledTag{"opCanceled"};
const ErrorTag errReadOnlyLocationTag{"readOnlyLocation"};
const ErrorTag errFileInUseTag{"fileInUse"};
const Error errOpCanceled("操作已取消", &errOpCanceledTag);
const Error errReadOnlyLocation("该位置为只读，不支持此操作", &errReadOnlyLocationTag);
const Error errFileInUse("文件正在使用中（可能被其它程序或正在进行的文件操作占用）", &errFileInUseTag);

FileOpRegistry::FileOpRegistry(std::shared_ptr<EventEmitter> events, std::shared_ptr<PendingAsks> asks,
                               std::shared_ptr<OperationWindow> window, std::shared_ptr<HangWatch> hangWatch)
    : events_(std::move(events)), asks_(std::move(asks)), window_(std::move(window)), hangWatch_(std::move(hangWatch)) {}

void FileOpRegistry::send(const std::string& name, const nlohmann::json& payload) const {
    if (events_) events_->emit(name, payload);
}

FileOpHandle FileOpRegistry::begin(const std::string& op, int64_t total) {
    FileOpHandle h;
    h.token = CancelToken::make();
    {
        std::lock_guard lock(mu_);
        // Ids start at 1, which leaves 0 free to mean no operation in the snapshot and in
        // waitDrained.
        h.id = ++idSeq_;
        ++running_;
        ops_.push_back({h.id, h.token});
        // Starting from an empty snapshot drops the previous operation's counters. If that
        // operation is still running, its id no longer matches and its later updates are ignored.
        snapshot_ = FileOpState{};
        snapshot_.active = true;
        snapshot_.opId = h.id;
        snapshot_.op = op;
        snapshot_.total = total;
    }
    // mu_ is not recursive and is released by now, so the window can call activeNow() from here
    // without deadlock.
    if (window_) window_->ensure();
    if (hangWatch_) hangWatch_->add("文件操作 " + op);
    return h;
}

void FileOpRegistry::end(int64_t id) {
    int64_t runningNow = 0;
    {
        std::lock_guard lock(mu_);
        auto it = std::find_if(ops_.begin(), ops_.end(), [id](const ActiveOp& o) { return o.id == id; });
        // A repeated end leaves here, before the window and the watchdog are told, so each add is
        // matched by at most one done.
        if (it == ops_.end()) return;
        ops_.erase(it);
        running_ = std::max<int64_t>(0, running_ - 1);
        // The snapshot is not handed back to an older operation: with 1 and 2 running, end(2)
        // leaves opId 0 although 1 goes on, and end(1) would have left the snapshot of 2 alone.
        if (snapshot_.opId == id) snapshot_ = FileOpState{};
        runningNow = running_;
    }
    if (runningNow == 0 && window_) window_->release();
    if (hangWatch_) hangWatch_->done();
}

void FileOpRegistry::update(int64_t id, int64_t current, const std::string& fileName) {
    std::lock_guard lock(mu_);
    // The test for 0 matters because an empty snapshot has opId 0 and would otherwise accept
    // progress while nothing owns it.
    if (snapshot_.opId != id || id == 0) return;
    snapshot_.current = current;
    snapshot_.fileName = fileName;
}

void FileOpRegistry::updateDevice(int64_t id, int64_t current, const std::string& fileName, const std::string& curFile,
                                  int64_t curFileSize) {
    std::lock_guard lock(mu_);
    if (snapshot_.opId != id || id == 0) return;
    snapshot_.current = current;
    snapshot_.fileName = fileName;
    snapshot_.curFile = curFile;
    snapshot_.curFileSize = curFileSize;
    snapshot_.curFileDone = 0;
    // No other update clears this flag; it lasts until begin or end replaces the snapshot.
    snapshot_.indeterminate = true;
}

void FileOpRegistry::markScanning(int64_t id, bool scanning) {
    std::lock_guard lock(mu_);
    if (snapshot_.opId != id || id == 0) return;
    snapshot_.scanning = scanning;
}

bool FileOpRegistry::storeByteProgress(int64_t id, const ByteProgress& p) {
    std::lock_guard lock(mu_);
    if (snapshot_.opId != id || id == 0) return false;
    auto& s = snapshot_;
    s.current = p.current;
    s.total = p.total;
    s.fileName = p.fileName;
    s.curFile = p.curFile;
    s.scanning = false;
    s.totalBytes = p.totalBytes;
    s.doneBytes = p.doneBytes;
    s.curFileSize = p.curFileSize;
    s.curFileDone = p.curFileDone;
    return true;
}

void FileOpRegistry::emitProgress(int64_t id, int64_t current, int64_t total, const std::string& fileName,
                                  const std::string& op) {
    // The event below goes out even when this update is ignored because a newer operation owns the
    // snapshot. The total is only sent, so the snapshot keeps the one given to begin.
    update(id, current, fileName);
    send(gen::events::fileOpProgress,
         {{"opId", id}, {"current", current}, {"total", total}, {"fileName", fileName}, {"op", op}});
}

void FileOpRegistry::emitByteProgress(int64_t id, const std::string& op, const ByteProgress& p) {
    send(gen::events::fileOpProgress, {{"opId", id},
                                       {"current", p.current},
                                       {"total", p.total},
                                       {"fileName", p.fileName},
                                       {"curFile", p.curFile},
                                       {"op", op},
                                       {"totalBytes", p.totalBytes},
                                       {"doneBytes", p.doneBytes},
                                       {"curFileSize", p.curFileSize},
                                       {"curFileDone", p.curFileDone}});
}

void FileOpRegistry::emitDeviceProgress(int64_t id, int64_t current, int64_t total, const std::string& fileName,
                                        const std::string& curFile, int64_t curFileSize, const std::string& op) {
    updateDevice(id, current, fileName, curFile, curFileSize);
    send(gen::events::fileOpProgress, nlohmann::json{{"opId", id}, {"current", current}, {"total", total},
                                                      {"fileName", fileName}, {"curFile", curFile},
                                                      {"curFileSize", curFileSize}, {"curFileDone", 0},
                                                      {"totalBytes", 0}, {"doneBytes", 0}, {"indeterminate", true},
                                                      {"op", op}});
}

void FileOpRegistry::emitDone(int64_t id, const FileOpOutcome& o) {
    // Unregistering comes first, so a listener that reads state() on "fileOpDone" no longer finds
    // this operation counted or its token considered.
    end(id);
    asks_->withdraw(id);
    send(gen::events::fileOpDone, {{"opId", id},
                                   {"op", o.op},
                                   {"done", o.done},
                                   {"total", o.total},
                                   {"failed", o.failed},
                                   {"skipped", o.skipped},
                                   {"message", o.message},
                                   {"canceled", o.canceled}});
}

void FileOpRegistry::runFailed(const std::string& op, int64_t total, const std::string& message) {
    auto h = begin(op, total);
    emitProgress(h.id, 0, total, "", op);
    // The values fill FileOpOutcome by position: a total of 3 gives done 0, total 3, failed 3,
    // then the message, not canceled, skipped 0.
    emitDone(h.id, {op, 0, total, total, message, false, 0});
}

int64_t FileOpRegistry::startFailed(const std::string& op, int64_t total, const std::string& message) {
    FileOpHandle h = begin(op, total);
    // The task holds a shared pointer to the registry, so the registry outlives the caller if need
    // be. shared_from_this throws when the registry is not owned by a shared_ptr.
    runOnOwnThread([self = shared_from_this(), id = h.id, op, total, message] {
        self->emitProgress(id, 0, total, "", op);
        self->emitDone(id, {op, 0, total, total, message, false, 0});
    });
    return h.id;
}

int64_t FileOpRegistry::requestCancelAll() {
    std::lock_guard lock(mu_);
    // This only sets flags; the operations stay listed until their jobs call end.
    for (const auto& o : ops_) o.token.cancel();
    return static_cast<int64_t>(ops_.size());
}

bool FileOpRegistry::waitDrained(int64_t exceptId, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard lock(mu_);
            bool other = std::any_of(ops_.begin(), ops_.end(), [exceptId](const ActiveOp& o) { return o.id != exceptId; });
            // The list is checked before the clock, so even a zero time-out gets one look. The
            // lock is dropped before the sleep, since end needs it to remove an operation.
            if (!other) return true;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
}

int64_t FileOpRegistry::activeNow() const {
    std::lock_guard lock(mu_);
    return running_;
}

FileOpState FileOpRegistry::state() const {
    std::lock_guard lock(mu_);
    FileOpState s = snapshot_;
    // Taken from the count, because the snapshot may have been cleared by the end of the newest
    // operation while older ones still run.
    s.active = running_ > 0;
    s.canceled = std::any_of(ops_.begin(), ops_.end(), [](const ActiveOp& o) { return o.token.canceled(); });
    return s;
}

Status FileOpRegistry::cancelAll() {
    int64_t n = requestCancelAll();
    // The tokens are set before the questions are released, so a job that wakes from its question
    // already finds itself canceled. Without the release, a job blocked on a question could not
    // end within the wait below.
    asks_->unblockAll();
    if (n == 0) return {};
    // No operation has id 0, so this waits for all of them, including any begun after the cancel.
    if (waitDrained(0, std::chrono::seconds(5))) return {};
    return fail("操作正在收尾，文件可能仍被占用，请稍候再试");
}

// ---- reporter ------------------------------------------------------------------------------

OpReporter::OpReporter(FileOpRegistry& ops, int64_t id, std::string opName, int64_t itemTotal)
    : ops_(ops), id_(id), opName_(std::move(opName)), itemTotal_(itemTotal) {}

// Sends nothing itself; the next emit that passes the time limit carries the new item.
void OpReporter::setContext(int64_t index, const std::string& name) {
    std::lock_guard lock(ctxMu_);
    itemCur_ = index;
    topItem_ = name;
}

void OpReporter::beginCur(const std::string& name, int64_t size) {
    curSize_ = size;
    curDone_ = 0;
    {
        std::lock_guard lock(ctxMu_);
        curFileNm_ = name;
    }
    emit(false);
}

void OpReporter::addCur(int64_t bytes) {
    // Only the current file's count grows here; doneBytes_ takes the file in finishCur. For a
    // 100-byte file, addCur(40) shows curFileDone 40 with doneBytes unchanged, and finishCur(100)
    // then adds 100 and resets curFileDone to 0, so no byte is counted twice.
    curDone_ += bytes;
    emit(false);
}

void OpReporter::finishCur(int64_t size) {
    if (size > 0) doneBytes_ += size;
    curSize_ = 0;
    curDone_ = 0;
    emit(false);
}

void OpReporter::account(int64_t bytes) {
    if (bytes <= 0) return;
    doneBytes_ += bytes;
    emit(false);
}

void OpReporter::setTotal(int64_t bytes) {
    totalBytes_ = bytes;
    ops_.markScanning(id_, false);
    // Forced, so the page learns the total even if another event went out less than 150 ms ago.
    emit(true);
}

void OpReporter::emit(bool force) {
    // Held until the event is sent, so this reporter's events leave in order with their snapshots.
    // An event handler must not call back into emit on the same thread. Progress calls from
    // several threads queue here.
    std::lock_guard emitLock(emitMu_);
    const auto now = std::chrono::steady_clock::now();
    // The first emit always passes. After one at 0 ms, an unforced one at 100 ms is dropped and
    // one at 160 ms goes out; dropped calls lose nothing, since the counters are read afresh
    // below.
    if (!force && emittedOnce_ && now - lastEmit_ < std::chrono::milliseconds(150)) return;
    lastEmit_ = now;
    emittedOnce_ = true;

    ByteProgress p;
    {
        std::lock_guard ctxLock(ctxMu_);
        p.current = itemCur_;
        p.fileName = topItem_;
        p.curFile = curFileNm_;
    }
    p.total = itemTotal_;
    p.totalBytes = totalBytes_.load();
    p.doneBytes = doneBytes_.load();
    p.curFileSize = curSize_.load();
    p.curFileDone = curDone_.load();
    // When a newer operation owns the snapshot, the event is skipped too, so the page is not sent
    // byte progress from two reporters in turn.
    if (!ops_.storeByteProgress(id_, p)) return;
    ops_.emitByteProgress(id_, opName_, p);
}

}  // namespace tarvok
