/*
 * Records the events a test's owners send, so that the test thread can look them up or wait for
 * them. The emitter built in the constructor appends each event to a store guarded by a mutex and
 * wakes the waiters. A wait scans the stored events again after every wake-up, so an event sent
 * before the wait began is found as well. Answering a conflict polls the same record instead. The
 * class at the end connects the program's page events to such a log for one scope.
 */
#include "tests/fs/op_events.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/page_events.h"
#include "app/wiring.h"

namespace tarvok::test {

// The lambda holds its own shared pointer to the store and not `this`, so an emitter that outlives
// the log still writes to live memory.
EventLog::EventLog()
    : store_(std::make_shared<Store>()),
      emitter_(emitterOf([store = store_](const std::string& name, const nlohmann::json& data) {
          {
              std::lock_guard lock(store->mu);
              store->events.push_back({name, data});
          }
          // Notified after the lock is released, so a woken waiter can take the mutex at once.
          store->cv.notify_all();
      })) {}

std::vector<SentEvent> EventLog::all() const {
    std::lock_guard lock(store_->mu);
    return store_->events;
}

size_t EventLog::mark() const {
    std::lock_guard lock(store_->mu);
    return store_->events.size();
}

// An `opId` of 0 takes events of every operation; an event without the key counts as 0.
std::vector<nlohmann::json> EventLog::of(const std::string& name, int64_t opId) const {
    std::lock_guard lock(store_->mu);
    std::vector<nlohmann::json> out;
    for (const auto& e : store_->events)
        if (e.name == name && (opId == 0 || e.data.value("opId", int64_t(0)) == opId)) out.push_back(e.data);
    return out;
}

std::optional<nlohmann::json> EventLog::waitFor(const std::string& name,
                                                const std::function<bool(const nlohmann::json&)>& match,
                                                std::chrono::milliseconds timeout) {
    std::unique_lock lock(store_->mu);
    std::optional<nlohmann::json> found;
    // `match` runs with the mutex held, so it must not call back into this log.
    store_->cv.wait_for(lock, timeout, [&] {
        for (const auto& e : store_->events)
            if (e.name == name && match(e.data)) {
                found = e.data;
                return true;
            }
        return false;
    });
    return found;
}

std::optional<nlohmann::json> EventLog::waitDone(int64_t opId, std::chrono::milliseconds timeout) {
    return waitFor("fileOpDone", [opId](const nlohmann::json& d) { return d.value("opId", int64_t(0)) == opId; },
                   timeout);
}

std::optional<nlohmann::json> EventLog::waitAny(const std::string& name, std::chrono::milliseconds timeout) {
    return waitFor(name, [](const nlohmann::json&) { return true; }, timeout);
}

nlohmann::json EventLog::waitFor(const std::string& name, size_t from, std::chrono::milliseconds timeout) {
    std::unique_lock lock(store_->mu);
    nlohmann::json found;
    store_->cv.wait_for(lock, timeout, [&] {
        for (size_t i = from; i < store_->events.size(); ++i)
            if (store_->events[i].name == name) {
                found = store_->events[i].data;
                return true;
            }
        return false;
    });
    return found;
}

nlohmann::json EventLog::answerConflict(PendingAsks& asks, size_t& seen, const std::string& action, bool remember) {
    // 4000 rounds of 5 ms make the 20 s.
    for (int i = 0; i < 4000; ++i) {
        // Repeats next to each other collapse: indexes 0, 0, 1 give two questions, and with `seen`
        // at 1 the one with index 1 is answered.
        std::vector<nlohmann::json> distinct;
        for (const auto& q : of("fileOpConflict"))
            if (distinct.empty() || distinct.back()["index"] != q["index"] || distinct.back()["name"] != q["name"])
                distinct.push_back(q);
        if (distinct.size() > seen) {
            nlohmann::json q = distinct[seen++];
            EXPECT_TRUE(asks.answerConflict(q["opId"], action, remember));
            return q;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "no question came";
    return {};
}

ProgramEventsInto::ProgramEventsInto(const ProgramOwners& owners, const EventLog& log)
    : events_(owners.events), emitter_(log.emitter()) {
    events_->connect(emitter_.get());
}

ProgramEventsInto::~ProgramEventsInto() { events_->connect(nullptr); }

}  // namespace tarvok::test
