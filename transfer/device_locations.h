// The portable-device owner ("mtp://" paths) of the file system's table of location owners: it
// hands every device request to its `Devices` object, which the composition root makes.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "fs/location_owner.h"

namespace tarvok {

class Devices;
struct DeviceDeps;

// The owner for `devices`, for LocationKind::Device in the table of location owners.
LocationOwner makeDeviceOwner(std::shared_ptr<Devices> devices);

// The program's device object: the platform's parts, with what `standIn` (when given) puts in
// their place; local copies of device files open through `opener`.
std::shared_ptr<Devices> makeProgramDevices(std::function<Status(const std::string& localPath)> opener,
                                            const std::function<void(DeviceDeps&)>& standIn);

}  // namespace tarvok
