#include "fs/fileop_state.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "base/own_thread.h"
#include "fs/file_conflict.h"
#include "fs/event_sink.h"
#include "fs/fileop_hooks.h"
#include "fs/pendingask.h"
#include "gen/fs_events.h"

namespace tarvok {

const ErrorTag errOpCanceledTag{"opCanceled"};
const ErrorTag errReadOnlyLocationTag{"readOnlyLocation"};
const ErrorTag errFileInUseTag{"fileInUse"};
const Error errOpCanceled("操作已取消", &errOpCanceledTag);
const Error errReadOnlyLocation("该位置为只读，不支持此操作", &errReadOnlyLocationTag);
const Error errFileInUse("文件正在使用中（可能被其它程序或正在进行的文件操作占用）", &errFileInUseTag);

namespace {

struct ActiveOp {
    int64_t id;
    CancelToken token;
};

// The registry lock guards everything here. Nothing else is called while it is held.
struct Registry {
    std::mutex mu;
    int64_t idSeq = 0;
    int64_t running = 0;
    std::vector<ActiveOp> ops;  // in order of start
    FileOpState snapshot;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

FileOpHandle beginFileOp(const std::string& op, int64_t total) {
    FileOpHandle h;
    h.token = CancelToken::make();
    {
        auto& r = registry();
        std::lock_guard lock(r.mu);
        h.id = ++r.idSeq;
        ++r.running;
        r.ops.push_back({h.id, h.token});
        r.snapshot = FileOpState{};
        r.snapshot.active = true;
        r.snapshot.opId = h.id;
        r.snapshot.op = op;
        r.snapshot.total = total;
    }
    fileOpWindowEnsure();
    hangWatchAdd("文件操作 " + op);
    return h;
}

void endFileOp(int64_t id) {
    int64_t runningNow = 0;
    {
        auto& r = registry();
        std::lock_guard lock(r.mu);
        auto it = std::find_if(r.ops.begin(), r.ops.end(), [id](const ActiveOp& o) { return o.id == id; });
        if (it == r.ops.end()) return;
        r.ops.erase(it);
        r.running = std::max<int64_t>(0, r.running - 1);
        if (r.snapshot.opId == id) r.snapshot = FileOpState{};
        runningNow = r.running;
    }
    if (runningNow == 0) fileOpWindowRelease();
    hangWatchDone();
}

void updateFileOp(int64_t id, int64_t current, const std::string& fileName) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    if (r.snapshot.opId != id || id == 0) return;
    r.snapshot.current = current;
    r.snapshot.fileName = fileName;
}

void updateFileOpDevice(int64_t id, int64_t current, const std::string& fileName, const std::string& curFile,
                        int64_t curFileSize) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    if (r.snapshot.opId != id || id == 0) return;
    r.snapshot.current = current;
    r.snapshot.fileName = fileName;
    r.snapshot.curFile = curFile;
    r.snapshot.curFileSize = curFileSize;
    r.snapshot.curFileDone = 0;
    r.snapshot.indeterminate = true;
}

void markOpScanning(int64_t id, bool scanning) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    if (r.snapshot.opId != id || id == 0) return;
    r.snapshot.scanning = scanning;
}

bool storeByteProgress(int64_t id, const ByteProgress& p) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    if (r.snapshot.opId != id || id == 0) return false;
    auto& s = r.snapshot;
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

void emitOpProgress(int64_t id, int64_t current, int64_t total, const std::string& fileName, const std::string& op) {
    updateFileOp(id, current, fileName);
    sendEvent(gen::events::fileOpProgress,
              {{"opId", id}, {"current", current}, {"total", total}, {"fileName", fileName}, {"op", op}});
}

void emitOpDone(int64_t id, const FileOpOutcome& o) {
    endFileOp(id);
    cancelConflictWaits(id);
    cancelElevateWaits(id);
    sendEvent(gen::events::fileOpDone, {{"opId", id},
                                   {"op", o.op},
                                   {"done", o.done},
                                   {"total", o.total},
                                   {"failed", o.failed},
                                   {"skipped", o.skipped},
                                   {"message", o.message},
                                   {"canceled", o.canceled}});
}

void runFailedFileOp(const std::string& op, int64_t total, const std::string& message) {
    auto h = beginFileOp(op, total);
    emitOpProgress(h.id, 0, total, "", op);
    emitOpDone(h.id, {op, 0, total, total, message, false, 0});
}

int64_t startFailedFileOp(const std::string& op, int64_t total, const std::string& message) {
    FileOpHandle h = beginFileOp(op, total);
    runOnOwnThread([id = h.id, op, total, message] {
        emitOpProgress(id, 0, total, "", op);
        emitOpDone(id, {op, 0, total, total, message, false, 0});
    });
    return h.id;
}

int64_t requestCancelAll() {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    for (const auto& o : r.ops) o.token.cancel();
    return static_cast<int64_t>(r.ops.size());
}

bool waitOpsDrained(int64_t exceptId, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto& r = registry();
    for (;;) {
        {
            std::lock_guard lock(r.mu);
            bool other = std::any_of(r.ops.begin(), r.ops.end(), [exceptId](const ActiveOp& o) { return o.id != exceptId; });
            if (!other) return true;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
}

int64_t fileOpActiveNow() {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    return r.running;
}

FileOpState GetFileOpState() {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    FileOpState s = r.snapshot;
    s.active = r.running > 0;
    s.canceled = std::any_of(r.ops.begin(), r.ops.end(), [](const ActiveOp& o) { return o.token.canceled(); });
    return s;
}

Status CancelFileOp() {
    int64_t n = requestCancelAll();
    unblockPendingAsks();
    if (n == 0) return {};
    if (waitOpsDrained(0, std::chrono::seconds(5))) return {};
    return fail("操作正在收尾，文件可能仍被占用，请稍候再试");
}

// ---- reporter ------------------------------------------------------------------------------

OpReporter::OpReporter(int64_t id, std::string opName, int64_t itemTotal)
    : id_(id), opName_(std::move(opName)), itemTotal_(itemTotal) {}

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
    markOpScanning(id_, false);
    emit(true);
}

void OpReporter::emit(bool force) {
    std::lock_guard emitLock(emitMu_);
    const auto now = std::chrono::steady_clock::now();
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
    if (!storeByteProgress(id_, p)) return;

    sendEvent(gen::events::fileOpProgress, {{"opId", id_},
                                       {"current", p.current},
                                       {"total", p.total},
                                       {"fileName", p.fileName},
                                       {"curFile", p.curFile},
                                       {"op", opName_},
                                       {"totalBytes", p.totalBytes},
                                       {"doneBytes", p.doneBytes},
                                       {"curFileSize", p.curFileSize},
                                       {"curFileDone", p.curFileDone}});
}

}  // namespace tarvok
