// Independent pieces of work spread over a few threads for the length of one call.
#pragma once
#include <cstddef>
#include <functional>

namespace tarvok {

// Calls work(i) once for each i in [0, count) on up to `threads` threads, the calling one among
// them, and returns when every call handed out has returned. Indices are handed out in
// increasing order, so every index below one that has been handed out is handed out too. A call
// that answers false stops the handing out: the calls already running finish, no new ones start.
// Fewer threads are used when the system can't make more (down to the caller alone).
void forEachIndexOnThreads(size_t count, unsigned threads, const std::function<bool(size_t)>& work);

}  // namespace tarvok
