// MarketList, InstallPlugin, CheckPluginUpdates and UpdatePlugin: each takes the custom plug-in
// folder the page keeps (empty: the per-user default).
#pragma once
#include <memory>

#include "plugins/pluginupdate.h"

namespace tarvok::webshell {
class MethodTable;
}

namespace tarvok {

void bindMarketMethods(webshell::MethodTable& table, std::shared_ptr<const PluginMarket> market,
                       std::shared_ptr<PluginUpdater> updater);

}  // namespace tarvok
