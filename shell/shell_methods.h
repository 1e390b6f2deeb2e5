// The page bindings of the shell integration (defined in the shell/*_methods.cpp
// files).
#pragma once
#include <memory>

namespace tarvok::webshell {
class MethodTable;
}

namespace tarvok {

// GetStartupOpenPath (the folder of `startup`), OpenPath, LaunchPath, LaunchCommandIn, RunAsAdmin,
// CanRunAsAdmin
class StartupOpenPath;
void bindOpenPathMethods(webshell::MethodTable& table, std::shared_ptr<StartupOpenPath> startup);
void bindDirIconMethods(webshell::MethodTable& table);   // per-folder icons (shell/diricons)
// SysIconCapable, GetSystemFolderIcon, GetIcon, GetIcons, ClearIconCache, GetKnownExtensions
void bindIconMethods(webshell::MethodTable& table);
void bindThumbMethods(webshell::MethodTable& table);     // GetRealThumb
// Open-with, send-to and New items with shortcuts (shell/openwith_methods.cpp).
void bindOpenWithMethods(webshell::MethodTable& table);
class FileJobs;
void bindSendToMethods(webshell::MethodTable& table, std::shared_ptr<FileJobs> jobs);  // copies into folders through `jobs`
void bindNewItemMethods(webshell::MethodTable& table);
void bindPropsMethods(webshell::MethodTable& table);     // ShowProperties (shell/props_windows)

}  // namespace tarvok
