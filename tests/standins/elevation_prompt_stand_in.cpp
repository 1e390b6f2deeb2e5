/*
 * Turns a yes-or-no prompt into an exchange of files in one folder: the request is written, the
 * answer's name is polled for, and the traces are deleted. Only the names of the answer files
 * count; their contents are not read.
 */
#include "tests/standins/elevation_prompt_stand_in.h"

#include <winsock2.h>
#include <windows.h>

#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "shell/elevate_windows.h"

namespace tarvok {

namespace {

bool exists(const std::string& path) { return GetFileAttributesW(toWide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

Status askElevationStandIn(const std::string& folder, const std::string& parameters, std::chrono::milliseconds limit) {
    const std::string asked = joinPath(folder, "asked"), yes = joinPath(folder, "yes"), no = joinPath(folder, "no");
    // Opened before the request is written, so an answer given at once still signals the handle.
    // Other name changes in the folder wake the wait too, which only leads to another look.
    UniqueChangeNotification watch(FindFirstChangeNotificationW(toWide(folder).c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME));
    if (!watch) return fail(lastError(folder));
    if (auto s = writeFileAtomic(asked, parameters); !s) return s;
    const auto until = std::chrono::steady_clock::now() + limit;
    bool consent = false;
    for (;;) {
        if (exists(yes) || exists(no)) {
            // With both files present the answer is no. A timeout leaves `consent` false and so
            // ends in the same error.
            consent = exists(yes) && !exists(no);
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // The answer is written by a host program; the folder's change notification wakes the
        // wait, and the bounded slice covers a notification the host's write did not give.
        const DWORD slice = DWORD(std::min<long long>(left.count(), 250));
        if (WaitForSingleObject(watch.get(), slice) == WAIT_OBJECT_0) FindNextChangeNotification(watch.get());
    }
    for (const auto& f : {yes, no, asked}) DeleteFileW(toWide(f).c_str());
    if (!consent) return fail(Error("提权提示被拒绝（测试替身）", &errElevationCancelledTag));
    return {};
}

}  // namespace tarvok
