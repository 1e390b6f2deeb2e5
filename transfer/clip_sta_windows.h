// Work that needs a single-threaded OLE apartment of its own (the shell's data object on the
// clipboard, reading another program's data object): run on a fresh thread that initialises OLE,
// so a calling task that already belongs to the multithreaded apartment never matters.
#pragma once
#include <functional>

#include "base/error.h"

namespace tarvok {

// Runs `work` on a new thread inside OleInitialize/OleUninitialize and waits for it.
Status runOnFreshSta(const std::function<Status()>& work);

}  // namespace tarvok
