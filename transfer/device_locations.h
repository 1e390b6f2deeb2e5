// The portable-device owner ("mtp://" paths) of the file system's table of location owners: it
// hands every device request to its `Devices` object, which the composition root makes.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "fs/location_owner.h"

namespace tarvok {

class Devices;
class FileOpRegistry;
class UndoHistory;
struct DeviceDeps;

// The owner for `devices`, for LocationKind::Device in the table of location owners; what a device
// changed ends the history of `undo`.
LocationOwner makeDeviceOwner(std::shared_ptr<Devices> devices, std::shared_ptr<UndoHistory> undo);

// The program's device object, its jobs registered with `fileOps`: the platform's parts, with what
// `standIn` (when given) puts in their place; local copies of device files open through `opener`.
std::shared_ptr<Devices> makeProgramDevices(std::shared_ptr<FileOpRegistry> fileOps,
                                            std::function<Status(const std::string& localPath)> opener,
                                            const std::function<void(DeviceDeps&)>& standIn);

}  // namespace tarvok
