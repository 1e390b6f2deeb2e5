/*
 * Binds one webshell method, GetRealThumb, whose handler shares ownership of the thumbnail store
 * and the location owners, so both outlive this call.
 */
#include "fs/location_owner.h"
#include "shell/shell_methods.h"

#include "shell/thumb.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindThumbMethods(webshell::MethodTable& table, std::shared_ptr<Thumbnails> thumbs,
                      std::shared_ptr<const LocationOwners> locations) {
    webshell::bindMethod(table, "GetRealThumb",
                         [thumbs, locations](std::string path) { return thumbs->get(*locations, path); });
}

}  // namespace tarvok
