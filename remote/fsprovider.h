// File-system plug-ins and their provider programs. A provider serves one source (a configured
// location's URL or a local archive file) over a line protocol on its standard streams: one
// compact JSON request a line in, one JSON response a line out, and raw bytes of an announced
// size for file contents ("open": response, bytes, trailer line; "put": response, bytes from the
// host, second response). A response answers the request just written, whatever id it carries.
//
// One provider process runs per plug-in, source and table: the control table serves listing,
// properties and changes, the stream table downloads and uploads, so a long transfer never holds
// up a listing. A process is reused until it has been idle for the idle limit (a reaper checks on
// a tick and passes over a session in the middle of an exchange) and restarted at the next use
// after it ended or failed.
//
// There is no clock on an exchange: a slow provider is waited for as long as it takes. A broken
// answer (the output ends, an empty line, a line that is no JSON or longer than the line limit)
// ends the process, which is started again and asked once more; a second failure answers the
// caller with "文件系统插件无响应（已重试）". What ends a wait from outside is the caller's cancel
// token (the provider is ended and the exchange answers errOpCanceled, without a retry) and the
// stopping of the plug-in's providers or of the host (the exchange answers "文件系统插件已停止").
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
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
#include "base/handles.h"
#include "base/timer_queue.h"
#include "fs/fileop_state.h"

namespace tarvok {

// ---- manifests -----------------------------------------------------------------------------

struct FsFieldCfg {
    std::string key, label, type, defaultValue;
    bool required = false;
};

struct FsLocationsCfg {
    std::string scheme;
    std::vector<FsFieldCfg> fields;
};

struct FsCapability {
    std::vector<std::string> openExts;  // trimmed, lower-cased, one leading "." dropped
    bool hasOpenExts = false;           // the manifest lists `openExts` at all
    bool readOnly = false;
    bool writable = false;
    std::optional<FsLocationsCfg> locations;
};

struct FsManifest {
    std::string name, desc, id, version, cmd, iconType, icon;
    FsCapability filesystem;
    std::string source;   // "builtin" or "custom"
    std::string dir;      // full path of the plug-in's folder
    std::string dirName;  // its last name: what identifies the plug-in
};

// A file-system plug-in from its parsed "plugin.json" (type "filesystem" without regard to case, a
// non-empty `cmd`, a `filesystem` object); none for any other document.
std::optional<FsManifest> fsManifestFromDoc(const nlohmann::json& doc, const std::string& source,
                                            const std::string& dir);

// The last element of a relative path ("/" trimmed from both ends first; "/" and "\" both split).
std::string fsBaseName(std::string_view rel);

// ---- the wire records ------------------------------------------------------------------------

struct FsEntry {
    std::string name, rel;
    bool isDir = false;
    int64_t size = 0, mtime = 0;
};

struct FsResp {
    int64_t id = 0;
    bool ok = false;
    std::string err;
    std::vector<FsEntry> entries;
    int64_t size = 0;
    bool isDir = false;
    int64_t mtime = 0;
    bool end = false;
};

// The request line (without its line feed): keys id, op, rel, to, size, the empty ones left out.
std::string fsRequestLine(int64_t id, std::string_view op, std::string_view rel, std::string_view to, int64_t size);
// A response line, trimmed; "插件空响应" or "插件响应解析失败：" with the line (120 characters at most).
Result<FsResp> parseFsResponse(std::string_view line);

// ---- sessions --------------------------------------------------------------------------------

enum class FsTable { Control, Stream };

struct FsProviderConfig {
    // The file-system plug-in of a folder name, read afresh ("文件系统插件不存在：%s" when none).
    std::function<Result<FsManifest>(const std::string& dirName)> manifestFor;
    // The source a provider is started with (the location's password put back in).
    std::function<std::string(const std::string& dirName, const std::string& source)> launchSource;
    std::function<void(HANDLE process)> joinJob;  // into the kill-on-close job
    std::shared_ptr<Timers> timers;               // the reaper's tick
    std::function<std::chrono::steady_clock::time_point()> now;  // the reaper's clock
    std::chrono::milliseconds idleLimit{180000};
    std::chrono::milliseconds reapTick{60000};
    size_t lineLimit = 64u << 20;  // the longest response line (the memory one answer may take)
};

// The error of an exchange whose provider was stopped under it (plug-in removed or updated, host
// ended): "文件系统插件已停止".
extern const ErrorTag errFsProviderStoppedTag;

class FsProviderHost;
class FsReadStream;

// One provider process for one plug-in and source in one table.
class FsSession : public std::enable_shared_from_this<FsSession> {
public:
    FsSession(FsProviderHost& host, std::string dirName, std::string exePath, std::string source);
    ~FsSession();
    FsSession(const FsSession&) = delete;
    FsSession& operator=(const FsSession&) = delete;

    // One exchange: the response with `ok` true, or the error (the provider's `err` unchanged).
    // A set `cancel` ends the exchange (and its provider) with errOpCanceled.
    Result<FsResp> call(std::string_view op, std::string_view rel, std::string_view to = {},
                        const CancelToken& cancel = {});
    // A download; the session stays locked until the stream is closed or abandoned, and `cancel`
    // is watched as long.
    Result<std::unique_ptr<FsReadStream>> open(std::string_view rel, const CancelToken& cancel = {});
    // An upload of exactly `size` bytes that `read` hands over in pieces (an empty piece: the end).
    Status put(std::string_view rel, int64_t size, const std::function<Result<std::string_view>()>& read,
               const CancelToken& cancel = {});

    const std::string& exePath() const { return exePath_; }
    const std::string& source() const { return source_; }
    // The running provider's process id (0 when none), for tests and diagnostics.
    unsigned long pid();
    bool alive();

private:
    friend class FsProviderHost;
    friend class FsReadStream;
    struct Process;
    class Watch;

    // The start of every use under the held lock: refused once stopped or canceled; lastUsed set.
    Status beginLocked(const CancelToken& cancel);
    Status spawnLocked();
    void killLocked();
    void touchLocked();
    // The first exchange of an operation with up to two attempts, under the held lock.
    Result<FsResp> exchangeLocked(std::string_view op, std::string_view rel, std::string_view to, int64_t size);
    Result<FsResp> readResponseLocked();
    Result<std::string> readLineLocked();
    // Reads at most `want` bytes of the output (0: the end), waiting as long as the provider takes.
    Result<size_t> readSomeLocked(char* dst, size_t want);
    Status writeAllLocked(std::string_view bytes);
    // Why a pipe of `proc` broke when it was ended from outside: errOpCanceled or the stop.
    static std::optional<Error> endedFromOutside(const Process& proc);

    // A use's cancel token, watched by the host from the use's start to its end.
    void startWatch(const CancelToken& cancel);
    void endWatch();
    // From outside the session's lock: ends the running provider when the watched token is set,
    // and for good when the session is stopped (no new process starts afterwards).
    void endIfCanceled();
    bool stop();  // true when a provider was running

    FsProviderHost& host_;
    const std::string dirName_, exePath_, source_;
    std::mutex mu_;  // held for a whole exchange and while a download is open
    std::shared_ptr<Process> proc_;
    uint64_t generation_ = 0;
    bool alive_ = false;
    std::chrono::steady_clock::time_point lastUsed_;
    std::vector<char> buf_;
    size_t bufPos_ = 0, bufLen_ = 0;
    uint32_t requestBump_ = 0;  // keeps two requests of one tick apart in their ids
    // What the cancel watch and the stopping see of the session without its lock.
    std::mutex outsideMu_;
    std::shared_ptr<Process> running_;
    CancelToken watched_;
    bool stopped_ = false;
};

// An open download. Read reports the end with 0; a provider that stops before the announced size
// fails the read ("插件数据流意外结束"), never a short whole file.
class FsReadStream {
public:
    FsReadStream(std::shared_ptr<FsSession> session, std::unique_lock<std::mutex> lock, int64_t size,
                 std::unique_ptr<FsSession::Watch> watch);
    ~FsReadStream();  // closes when neither Close nor Abandon came first
    int64_t size() const { return size_; }
    Result<size_t> read(char* dst, size_t cap);
    void close();    // reads what is left and the trailer, then releases the session
    void abandon();  // ends the provider and releases the session

private:
    void release();

    std::shared_ptr<FsSession> session_;
    std::unique_lock<std::mutex> lock_;
    std::unique_ptr<FsSession::Watch> watch_;
    int64_t size_, left_;
    bool closed_ = false;
};

class FsProviderHost {
public:
    explicit FsProviderHost(FsProviderConfig config);
    ~FsProviderHost();
    FsProviderHost(const FsProviderHost&) = delete;
    FsProviderHost& operator=(const FsProviderHost&) = delete;

    // The session of a plug-in and source, made on first use; "文件系统插件不存在：%s" or
    // "文件系统插件 exe 缺失：%s" when it cannot be.
    Result<std::shared_ptr<FsSession>> session(const std::string& dirName, const std::string& source, FsTable table);

    // The exchanges of the control table (readBytes: the stream table); `cancel` as in FsSession.
    Result<std::vector<FsEntry>> listEntries(const std::string& dirName, const std::string& source, const std::string& rel,
                                             const CancelToken& cancel = {});
    Result<FsEntry> stat(const std::string& dirName, const std::string& source, const std::string& rel,
                         const CancelToken& cancel = {});
    Status rename(const std::string& dirName, const std::string& source, const std::string& rel, const std::string& to,
                  const CancelToken& cancel = {});
    // The whole file of at most `limit` bytes ("文件超过 %.0fMB 上限，暂不支持" beyond it).
    Result<std::string> readBytes(const std::string& dirName, const std::string& source, const std::string& rel,
                                  int64_t limit, const CancelToken& cancel = {});
    Result<FsManifest> manifestFor(const std::string& dirName) const { return config_.manifestFor(dirName); }
    bool writable(const std::string& dirName) const;

    // Ends every provider of a plug-in in both tables, also one in the middle of an exchange, and
    // forgets their sessions; the count of running providers ended.
    int killSessionsForDir(const std::string& dirName);
    // One pass of the reaper (what its tick runs).
    void reapIdle();

    const FsProviderConfig& config() const { return config_; }

private:
    friend class FsSession;
    void startReaperOnce();
    void armReaper();
    // The sessions whose exchange has a cancel token, looked at on a short real-time tick while
    // there are any.
    void watch(const std::shared_ptr<FsSession>& s);
    void unwatch(const FsSession* s);
    void cancelTick();

    FsProviderConfig config_;
    std::shared_ptr<TimerThread> cancelTimer_;  // the cancel tick, on real time
    std::mutex watchMu_;
    std::vector<std::shared_ptr<FsSession>> watched_;
    bool tickArmed_ = false, watchEnded_ = false;
    std::mutex tablesMu_;
    std::map<std::string, std::shared_ptr<FsSession>> control_, stream_;
    std::once_flag reaperOnce_;
    std::mutex reaperMu_;
    uint64_t reaperTimer_ = 0;
    bool stopping_ = false;
};

}  // namespace tarvok
