// The in-use retry of every delete: an item held by another program (or by a
// file operation that is just ending) is tried again a few times before the
// failure is reported.
#pragma once
#include <functional>

#include "base/error.h"

namespace tarvok {

// True for errFileInUse (fs/fileop_state) and for sharing and lock violations (system errors 32
// and 33), also when wrapped. Access denied is not "in use": it fails at once as a permission error.
bool isInUseErr(const Error& e);

// Runs `action`; while it fails with an in-use error, sleeps 150, 300, then 600 ms and runs it
// again (at most four tries over about 1.05 s). Returns the last result.
Status inUseBackoffRetry(const std::function<Status()>& action);

}  // namespace tarvok
