// Portable devices ("mtp://" paths): the entry points the file system routes
// device paths to. The device connection itself is not built yet: the path
// test and the root of a device path are final; listing and properties answer
// with `errDeviceUnavailable`, transfers end with every item failed with its
// text, and no device is ever reported as connected.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fs/drive.h"
#include "fs/entry.h"
#include "fs/paths.h"  // isMtpPath

namespace tarvok {

extern const ErrorTag errDeviceUnavailableTag;

// "mtp://" + the device id + "/" of a device path; empty when the path names no device.
std::string mtpDeviceRootPath(std::string_view path);
// The connected portable devices (their `path` is the device root path).
std::vector<Drive> mtpDevicesCached();

Result<std::vector<Entry>> mtpListDir(const std::string& path);
// `countForHealth`: a failure counts for the device health guard (false from thumbnail code).
Result<FileProps> mtpPropsImpl(const std::string& path, bool countForHealth);

// Copies or moves ("copy" or "move") items between a device and local folders as a registered
// operation of its own, on a task of its own; returns the operation's id at once. Without a device
// connection every item fails with the connection's error text.
int64_t mtpTransferAsync(const std::string& kind, const std::vector<std::string>& paths, const std::string& dstDir);
// One item copied or moved ("copy" or "move") to or from a device; the new item's path.
Result<std::string> mtpCopyOrMoveOne(const std::string& kind, const std::string& path, const std::string& dstDir);

}  // namespace tarvok
