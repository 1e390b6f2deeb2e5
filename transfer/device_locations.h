// The portable-device owner ("mtp://" paths), made by the program's root for the file system's
// table of location owners.
#pragma once
#include "fs/location_owner.h"

namespace tarvok {

LocationOwner deviceLocationOwner();

}  // namespace tarvok
