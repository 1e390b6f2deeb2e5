// Work that needs a single-threaded OLE apartment for the length of one call (the shell's data
// object put on the clipboard, another program's data object read) runs in an apartment of its
// own: on a thread of its own that initialises OLE, does the work, balances OLE and ends, while the
// caller waits. So it never waits behind the clipboard thread, which serves other programs'
// requests for our own objects; and no thread that lives on without a message loop is left owning
// a clipboard window that later clipboard writes would have to reach (under Wine the OLE clipboard
// window is one for the process, and belongs to the thread that first needed it). A thread that
// comes up in the multithreaded apartment (OleInitialize answers RPC_E_CHANGED_MODE) is given up
// and the attempt repeated at once on another, up to 8 attempts in all.
#pragma once
#include <functional>

#include "base/error.h"

namespace tarvok {

inline constexpr int kOleApartmentTries = 8;

// Runs `work` inside OleInitialize/OleUninitialize as above and gives its result. Errors:
// "OleInitialize 失败 (hr=0x%08X)", "无法获得 STA 线程（连续 8 次 RPC_E_CHANGED_MODE）: 线程为 MTA",
// and "无法启动线程: %s" when no thread can be made.
Status runInOleApartment(const std::function<Status()>& work);

}  // namespace tarvok
