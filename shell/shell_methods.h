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
class FileTypeIcons;
class IconFront;
class KnownExtensions;
class PropertiesDialogs;
class SendToMenu;
class StartupOpenPath;
class Thumbnails;
struct OpeningHooks;

// GetStartupOpenPath (the folder of `startup`), OpenPath, LaunchPath, OpenExternal,
// LaunchCommandIn, RunAsAdmin, CanRunAsAdmin (through the opening chains of `opening`)
void bindOpenPathMethods(webshell::MethodTable& table, std::shared_ptr<StartupOpenPath> startup,
                         std::shared_ptr<const OpeningHooks> opening);
// GetDirIcons, GetDirIconTarget, CheckDirIconWritable, SetDirIcon (shell/diricons)
void bindDirIconMethods(webshell::MethodTable& table, std::shared_ptr<DirIcons> icons);
// SysIconCapable, GetSystemFolderIcon, GetIcon, GetIcons, ClearIconCache (which empties the
// per-folder icons and the thumbnails too), GetKnownExtensions
void bindIconMethods(webshell::MethodTable& table, std::shared_ptr<IconFront> icons, std::shared_ptr<DirIcons> dirIcons,
                     std::shared_ptr<Thumbnails> thumbs, std::shared_ptr<KnownExtensions> known);
void bindThumbMethods(webshell::MethodTable& table, std::shared_ptr<Thumbnails> thumbs);  // GetRealThumb
// Open-with, send-to and New items with shortcuts (shell/openwith_methods.cpp).
void bindOpenWithMethods(webshell::MethodTable& table, std::shared_ptr<IconFront> icons,
                         std::shared_ptr<CustomOpenWithList> custom);
void bindSendToMethods(webshell::MethodTable& table, std::shared_ptr<SendToMenu> menu,
                       std::shared_ptr<CustomSendToList> custom);
void bindNewItemMethods(webshell::MethodTable& table, std::shared_ptr<IconFront> icons,
                        std::shared_ptr<FileTypeIcons> types);
// ShowProperties (shell/props_windows)
void bindPropsMethods(webshell::MethodTable& table, std::shared_ptr<PropertiesDialogs> dialogs);

}  // namespace tarvok
