// The page methods of file-system plug-ins: the provider list (FsProviders) and the configured
// locations (FsLocations, SaveFsLocations); and the provider icon that "extfs://" roots show.
#pragma once
#include <memory>
#include <string>

#include "plugins/plugin_folders.h"
#include "remote/fslocations.h"

namespace tarvok::webshell {
class MethodTable;
}

namespace tarvok {

// The provider records of the active folder's file-system plug-ins as JSON text ("[]" on failure).
std::string fsProvidersJson(const PluginFolders& folders);
// A plug-in's icon as a data URL, or empty.
std::string extfsProviderIcon(const PluginFolders& folders, const std::string& dirName);
// The form a plug-in declares for its locations, for the location store.
FsLocationForm fsLocationFormOf(std::shared_ptr<const PluginFolders> folders);

void bindFsPluginMethods(webshell::MethodTable& table, std::shared_ptr<const PluginFolders> folders,
                         std::shared_ptr<FsLocationStore> locations);

}  // namespace tarvok
