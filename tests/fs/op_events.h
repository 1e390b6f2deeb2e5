// Captures the events the file system sends (connected as its event sink), so
// tests can wait for and inspect "fileOpProgress", "fileOpDone" and questions.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fs_fakes.h"

namespace tarvok::test {

struct SentEvent {
    std::string name;
    nlohmann::json data;
};

class EventLog {
public:
    // Connects itself as the event sink; the destructor puts the sink before it back.
    EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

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
    // another name or index) as the page would; `seen` counts the questions answered so far. The
    // question, or null (and a test failure) when none comes within 20 s.
    nlohmann::json answerConflict(size_t& seen, const std::string& action, bool remember);

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<SentEvent> events_;
    ScopedFsLinks links_;  // last: connected once the rest is made, put back first
};

}  // namespace tarvok::test
