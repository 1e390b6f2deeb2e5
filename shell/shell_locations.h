// Registers the owner of shell namespace paths ("shell:::" and "::{" class paths
// other than the Network folder) in the file system's table of location owners;
// the program calls it once at start-up.
#pragma once

namespace tarvok {

void registerShellLocations();

}  // namespace tarvok
