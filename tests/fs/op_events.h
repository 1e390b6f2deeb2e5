// Captures the events a test's file system sends (its owners are made with the log's emitter),
// so tests can wait for and inspect "fileOpProgress", "fileOpDone" and questions.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/event_emitter.h"
#include "fs/pendingask.h"

namespace tarvok {
class PageEvents;
struct ProgramOwners;
}  // namespace tarvok

namespace tarvok::test {

struct SentEvent {
    std::string name;
    nlohmann::json data;
};

class EventLog {
public:
    EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // The emitter that records into this log; what a task sends after the log is gone is kept
    // nowhere it could be read, and harms nothing.
    std::shared_ptr<EventEmitter> emitter() const { return emitter_; }

    std::vector<SentEvent> all() const;
    // How many events have been sent so far: a position for waitFor below.
    size_t mark() const;
    std::vector<nlohmann::json> of(const std::string& name, int64_t opId = 0) const;
    // Waits until an event `name` matching `match` has been sent; its data, or nothing after `timeout`.
    std::optional<nlohmann::json> waitFor(const std::string& name, const std::function<bool(const nlohmann::json&)>& match,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::optional<nlohmann::json> waitDone(int64_t opId, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Waits for any event `name`.
    std::optional<nlohmann::json> waitAny(const std::string& name,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The first event `name` sent at position `from` (see mark) or later; null after `timeout`.
    nlohmann::json waitFor(const std::string& name, size_t from,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Answers the next distinct "fileOpConflict" question (re-sends repeat a question; a new one has
    // another name or index) through `asks` as the page would; `seen` counts the questions answered
    // so far. The question, or null (and a test failure) when none comes within 20 s.
    nlohmann::json answerConflict(PendingAsks& asks, size_t& seen, const std::string& action, bool remember);

private:
    struct Store {
        mutable std::mutex mu;
        std::condition_variable cv;
        std::vector<SentEvent> events;
    };
    const std::shared_ptr<Store> store_;
    const std::shared_ptr<EventEmitter> emitter_;
};

// The events of the program's `owners` (the emitter its root made) recorded into `log` for one
// scope, for the tests that run the program's own owners (what the page methods bound by
// bindFileService reach).
class ProgramEventsInto {
public:
    ProgramEventsInto(const ProgramOwners& owners, const EventLog& log);
    ~ProgramEventsInto();
    ProgramEventsInto(const ProgramEventsInto&) = delete;
    ProgramEventsInto& operator=(const ProgramEventsInto&) = delete;

private:
    std::shared_ptr<PageEvents> events_;
    std::shared_ptr<EventEmitter> emitter_;
};

}  // namespace tarvok::test
