/*
 * Registers the four paste calls of the page. The two list calls turn their strings into Locations
 * before FileJobs sees them, while the two single-item calls pass plain strings on. Each lambda
 * captures the shared_ptr, so a stored binding keeps the jobs object alive.
 */
#include "fs/fs_methods.h"

#include "fs/file_jobs.h"
#include "webshell/method_table.h"

namespace tarvok {

// The paths of a paste are classified here, once, and handed down as they are.
void bindCopyMoveMethods(webshell::MethodTable& table, std::shared_ptr<FileJobs> jobs) {
    webshell::bindMethod(table, "CopyItems", [jobs](std::vector<std::string> paths, std::string dstDir) {
        return jobs->copyItems(locationsOf(paths), locationOf(dstDir));
    });
    webshell::bindMethod(table, "MoveItems", [jobs](std::vector<std::string> paths, std::string dstDir) {
        return jobs->moveItems(locationsOf(paths), locationOf(dstDir));
    });
    webshell::bindMethod(table, "CopyItem",
                         [jobs](std::string path, std::string dstDir) { return jobs->copyItem(path, dstDir); });
    webshell::bindMethod(table, "MoveItem",
                         [jobs](std::string path, std::string dstDir) { return jobs->moveItem(path, dstDir); });
}

}  // namespace tarvok
