/*
 * Makes folder listing, properties and path checks callable by name, with handlers that co-own the
 * location owners they use.
 */
#include "fs/fs_methods.h"

#include "fs/file_service.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindBrowseMethods(webshell::MethodTable& table, std::shared_ptr<const LocationOwners> locations,
                       std::shared_ptr<ListingObserver> listings) {
    // The return type is spelled out because the error and the JSON are different types, which a
    // lambda could not deduce as one.
    webshell::bindMethod(table, "ListDir", [locations, listings](std::string path) -> Result<webshell::Json> {
        auto entries = ListDir(*locations, path, listings.get());
        if (!entries) return fail(std::move(entries.error()));
        return listingJson(std::move(*entries));
    });
    webshell::bindMethod(table, "GetProperties",
                         [locations](std::string path) { return GetProperties(*locations, path); });
    webshell::bindMethod(table, "PathKind", [](std::string path) { return PathKind(path); });
    webshell::bindMethod(table, "PathExists", [locations](std::string path) { return PathExists(*locations, path); });
}

}  // namespace tarvok
