// Companion children: long-lived children (the program itself started with "--companion" and a
// kind) that do heavy work for the page's plug-ins over the line protocol of
// pluginhost/companion_protocol. At most one child runs per kind: started on the first call,
// reused by later ones, and asked to end (its standard input closed) once it has been idle for a
// while after its last answer. Notifications of a child reach the pages as the event
// "companion:" + method.
//
// A call waits for its reply at most the call limit; every notification of the child (its
// progress) starts that limit again for the calls waiting on it, so long work that reports
// progress is never cut off, while a child that goes silent still fails its calls.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/timer_queue.h"

namespace tarvok {

struct CompanionConfig {
    std::string exe;                                  // started with "--companion" and the kind
    std::function<void(HANDLE process)> joinJob;      // into the kill-on-close job
    std::function<void(const std::string& event, const nlohmann::json& payload)> emit;
    std::shared_ptr<Timers> timers;                   // the call limits and idle ends
    std::chrono::milliseconds callLimit{120000};
    std::chrono::milliseconds idleLimit{90000};
};

class CompanionSession;

class CompanionHost {
public:
    explicit CompanionHost(CompanionConfig config);
    // Ends every child it started.
    ~CompanionHost();
    CompanionHost(const CompanionHost&) = delete;
    CompanionHost& operator=(const CompanionHost&) = delete;

    // The page method: the plug-in id names the kind ("cv.plugin." dropped); empty params are
    // sent as {}. A call that failed because its child had died is made once more on a fresh
    // child. Answers the reply's result as JSON text (empty when it has none).
    Result<std::string> call(std::string_view pluginId, std::string_view method, std::string_view params);

    // The live child of a kind, started when there is none.
    Result<std::shared_ptr<CompanionSession>> ensure(const std::string& kind);

private:
    void pruneEndedLocked();

    CompanionConfig config_;
    std::mutex mu_;  // the table; held across a start
    std::map<std::string, std::shared_ptr<CompanionSession>> table_;
    std::vector<std::shared_ptr<CompanionSession>> started_;  // every child, for the destructor
};

// One child. Params that are no JSON fail the call before anything is sent, and the child goes on.
// Its reader task takes responses and notifications off its output; its exit waiter
// marks it dead when the process ends.
class CompanionSession : public std::enable_shared_from_this<CompanionSession> {
public:
    ~CompanionSession();

    // One request; answers the raw result text, or the error as the page sees it.
    Result<std::string> call(std::string_view method, std::string_view params);

    bool dead() const;
    int inFlight() const;  // calls waiting for their reply
    unsigned long pid() const { return pid_; }
    // Ends the process (tests, and the host's destructor).
    void terminate();
    // The process has ended.
    bool ended() const;

private:
    friend class CompanionHost;
    struct Pending;
    CompanionSession(const CompanionConfig& config, std::string kind);
    void startTasks();
    void readOutput();
    void onLine(std::string_view line);
    void markDead();
    void expire(int64_t id, uint64_t generation);
    uint64_t armLimit(int64_t id, uint64_t generation);
    void rearmIdleLocked();
    void onIdle(uint64_t generation);
    void joinTasks();

    const CompanionConfig config_;  // a copy: the session may outlive its host
    std::string kind_;
    struct Io;
    std::unique_ptr<Io> io_;
    unsigned long pid_ = 0;

    mutable std::mutex mu_;
    std::map<int64_t, std::shared_ptr<Pending>> pending_;
    int64_t nextId_ = 0;
    int inFlight_ = 0;
    bool dead_ = false;
    uint64_t idleTimer_ = 0, idleGeneration_ = 0;
};

}  // namespace tarvok
