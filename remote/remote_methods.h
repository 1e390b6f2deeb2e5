// The page bindings of drives, network and remote locations (defined in the
// remote/*_methods.cpp files).
#pragma once

namespace tarvok::webshell {
class MethodTable;
}

namespace tarvok {

void bindDriveMethods(webshell::MethodTable& table);  // GetDrives, RenameDrive

}  // namespace tarvok
