// Where the file system sends its events ("fileOpProgress", "fileOpDone", the
// questions of running operations): the emitter of the file system's links
// (fs/fs_links.h), which the program's root connects to its one event emitter
// and tests to a recorder. The file system never reaches the window layer
// itself. Until an emitter is connected, every event is dropped.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "base/event_emitter.h"

namespace tarvok {

// Sends an event through the connected emitter.
void sendEvent(const std::string& name, const nlohmann::json& payload);

}  // namespace tarvok
