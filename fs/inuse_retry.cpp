/*
 * Tells in-use failures from others and reruns an action only after such a failure, with doubling
 * pauses.
 */
#include "fs/inuse_retry.h"

#include <chrono>
#include <thread>

#include "fs/fileop_state.h"
#include "fs/fs_error.h"

namespace tarvok {

bool isInUseErr(const Error& e) { return e.is(errFileInUseTag) || e.is(errSharingTag); }

Status inUseBackoffRetry(const std::function<Status()>& action) {
    Status st = action();
    auto pause = std::chrono::milliseconds(150);
    // A success or a different error ends the loop without another pause.
    for (int retry = 0; retry < 3 && !st && isInUseErr(st.error()); ++retry) {
        std::this_thread::sleep_for(pause);
        pause *= 2;
        st = action();
    }
    return st;
}

}  // namespace tarvok
