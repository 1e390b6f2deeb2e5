// The portable-device owner ("mtp://" paths) of the file system's table of location owners: it
// hands every device request to its `Devices` object, which the composition root makes.
#pragma once
#include <memory>

#include "fs/location_owner.h"

namespace tarvok {

class Devices;
class FileOpRegistry;
class UndoHistory;

// The owner for `devices`, for LocationKind::Device in the table of location owners; what a device
// changed ends the history of `undo`.
LocationOwner makeDeviceOwner(std::shared_ptr<Devices> devices, std::shared_ptr<UndoHistory> undo);

// The program's device object, its jobs registered with `fileOps`: the platform's parts, or the
// host-mirror stand-ins when the environment names mirrored test devices
// (transfer/mtp_hostmirror_windows.h).
std::shared_ptr<Devices> makeProgramDevices(std::shared_ptr<FileOpRegistry> fileOps);

}  // namespace tarvok
