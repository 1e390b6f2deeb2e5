// Portable devices ("mtp://" paths): the entry points the file system routes
// device paths to. The device connection itself is not built yet: the path
// test and the root of a device path are final; listing and properties answer
// with `errDeviceUnavailable`, and no device is ever reported as connected.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fs/entry.h"
#include "remote/drives_windows.h"

namespace tarvok {

extern const ErrorTag errDeviceUnavailableTag;

// True when the path, trimmed of blanks and lower-cased, begins with "mtp://".
bool isMtpPath(std::string_view path);
// "mtp://" + the device id + "/" of a device path; empty when the path names no device.
std::string mtpDeviceRootPath(std::string_view path);
// The connected portable devices (their `path` is the device root path).
std::vector<Drive> mtpDevicesCached();

Result<std::vector<Entry>> mtpListDir(const std::string& path);
// `countForHealth`: a failure counts for the device health guard (false from thumbnail code).
Result<FileProps> mtpPropsImpl(const std::string& path, bool countForHealth);

}  // namespace tarvok
