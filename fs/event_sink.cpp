/*
 * Reads the current emitter at every call and keeps none between calls.
 */
#include "fs/event_sink.h"

#include "fs/fs_links.h"

namespace tarvok {

void sendEvent(const std::string& name, const nlohmann::json& payload) {
    if (auto emitter = fileSystemLinks()->events) emitter->emit(name, payload);
}

}  // namespace tarvok
