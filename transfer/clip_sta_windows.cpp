/*
 * Runs a callable on a new thread with OLE initialised there and returns its status, or the
 * initialisation error without calling it.
 */
#include "transfer/clip_sta_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <ole2.h>

#include <thread>

#include <fmt/format.h>

namespace tarvok {

Status runOnFreshSta(const std::function<Status()>& work) {
    Status result;
    std::thread t([&] {
        const HRESULT hr = OleInitialize(nullptr);
        if (hr != S_OK && hr != S_FALSE) {
            result = fail(fmt::format("OleInitialize 失败 (hr=0x{:08X})", static_cast<uint32_t>(hr)));
            return;
        }
        result = work();
        OleUninitialize();
    });
    // The join makes reading `result` without a lock correct.
    t.join();
    return result;
}

}  // namespace tarvok
