/*
 * Runs the given work on a fresh thread per attempt while the caller blocks in join. An empty
 * optional means the apartment was the wrong kind and the work has not run, so the loop can try
 * again without running it twice. Any other outcome, an error included, ends the loop.
 */
#include "transfer/ole_apartment_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <ole2.h>

#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/handles.h"

namespace tarvok {

namespace {

// One attempt on a new thread; nothing when that thread is in the multithreaded apartment.
std::optional<Status> attemptOnOwnThread(const std::function<Status()>& work) {
    std::optional<Status> out;
    // Capturing by reference holds because join returns before `out` and `work` go out of scope.
    auto attempt = [&] {
        const OleApartment ole;
        if (ole.result() == RPC_E_CHANGED_MODE) return;
        if (!ole.ok()) {
            out = fail(fmt::format("OleInitialize 失败 (hr=0x{:08X})", static_cast<uint32_t>(ole.result())));
            return;
        }
        out = work();
    };
    try {
        std::thread t(attempt);
        t.join();
    } catch (const std::system_error& e) {
        out = fail(std::string("无法启动线程: ") + e.what());
    }
    return out;
}

}  // namespace

Status runInOleApartment(const std::function<Status()>& work) {
    for (int attempt = 0; attempt < kOleApartmentTries; ++attempt)
        if (auto done = attemptOnOwnThread(work)) return std::move(*done);
    return fail(Error::wrap(fmt::format("无法获得 STA 线程（连续 {} 次 RPC_E_CHANGED_MODE）: 线程为 MTA", kOleApartmentTries),
                            Error("线程为 MTA")));
}

}  // namespace tarvok
