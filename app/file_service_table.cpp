#include "app/file_service.h"
#include "gen/file_service_methods.h"

namespace tarvok {

webshell::MethodTable makeFileServiceTable() {
    std::vector<std::string> names;
    for (const auto& m : gen::kFileServiceMethods) names.emplace_back(m.name);
    return webshell::MethodTable(std::string(gen::kFileServicePrefix), std::move(names));
}

}  // namespace tarvok
