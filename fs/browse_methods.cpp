#include "fs/fs_methods.h"

#include "fs/file_service.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindBrowseMethods(webshell::MethodTable& table) {
    webshell::bindMethod(table, "ListDir", [](std::string path) -> Result<webshell::Json> {
        auto entries = ListDir(path);
        if (!entries) return fail(std::move(entries.error()));
        return listingJson(std::move(*entries));
    });
    webshell::bindMethod(table, "GetProperties", [](std::string path) { return GetProperties(path); });
    webshell::bindMethod(table, "PathKind", [](std::string path) { return PathKind(path); });
    webshell::bindMethod(table, "PathExists", [](std::string path) { return PathExists(path); });
}

}  // namespace tarvok
