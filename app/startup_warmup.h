// The start-up warm-up: shortly after start it reads the drive list and each drive's
// 32-pixel icon once, so the caches are warm before the page asks.
#pragma once
#include <memory>
#include <string>

#include "webshell/method_table.h"

namespace tarvok {

// Starts the warm-up on a background thread of its own. It goes through the same bound
// page methods the page calls ("GetDrives", "GetIcon"); a method this build doesn't have
// fails like any unknown method, and the failure is logged with the program's `buildStamp`. The
// thread keeps the table.
void startStartupWarmup(std::shared_ptr<const webshell::MethodTable> table, std::string buildStamp);

// The warm-up's work without the initial wait (also used by tests).
void runStartupWarmup(const webshell::MethodTable& table, const std::string& buildStamp);

}  // namespace tarvok
