/*
 * Copies the generated method list into specs and builds the table from them under the generated
 * name prefix.
 */
#include "app/file_service.h"
#include "gen/file_service_methods.h"

namespace tarvok {

webshell::MethodTable makeFileServiceTable() {
    std::vector<webshell::MethodSpec> specs;
    for (const auto& m : gen::kFileServiceMethods) specs.push_back({m.name, m.params, m.paramCount});
    return webshell::MethodTable(std::string(gen::kFileServicePrefix), specs.data(), specs.size());
}

}  // namespace tarvok
