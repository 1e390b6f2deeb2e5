// The file-operation registry: every long file operation of the process (local
// copy, move, delete and purge jobs, device and remote transfers, the elevated
// run) registers here once and ends here once. The registry hands out ids and
// cancel tokens, keeps the running list and the snapshot of the operation begun
// last, sends "fileOpProgress" and "fileOpDone", and offers the byte-progress
// reporter the jobs feed. It is also the page's cancel entry and state read.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "base/error.h"

namespace tarvok {

// ---- shared errors: compared by identity (Error::is), also when wrapped -------------------

extern const ErrorTag errOpCanceledTag;
extern const ErrorTag errReadOnlyLocationTag;
extern const ErrorTag errFileInUseTag;
extern const Error errOpCanceled;        // "操作已取消"
extern const Error errReadOnlyLocation;  // "该位置为只读，不支持此操作"
extern const Error errFileInUse;         // "文件正在使用中（可能被其它程序或正在进行的文件操作占用）"

// ---- cancel token ------------------------------------------------------------------------

// One operation's cancel flag. A default-constructed token is absent: it reads false and
// cancelling it does nothing. A token is only ever set, never cleared.
class CancelToken {
public:
    CancelToken() = default;
    static CancelToken make() {
        CancelToken t;
        t.flag_ = std::make_shared<std::atomic<bool>>(false);
        return t;
    }
    bool canceled() const { return flag_ && flag_->load(std::memory_order_relaxed); }
    void cancel() const {
        if (flag_) flag_->store(true);
    }
    explicit operator bool() const { return static_cast<bool>(flag_); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

// ---- byte progress -----------------------------------------------------------------------

// The receiver of byte progress that copy, move and delete primitives call. A primitive given
// no sink (nullptr) reports nothing.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void account(int64_t bytes) = 0;                          // handled without copying
    virtual void addCur(int64_t bytes) = 0;                           // bytes of the current file
    virtual void beginCur(const std::string& name, int64_t size) = 0;  // a file starts
    virtual void finishCur(int64_t size) = 0;                          // the file is complete
};

// ---- the snapshot ------------------------------------------------------------------------

struct FileOpState {
    bool active = false;
    int64_t opId = 0;
    std::string op;
    int64_t current = 0;
    int64_t total = 0;
    std::string fileName;
    std::string curFile;
    bool canceled = false;
    bool scanning = false;
    int64_t totalBytes = 0;
    int64_t doneBytes = 0;
    int64_t curFileSize = 0;
    int64_t curFileDone = 0;
    bool indeterminate = false;

    bool operator==(const FileOpState&) const = default;
};

template <class Json>
void to_json(Json& j, const FileOpState& s) {
    j = Json::object();
    j["active"] = s.active;
    j["opId"] = s.opId;
    j["op"] = s.op;
    j["current"] = s.current;
    j["total"] = s.total;
    j["fileName"] = s.fileName;
    j["curFile"] = s.curFile;
    j["canceled"] = s.canceled;
    j["scanning"] = s.scanning;
    j["totalBytes"] = s.totalBytes;
    j["doneBytes"] = s.doneBytes;
    j["curFileSize"] = s.curFileSize;
    j["curFileDone"] = s.curFileDone;
    j["indeterminate"] = s.indeterminate;
}

// ---- registration ------------------------------------------------------------------------

struct FileOpHandle {
    int64_t id = 0;
    CancelToken token;
};

// Registers an operation of kind `op` ("copy", "move", "delete", "purge", or an executor's own)
// with `total` top-level items; its snapshot becomes the current one.
FileOpHandle beginFileOp(const std::string& op, int64_t total);
// Unregisters it. Ending an id that is not registered changes nothing.
void endFileOp(int64_t id);

// Count form of "fileOpProgress" {opId, current, total, fileName, op}; also updates the snapshot
// when `id` is the snapshot's operation.
void emitOpProgress(int64_t id, int64_t current, int64_t total, const std::string& fileName, const std::string& op);

struct FileOpOutcome {
    std::string op;
    int64_t done = 0;     // top-level items copied, moved or deleted
    int64_t total = 0;    // all items
    int64_t failed = 0;   // items that failed
    std::string message;  // the first failure's text, or empty
    bool canceled = false;
    int64_t skipped = 0;  // items the user skipped
};
// Ends the operation, withdraws its questions and forgets its remembered conflict answer, and
// sends "fileOpDone" {opId, op, done, total, failed, skipped, message, canceled}. A job that calls
// it does not call endFileOp again.
void emitOpDone(int64_t id, const FileOpOutcome& outcome);

// Registers an operation and ends it at once with every item failed with `message`: the answer
// of an executor that cannot start (a read-only location, an owner that cannot be reached).
void runFailedFileOp(const std::string& op, int64_t total, const std::string& message);
// The same, registered now and ended on a task of its own: the operation's id, which a page method
// gives back before the operation's "fileOpDone" can arrive.
int64_t startFailedFileOp(const std::string& op, int64_t total, const std::string& message);

// Snapshot updates, each applied only when `id` is the snapshot's operation.
void updateFileOp(int64_t id, int64_t current, const std::string& fileName);
void updateFileOpDevice(int64_t id, int64_t current, const std::string& fileName, const std::string& curFile,
                        int64_t curFileSize);
void markOpScanning(int64_t id, bool scanning);

// The byte-form fields that a reporter (or the elevated run) writes into the snapshot.
struct ByteProgress {
    int64_t current = 0;
    int64_t total = 0;
    std::string fileName;
    std::string curFile;
    int64_t totalBytes = 0;
    int64_t doneBytes = 0;
    int64_t curFileSize = 0;
    int64_t curFileDone = 0;
};
// Copies byte progress into the snapshot (scanning cleared) when `id` is the snapshot's
// operation; false, and nothing changed, otherwise.
bool storeByteProgress(int64_t id, const ByteProgress& progress);

// Sets the token of every registered operation; returns how many there are.
int64_t requestCancelAll();
// Waits until no registered operation other than `exceptId` remains, polling every 15 ms; false
// when the time-out passes first.
bool waitOpsDrained(int64_t exceptId, std::chrono::milliseconds timeout);
// The running count, for the operation window.
int64_t fileOpActiveNow();

// ---- the page's methods ------------------------------------------------------------------

// A copy of the snapshot with `active` := running count above 0 and `canceled` := any registered
// operation's token is set. Never fails.
FileOpState GetFileOpState();
// Cancels every running operation, answers every waiting question with cancel and waits up to
// 5 s for the operations to end.
Status CancelFileOp();

// ---- the byte-progress reporter of one job -----------------------------------------------

// Created by a job after beginFileOp and shared by the job's task and the primitives it calls.
// Byte-form events go out at most once per 150 ms unless forced, and only while the job's
// operation owns the snapshot.
class OpReporter final : public ProgressSink {
public:
    OpReporter(int64_t id, std::string opName, int64_t itemTotal);

    void setContext(int64_t index, const std::string& name);
    void beginCur(const std::string& name, int64_t size) override;
    void addCur(int64_t bytes) override;
    void finishCur(int64_t size) override;
    void account(int64_t bytes) override;
    void setTotal(int64_t bytes);
    void emit(bool force);

    int64_t id() const { return id_; }
    int64_t doneBytes() const { return doneBytes_.load(); }
    int64_t totalBytes() const { return totalBytes_.load(); }

private:
    const int64_t id_;
    const std::string opName_;
    const int64_t itemTotal_;
    std::atomic<int64_t> totalBytes_{0};
    std::atomic<int64_t> doneBytes_{0};
    std::atomic<int64_t> curSize_{0};
    std::atomic<int64_t> curDone_{0};

    std::mutex emitMu_;  // serialises emits; guards lastEmit_
    std::chrono::steady_clock::time_point lastEmit_{};
    bool emittedOnce_ = false;

    std::mutex ctxMu_;  // guards the three fields below
    int64_t itemCur_ = 0;
    std::string topItem_;
    std::string curFileNm_;
};

}  // namespace tarvok
