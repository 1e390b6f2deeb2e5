/*
 * Registers the search and folder-size calls in a method table as small forwarding lambdas. The
 * three scan methods share one DirSizeScans, so cancelling and asking act on the same object as
 * starting.
 */
#include "fs/fs_methods.h"

#include "fs/dirsize.h"
#include "fs/search.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindSearchMethods(webshell::MethodTable& table) {
    webshell::bindMethod(table, "SearchFiles",
                         [](std::string root, std::string query, std::string scope, int64_t limit) -> Result<webshell::Json> {
                             // A limit outside 1 to 999,999 becomes 0, which searchFiles takes as
                             // its default: 5,000,000 gives 300. This also keeps the cast within
                             // int.
                             const int cap = limit > 0 && limit < 1'000'000 ? static_cast<int>(limit) : 0;
                             auto found = searchFiles(root, query, scope, cap);
                             if (!found) return fail(std::move(found.error()));
                             return searchResultJson(std::move(*found));
                         });
}

void bindDirSizeMethods(webshell::MethodTable& table, std::shared_ptr<DirSizeScans> scans) {
    webshell::bindMethod(table, "StartDirSizeScan", [scans](std::vector<std::string> paths) { scans->start(paths); });
    webshell::bindMethod(table, "CancelDirSizeScan", [scans] { scans->cancel(); });
    webshell::bindMethod(table, "IsDirSizeScanning", [scans] { return scans->scanning(); });
}

}  // namespace tarvok
