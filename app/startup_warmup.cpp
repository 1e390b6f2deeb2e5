/*
 * Calls the bound page methods for the drive list and then for each drive's icon, one after
 * another, and logs what came back. The background entry point only adds a thread and a delay
 * before the same work.
 */
#include "app/startup_warmup.h"

#include <chrono>
#include <thread>

#include "base/diag_windows.h"
#include "base/own_thread.h"

namespace tarvok {

namespace {
// A name the table doesn't know ends as an error result and not as a call through a null handler.
Result<webshell::Json> callMethod(const webshell::MethodTable& table, const char* name, const webshell::Json& args) {
    const auto* handler = table.byId(table.idOf(name));
    if (!handler) return fail(std::string("未知的方法：") + name);
    return (*handler)(args);
}
}  // namespace

void runStartupWarmup(const webshell::MethodTable& table, const std::string& buildStamp) {
    auto drives = callMethod(table, "GetDrives", webshell::Json::array());
    // Without a drive list there is nothing to ask icons for, so the run ends after one log line.
    if (!drives) {
        propsDiag("startup drives error: " + drives.error().message());
        return;
    }
    const size_t count = drives->is_array() ? drives->size() : 0;
    propsDiag("startup stamp=" + buildStamp + " drives=" + std::to_string(count));
    for (size_t i = 0; i < count; ++i) {
        const auto& d = (*drives)[i];
        // A drive letter "C" becomes the root path "C:\".
        const std::string path = d.value("letter", std::string()) + ":\\";
        auto icon = callMethod(table, "GetIcon", webshell::Json::array({path, 32, true}));
        // A failed or non-text icon is logged as length 0 and the loop goes on to the next drive.
        const size_t len = icon && icon->is_string() ? icon->get_ref<const std::string&>().size() : 0;
        propsDiag("startup icon " + path + " len=" + std::to_string(len));
    }
}

void startStartupWarmup(std::shared_ptr<const webshell::MethodTable> table, std::string buildStamp) {
    // The thread owns the table pointer and the stamp, so both outlive the caller during the 2.5
    // second wait.
    runOnOwnThread([table = std::move(table), stamp = std::move(buildStamp)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        runStartupWarmup(*table, stamp);
    });
}

}  // namespace tarvok
