// Where the file system sends its events ("fileOpProgress", "fileOpDone", the
// questions of running operations). The file system never reaches the window
// layer itself: the program installs a sink at start-up that hands every event
// to the page server, and tests install one that records. Until a sink is
// installed, every event is dropped.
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

// Replaces the installed sink (nullptr drops events again); gives the one it replaced.
std::shared_ptr<EventSink> installEventSink(std::shared_ptr<EventSink> sink);

// Sends an event through the installed sink.
void sendEvent(const std::string& name, const nlohmann::json& payload);

}  // namespace tarvok
