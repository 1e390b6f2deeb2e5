// The page methods of the plug-in market and updates.
#include "plugins/market_methods.h"

#include "webshell/method_table.h"

namespace tarvok {

// The bound lambdas hold shared_ptr copies, so the market and the updater live at least as long as
// the methods in the table.
void bindMarketMethods(webshell::MethodTable& table, std::shared_ptr<const PluginMarket> market,
                       std::shared_ptr<PluginUpdater> updater) {
    webshell::bindMethod(table, "MarketList", [market](std::string root) { return market->list(root); });
    webshell::bindMethod(table, "InstallPlugin", [market](std::string id, std::string root) -> Result<nlohmann::ordered_json> {
        // A failure passes its error on; a success goes through outcomeJson first, unlike the list
        // and check methods, whose results are returned as they come.
        auto r = market->install(id, root);
        if (!r) return fail(r.error());
        return outcomeJson(*r);
    });
    webshell::bindMethod(table, "CheckPluginUpdates", [updater](std::string root) { return updater->check(root); });
    webshell::bindMethod(table, "UpdatePlugin", [updater](std::string id, std::string root) -> Result<nlohmann::ordered_json> {
        auto r = updater->update(id, root);
        if (!r) return fail(r.error());
        return outcomeJson(*r);
    });
}

}  // namespace tarvok
