// Registers the portable-device owner ("mtp://" paths) in the file system's table of location
// owners; the program calls it once at start-up.
#pragma once

namespace tarvok {

void registerDeviceLocations();

}  // namespace tarvok
