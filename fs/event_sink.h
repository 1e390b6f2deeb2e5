// Where the file system sends its events ("fileOpProgress", "fileOpDone", the
// questions of running operations). The file system never reaches the window
// layer itself: the sink is one of the file system's links (fs/fs_links.h), which
// the program's root connects to the page server and tests to a recorder. Until a
// sink is connected, every event is dropped.
#pragma once
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace tarvok {

class EventSink {
public:
    virtual ~EventSink() = default;
    // One named event with one payload; called from any task, with no lock of the sender held.
    virtual void emit(const std::string& name, const nlohmann::json& payload) = 0;
};

// A sink that calls `fn` for every event.
std::shared_ptr<EventSink> eventSinkOf(std::function<void(const std::string& name, const nlohmann::json& payload)> fn);

// Sends an event through the connected sink.
void sendEvent(const std::string& name, const nlohmann::json& payload);

}  // namespace tarvok
