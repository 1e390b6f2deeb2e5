/*
 * Serves the page's calls about file-system plug-ins: the provider records, their icons and the
 * configured locations. Provider data is built from a fresh manifest scan on each call, with a
 * blank custom folder, while locations are read and saved through the shared location store. A
 * separate factory gives out a callback that looks up the form a plug-in declares for its
 * locations.
 */
#include "plugins/fs_plugin_methods.h"

#include <nlohmann/json.hpp>

#include "plugins/fs_manifests.h"
#include "plugins/plugin_icons.h"
#include "plugins/plugin_json.h"
#include "webshell/method_table.h"

namespace tarvok {

namespace {

using ojson = nlohmann::ordered_json;

std::string iconOf(const FsManifest& m, const std::string& builtinRoot) {
    // The record handed to the icon resolver carries the declaration and the folder, no command.
    ActionManifest declOnly;
    declOnly.iconType = m.iconType;
    declOnly.icon = m.icon;
    declOnly.dir = m.dir;
    return resolveIconDecl(m.iconType, m.icon, m.dir, declOnly, builtinRoot);
}

}  // namespace

std::string fsProvidersJson(const PluginFolders& folders) {
    const std::string builtin = folders.scanRoots("").builtin;
    ojson list = ojson::array();
    for (const auto& m : loadFsManifests(folders, "")) {
        ojson j = ojson::object();
        j["dirName"] = m.dirName;
        j["name"] = m.name;
        j["desc"] = m.desc;
        j["iconData"] = iconOf(m, builtin);
        // null says the plug-in declared no extensions at all; an empty array says it declared a
        // list with nothing in it.
        j["openExts"] = m.filesystem.hasOpenExts ? ojson(m.filesystem.openExts) : ojson(nullptr);
        j["readOnly"] = m.filesystem.readOnly;
        j["source"] = m.source;
        j["hasLocations"] = m.filesystem.locations.has_value();
        // `scheme` and `fields` are added only when they hold something, so `hasLocations` is the
        // one key that tells whether locations are supported.
        if (m.filesystem.locations) {
            if (!m.filesystem.locations->scheme.empty()) j["scheme"] = m.filesystem.locations->scheme;
            if (!m.filesystem.locations->fields.empty()) {
                ojson fields = ojson::array();
                for (const auto& f : m.filesystem.locations->fields)
                    fields.push_back({{"key", f.key}, {"label", f.label}, {"type", f.type}, {"default", f.defaultValue},
                                      {"required", f.required}});
                j["fields"] = std::move(fields);
            }
        }
        list.push_back(std::move(j));
    }
    try {
        // Bytes that are not valid UTF-8, for example in a folder name, are replaced in the
        // output; the default handler would throw and the whole list would be lost.
        return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (...) {
        return "[]";
    }
}

// Returns at the first folder that matches, so only that plug-in's icon is resolved.
std::string extfsProviderIcon(const PluginFolders& folders, const std::string& dirName) {
    const std::string builtin = folders.scanRoots("").builtin;
    for (const auto& m : loadFsManifests(folders, ""))
        if (m.dirName == dirName) return iconOf(m, builtin);
    return {};
}

// The callback shares ownership of the folders and scans again on every call, so a changed
// manifest is picked up without making a new callback. An unknown plug-in and one without
// locations both answer with no form.
FsLocationForm fsLocationFormOf(std::shared_ptr<const PluginFolders> folders) {
    return [folders](const std::string& dirName) -> std::optional<FsLocationsCfg> {
        auto m = extfsManifestFor(*folders, dirName);
        if (!m || !m->filesystem.locations) return std::nullopt;
        return *m->filesystem.locations;
    };
}

void bindFsPluginMethods(webshell::MethodTable& table, std::shared_ptr<const PluginFolders> folders,
                         std::shared_ptr<FsLocationStore> locations) {
    webshell::bindMethod(table, "FsProviders", [folders] { return fsProvidersJson(*folders); });
    webshell::bindMethod(table, "FsLocations", [locations] { return locations->locationsJson(); });
    webshell::bindMethod(table, "SaveFsLocations", [locations](std::string pluginDir, std::string listText) {
        return locations->save(pluginDir, listText);
    });
}

}  // namespace tarvok
