// Read streams on one item's bytes for the data object's "FileContents": a local file directly,
// a device file through a copy staged in the temporary folder "tarvok-drag-out" (one subfolder
// per staged file). Stale staging subfolders (older than 2 hours) are removed before each device
// clipboard write and each drag of device items.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <objidl.h>

#include <string>

#include "base/error.h"

namespace tarvok {

class Devices;

// The caller owns the stream's one reference. Device files are read through `devices` (none: they
// fail as not connected).
Result<IStream*> streamForItem(Devices* devices, const std::string& path);
// The staging folder.
std::string dragOutTempDir();
void cleanDragOutTemp();

}  // namespace tarvok
