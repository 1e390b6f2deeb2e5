/*
 * Keeps numbered event frames in one queue that several readers consume at their own pace. push
 * appends a frame and wakes waiting readers; next copies out what lies past the reader's cursor
 * and moves the cursor on. Cursors also decide what trimLocked may drop, so a reader should be
 * closed when its connection ends. The state is guarded by one mutex.
 */
#include "webshell/event_stream.h"

#include <nlohmann/json.hpp>

namespace tarvok::webshell {

// Needs mu_ held. With capacity 128, events 1 to 200 held and the slowest reader at 50, events 1
// to 50 go and 150 stay; with no readers, 73 to 200 stay.
void EventStreamBuffer::trimLocked() {
    uint64_t unread = lastId_;  // the oldest event some reader still has to read is after this
    for (const auto& [r, cursor] : readers_) unread = std::min(unread, cursor);
    while (held_.size() > hardLimit_ || (held_.size() > capacity_ && held_.front().id <= unread)) held_.pop_front();
}

uint64_t EventStreamBuffer::push(std::string_view dataJson) {
    uint64_t id;
    {
        std::lock_guard lock(mu_);
        if (closed_) return 0;
        id = ++lastId_;
        std::string frame;
        frame.reserve(dataJson.size() + 32);
        frame += "id: ";
        frame += std::to_string(id);
        frame += "\ndata: ";
        frame += dataJson;
        frame += "\n\n";
        held_.push_back({id, std::move(frame)});
        trimLocked();
    }
    cv_.notify_all();
    return id;
}

uint64_t EventStreamBuffer::openReader(uint64_t cursor) {
    std::lock_guard lock(mu_);
    uint64_t r = ++nextReader_;
    // A cursor beyond the newest id is pulled back to it; otherwise the reader would miss new
    // events until the ids caught up.
    readers_[r] = std::min(cursor, lastId_);
    return r;
}

void EventStreamBuffer::closeReader(uint64_t reader) {
    std::lock_guard lock(mu_);
    readers_.erase(reader);
    trimLocked();
}

EventStreamBuffer::Wait EventStreamBuffer::next(uint64_t reader, std::string& out, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    auto it = readers_.find(reader);
    if (it == readers_.end()) return Wait::Closed;
    auto ready = [&] { return closed_ || lastId_ > readers_[reader]; };
    if (!ready()) cv_.wait_for(lock, timeout, ready);
    uint64_t& cursor = readers_[reader];
    // Tested before closed_, so frames pushed before close() are still delivered.
    if (lastId_ > cursor) {
        for (const auto& h : held_) {
            if (h.id > cursor) out += h.frame;
        }
        cursor = lastId_;
        trimLocked();
        return Wait::Frames;
    }
    return closed_ ? Wait::Closed : Wait::Timeout;
}

void EventStreamBuffer::close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    cv_.notify_all();
}

bool EventStreamBuffer::closed() const {
    std::lock_guard lock(mu_);
    return closed_;
}

uint64_t EventStreamBuffer::lastId() const {
    std::lock_guard lock(mu_);
    return lastId_;
}

std::string eventDataLine(std::string_view name, std::string_view dataJson) {
    // The name goes through the JSON encoder; the data is already one line of JSON.
    std::string line = "{\"name\":";
    // Invalid UTF-8 in the name is replaced instead of throwing. "ready" with empty data gives
    // {"name":"ready","data":null}.
    line += nlohmann::json(std::string(name)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    line += ",\"data\":";
    line += dataJson.empty() ? std::string_view("null") : dataJson;
    line += '}';
    return line;
}

}  // namespace tarvok::webshell
