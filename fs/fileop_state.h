// The file-operation registry: every long file operation of the program (local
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
#include <vector>

#include "base/error.h"
#include "base/event_emitter.h"
#include "fs/fileop_hooks.h"
#include "fs/pendingask.h"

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

struct FileOpOutcome {
    std::string op;
    int64_t done = 0;     // top-level items copied, moved or deleted
    int64_t total = 0;    // all items
    int64_t failed = 0;   // items that failed
    std::string message;  // the first failure's text, or empty
    bool canceled = false;
    int64_t skipped = 0;  // items the user skipped
};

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

// The registry of one program, made once by its root and handed to every executor of file
// operations (the local jobs here, the device, WebDAV and plug-in-location jobs above). One lock
// guards its id sequence, running count, running list and snapshot; nothing else is called while
// it is held. Made as a shared object: what it runs on a task of its own keeps it alive.
class FileOpRegistry : public std::enable_shared_from_this<FileOpRegistry> {
public:
    // Events go out through `events`; the operations' questions are `asks` (never null: withdrawn
    // when an operation ends, released when all are cancelled); `window` is told of starts and of
    // the last end, `hangWatch` watches every operation (either may be absent).
    FileOpRegistry(std::shared_ptr<EventEmitter> events, std::shared_ptr<PendingAsks> asks,
                   std::shared_ptr<OperationWindow> window = {}, std::shared_ptr<HangWatch> hangWatch = {});
    FileOpRegistry(const FileOpRegistry&) = delete;
    FileOpRegistry& operator=(const FileOpRegistry&) = delete;

    // The questions of the registered operations.
    PendingAsks& asks() const { return *asks_; }

    // Registers an operation of kind `op` ("copy", "move", "delete", "purge", or an executor's
    // own) with `total` top-level items; its snapshot becomes the current one.
    FileOpHandle begin(const std::string& op, int64_t total);
    // Unregisters it. Ending an id that is not registered changes nothing.
    void end(int64_t id);

    // Count form of "fileOpProgress" {opId, current, total, fileName, op}; also updates the
    // snapshot when `id` is the snapshot's operation.
    void emitProgress(int64_t id, int64_t current, int64_t total, const std::string& fileName, const std::string& op);
    // Byte form of "fileOpProgress" {opId, current, total, fileName, curFile, op, totalBytes,
    // doneBytes, curFileSize, curFileDone}; the snapshot is the caller's (storeByteProgress).
    void emitByteProgress(int64_t id, const std::string& op, const ByteProgress& progress);
    // The form of a device transfer, whose bytes are not known: {opId, current, total, fileName,
    // curFile, curFileSize, curFileDone 0, totalBytes 0, doneBytes 0, indeterminate true, op}; the
    // snapshot takes the item and the file (updateDevice).
    void emitDeviceProgress(int64_t id, int64_t current, int64_t total, const std::string& fileName,
                            const std::string& curFile, int64_t curFileSize, const std::string& op);
    // Ends the operation, withdraws its questions and forgets its remembered conflict answer, and
    // sends "fileOpDone" {opId, op, done, total, failed, skipped, message, canceled}. A job that
    // calls it does not call end again.
    void emitDone(int64_t id, const FileOpOutcome& outcome);

    // Registers an operation and ends it at once with every item failed with `message`: the
    // answer of an executor that cannot start (a read-only location, an owner that cannot be reached).
    void runFailed(const std::string& op, int64_t total, const std::string& message);
    // The same, registered now and ended on a task of its own: the operation's id, which a page
    // method gives back before the operation's "fileOpDone" can arrive.
    int64_t startFailed(const std::string& op, int64_t total, const std::string& message);

    // Snapshot updates, each applied only when `id` is the snapshot's operation.
    void update(int64_t id, int64_t current, const std::string& fileName);
    void updateDevice(int64_t id, int64_t current, const std::string& fileName, const std::string& curFile,
                      int64_t curFileSize);
    void markScanning(int64_t id, bool scanning);
    // Copies byte progress into the snapshot (scanning cleared) when `id` is the snapshot's
    // operation; false, and nothing changed, otherwise.
    bool storeByteProgress(int64_t id, const ByteProgress& progress);

    // Sets the token of every registered operation; returns how many there are.
    int64_t requestCancelAll();
    // Waits until no registered operation other than `exceptId` remains, polling every 15 ms;
    // false when the time-out passes first.
    bool waitDrained(int64_t exceptId, std::chrono::milliseconds timeout);
    // The running count, for the operation window.
    int64_t activeNow() const;

    // ---- the page's methods --------------------------------------------------------------

    // GetFileOpState: a copy of the snapshot with `active` := running count above 0 and
    // `canceled` := any registered operation's token is set. Never fails.
    FileOpState state() const;
    // CancelFileOp: cancels every running operation, answers every waiting question with cancel
    // and waits up to 5 s for the operations to end.
    Status cancelAll();

private:
    struct ActiveOp {
        int64_t id;
        CancelToken token;
    };
    void send(const std::string& name, const nlohmann::json& payload) const;

    const std::shared_ptr<EventEmitter> events_;
    const std::shared_ptr<PendingAsks> asks_;
    const std::shared_ptr<OperationWindow> window_;
    const std::shared_ptr<HangWatch> hangWatch_;

    mutable std::mutex mu_;  // the registry lock: guards the four below
    int64_t idSeq_ = 0;
    int64_t running_ = 0;
    std::vector<ActiveOp> ops_;  // in order of start
    FileOpState snapshot_;
};

// ---- the byte-progress reporter of one job -----------------------------------------------

// Created by a job after FileOpRegistry::begin and shared by the job's task and the primitives it calls.
// Byte-form events go out at most once per 150 ms unless forced, and only while the job's
// operation owns the snapshot.
class OpReporter final : public ProgressSink {
public:
    OpReporter(FileOpRegistry& ops, int64_t id, std::string opName, int64_t itemTotal);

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
    FileOpRegistry& ops_;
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
