// The page bindings of the shell integration (defined in the shell/*_methods.cpp files), each
// with the owners it uses.
#pragma once
#include <memory>

namespace tarvok::webshell {
class MethodTable;
}

namespace tarvok {

class CustomOpenWithList;
class CustomSendToList;
class DirIcons;
class FileJobs;
class FileTypeIcons;
class IconFront;
class KnownExtensions;
class LocationOwners;
class PropertiesDialogs;
class SendToMenu;
class StartupOpenPath;
class Thumbnails;
struct OpeningHooks;

// GetStartupOpenPath (the folder of `startup`), OpenPath, LaunchPath, OpenExternal,
// LaunchCommandIn, RunAsAdmin, CanRunAsAdmin (through the opening chains of `opening`; the owners
// in `locations` open device, WebDAV and plug-in-location paths)
void bindOpenPathMethods(webshell::MethodTable& table, std::shared_ptr<StartupOpenPath> startup,
                         std::shared_ptr<const OpeningHooks> opening, std::shared_ptr<const LocationOwners> locations);
// GetDirIcons, GetDirIconTarget, CheckDirIconWritable, SetDirIcon (shell/diricons)
void bindDirIconMethods(webshell::MethodTable& table, std::shared_ptr<DirIcons> icons);
// SysIconCapable, GetSystemFolderIcon, GetIcon, GetIcons, ClearIconCache (which empties the
// per-folder icons and the thumbnails too), GetKnownExtensions; the owners in `locations` give the
// icons and thumbnails of device, WebDAV and plug-in-location paths
void bindIconMethods(webshell::MethodTable& table, std::shared_ptr<IconFront> icons, std::shared_ptr<DirIcons> dirIcons,
                     std::shared_ptr<Thumbnails> thumbs, std::shared_ptr<KnownExtensions> known,
                     std::shared_ptr<const LocationOwners> locations);
// GetRealThumb
void bindThumbMethods(webshell::MethodTable& table, std::shared_ptr<Thumbnails> thumbs,
                      std::shared_ptr<const LocationOwners> locations);
// Open-with, send-to and New items with shortcuts (shell/openwith_methods.cpp).
void bindOpenWithMethods(webshell::MethodTable& table, std::shared_ptr<IconFront> icons,
                         std::shared_ptr<CustomOpenWithList> custom);
// (copies into folders are jobs of `jobs`)
void bindSendToMethods(webshell::MethodTable& table, std::shared_ptr<SendToMenu> menu,
                       std::shared_ptr<CustomSendToList> custom, std::shared_ptr<FileJobs> jobs);
void bindNewItemMethods(webshell::MethodTable& table, std::shared_ptr<IconFront> icons,
                        std::shared_ptr<FileTypeIcons> types);
// ShowProperties (shell/props_windows)
void bindPropsMethods(webshell::MethodTable& table, std::shared_ptr<PropertiesDialogs> dialogs);

}  // namespace tarvok
