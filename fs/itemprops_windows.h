// Examining one local item: its properties, its hidden bit, its creation time.
// All take a normalised drive or UNC path (see resolvePath).
#pragma once
#include <cstdint>
#include <string>

#include "base/error.h"
#include "fs/entry.h"

namespace tarvok {

// Name (the last element as the file system spells it), folder flag, size and last-write time;
// `created` is the creation time of a file read through a handle (see fileCreatedTime), and the
// last-write time for a folder or when no creation time can be read.
Result<FileProps> localProperties(const std::string& path);

// True when the hidden attribute (2) is set; false when the attributes cannot be read. The system
// bit is not considered.
bool isHiddenFile(const std::string& path);

// The creation time in Unix seconds, read through a handle opened with no access rights, sharing
// read, write and delete, on an existing item only; 0 when it cannot be read.
int64_t fileCreatedTime(const std::string& path);

}  // namespace tarvok
