/*
 * Makes the companion host callable from the page; the bound function shares ownership, so the
 * host lives while the binding does.
 */
#include "pluginhost/companion_methods.h"

#include "pluginhost/companion_windows.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindCompanionMethods(webshell::MethodTable& table, std::shared_ptr<CompanionHost> host) {
    webshell::bindMethod(table, "CompanionCall", [host](std::string pluginId, std::string method, std::string params) {
        return host->call(pluginId, method, params);
    });
}

}  // namespace tarvok
