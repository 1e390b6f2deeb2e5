/*
 * Registers the two delete calls of the page; both pass the raw strings on, because startDelete
 * classifies the paths itself.
 */
#include "fs/fs_methods.h"

#include "fs/file_jobs.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindDeleteMethods(webshell::MethodTable& table, std::shared_ptr<FileJobs> jobs) {
    webshell::bindMethod(table, "DeleteItems", [jobs](std::vector<std::string> paths) { return jobs->deleteItems(paths); });
    webshell::bindMethod(table, "PurgeItems", [jobs](std::vector<std::string> paths) { return jobs->purgeItems(paths); });
}

}  // namespace tarvok
