// Zip archives of items (base/zip_file.h): an item (a file, or a folder with everything in it)
// packed into a new archive, and an archive read back whole, entry by entry, with its sizes and
// CRCs checked.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarvok {

// Packs `item` into a new archive at `zipPath` (written under a temporary name and moved into
// place at the end). Entry names start with the item's own name; folders end with "/"; reparse
// points are stored as empty entries, never followed.
Status writeZip(const std::string& item, const std::string& zipPath);

struct ZipEntry {
    std::string name;  // with "/" separators
    std::string data;  // empty for folders
    bool isDir = false;
};
// Every entry of an archive, inflated; an entry that inflates to more than its declared size,
// fails its CRC, or would take the total beyond `maxTotal` bytes is an error.
Result<std::vector<ZipEntry>> readZip(const std::string& zipPath, uint64_t maxTotal = uint64_t(1) << 30);

// Send-to's compression: "<item>.zip", or "<item> YYYYMMDD-HHMMSS.zip" when that name exists;
// gives the archive's path.
Result<std::string> compressToZip(const std::string& item);

}  // namespace tarvok
