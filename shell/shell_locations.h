// The owner of shell namespace paths ("shell:::" and "::{" class paths other than the Network
// folder), made by the program's root for the file system's table of location owners.
#pragma once
#include "fs/location_owner.h"

namespace tarvok {

LocationOwner shellFolderOwner();

}  // namespace tarvok
