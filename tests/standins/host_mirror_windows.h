// Stand-ins for the two platform parts a device needs where the system has none (Wine): a
// file-operation executor for devices whose items mirror a host folder, and a device state that
// always says the same. A device is mirrored when its root's parsing name is known with the host
// folder that backs it; the executor maps each device item's desktop parsing name to a path (local
// items are their own paths; the host folder of a device folder is looked up once) and does the
// request with the file system's own primitives, with the same answers the shell's object gives
// (an existing target of the same name is replaced). A device file copied into a local folder is
// read from its item stream, as a device gives it, and written with the bytes alone.
//
// The test build uses them when the environment variable TARVOK_DEVICE_MIRROR names a JSON file
// [{"parsing": root parsing name, "folder": host folder}, ...] (the page tests of the test device);
// the device tests make them themselves.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transfer/mtpdev_windows.h"

namespace tarvok {

struct HostMirror {
    std::string parsingName;  // the device root's desktop parsing name
    std::string folder;       // the host folder that holds its items
};

std::shared_ptr<DeviceFileOps> makeHostMirrorFileOps(std::vector<HostMirror> mirrors);
std::shared_ptr<DeviceStateSource> makeFixedDeviceState(DeviceClassState state);

// The mirrors listed in the JSON file `file`; none when it can't be read or is no list.
std::optional<std::vector<HostMirror>> hostMirrorsFromFile(const std::string& file);

}  // namespace tarvok
