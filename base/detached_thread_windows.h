// A thread nobody joins, started with CreateThread and its handle closed at once.
//
// The drive probes, one thread per letter at every poll, start theirs through this instead of
// std::thread(...).detach(): on a loaded machine the program crashed inside the start of such
// threads (the thread library's start routine reading a state object that was no longer there).
// CreateThread either starts the thread, which owns its work from then on, or fails and starts
// nothing.
#pragma once

#include <functional>

namespace tarvok {

// Runs `work` on a new thread of its own; false (and `work` not run) when no thread could start.
bool startDetachedThread(std::function<void()> work);

}  // namespace tarvok
