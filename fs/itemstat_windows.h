// Examining one local item without following links: what the operations that
// change items need to know before and after they act (does a name exist, is
// it a folder or a link, which file is it, how big and how old is it).
#pragma once
#include <cstdint>
#include <string>

#include "base/error.h"

namespace tarvok {

struct ItemStat {
    unsigned long attributes = 0;
    bool isDir = false;      // a folder (a link to a folder counts as a folder here, but see isReparse)
    bool isReparse = false;  // a junction, symbolic link or other reparse point: never entered
    int64_t size = 0;
    int64_t modifiedNs = 0;  // last-write time in 100 ns ticks since 1601 (exact, for change checks)
    // Identity of the file on its volume (fs/file_identity_windows); both 0 when it is unknown.
    uint64_t volume = 0;
    uint64_t fileIndex = 0;
};

// The item itself (a link is examined, not its target). Fails with the system's text, e.g. when
// nothing of that name exists.
Result<ItemStat> statNoFollow(const std::string& path);
// The same from the item's folder entry only: without its identity (volume and fileIndex stay 0),
// which costs an open of the item and a query of its volume (a round trip to the system's mount
// manager under Wine). For callers that need no more than its kind, size and time.
Result<ItemStat> entryStatNoFollow(const std::string& path);

// True when something of that name exists (a dangling link included). An item that cannot be
// examined for another reason than absence (access denied) counts as existing: callers looking for
// a free name must never take it.
bool itemExists(const std::string& path);

// A folder path of three characters with a colon second: a drive root such as C:\.
bool isDriveRoot(const std::string& path);

}  // namespace tarvok
