// Where the program's events for the page go. The composition root makes the program's one
// emitter and hands it to every owner that sends events; the page server's event stream carries
// them on to the pages, and tests put a recorder in its place.
#pragma once
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace tarvok {

class EventEmitter {
public:
    virtual ~EventEmitter() = default;
    // One named event with its data (null for none); called from any task, with no lock of the
    // sender held. Answers false when the event was dropped because nothing receives events.
    virtual bool emit(const std::string& name, const nlohmann::json& data) = 0;
};

// An emitter that hands every event to `fn` (and so never drops one).
std::shared_ptr<EventEmitter> emitterOf(std::function<void(const std::string& name, const nlohmann::json& data)> fn);

}  // namespace tarvok
