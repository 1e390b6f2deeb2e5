// The page bindings of the shell integration (defined in the shell/*_methods.cpp
// files).
#pragma once

namespace tarvok::webshell {
class MethodTable;
}

namespace tarvok {

void bindOpenPathMethods(webshell::MethodTable& table);  // GetStartupOpenPath
void bindDirIconMethods(webshell::MethodTable& table);   // per-folder icons (shell/diricons)
// SysIconCapable, GetSystemFolderIcon, GetIcon, GetIcons, ClearIconCache, GetKnownExtensions
void bindIconMethods(webshell::MethodTable& table);
void bindThumbMethods(webshell::MethodTable& table);     // GetRealThumb
void bindPropsMethods(webshell::MethodTable& table);     // ShowProperties (shell/props_windows)

}  // namespace tarvok
