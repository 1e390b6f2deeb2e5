// The event stream of one page session: numbered Server-Sent-Events frames in
// the order they were sent, a small replay buffer for readers that come back
// with Last-Event-ID, and waiting for the next frames. No HTTP in here.
//
// The buffer keeps the newest `capacity` events for replay, and besides them
// every event a connected reader has not read yet (so a burst never loses
// events on a live stream), up to `hardLimit` events in all.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarvok::webshell {

class EventStreamBuffer {
public:
    explicit EventStreamBuffer(size_t capacity = 128, size_t hardLimit = 20000)
        : capacity_(capacity ? capacity : 1), hardLimit_(hardLimit > capacity ? hardLimit : capacity + 1) {}

    // Appends one event whose data line is `dataJson` (one line of JSON) and wakes the readers.
    // Answers the event's id (from 1 up); 0 once the stream is closed.
    uint64_t push(std::string_view dataJson);

    // A reader that has seen every event up to `cursor` (0: none). Answers the reader's number.
    uint64_t openReader(uint64_t cursor);
    void closeReader(uint64_t reader);

    enum class Wait { Frames, Timeout, Closed };
    // Appends to `out` the frames of every held event the reader has not read, waiting up to
    // `timeout` for one when there is none yet. Events that have already left the buffer are skipped.
    Wait next(uint64_t reader, std::string& out, std::chrono::milliseconds timeout);

    void close();  // readers get Closed (after the frames they have not read yet)
    bool closed() const;
    uint64_t lastId() const;  // the newest event's id; 0 when none was sent

private:
    struct Held {
        uint64_t id;
        std::string frame;  // "id: N\ndata: ...\n\n"
    };
    void trimLocked();

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Held> held_;
    std::unordered_map<uint64_t, uint64_t> readers_;  // reader -> cursor
    uint64_t nextReader_ = 0;
    uint64_t lastId_ = 0;
    size_t capacity_;
    size_t hardLimit_;
    bool closed_ = false;
};

// The data line of an event as the page runtime reads it: {"name": ..., "data": ...}.
std::string eventDataLine(std::string_view name, std::string_view dataJson);

}  // namespace tarvok::webshell
