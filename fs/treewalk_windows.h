// Walking a local tree the way every tree function of the file operations
// does: depth first, a folder before its contents, each folder's entries sorted
// by name (byte order), junctions, symbolic links and other reparse points
// visited as leaves and never entered.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"

namespace tarvok {

struct TreeEntry {
    std::string path;
    bool isDir = false;      // a real folder (entered); a reparse point never counts as one
    bool isReparse = false;  // a link of any kind: a leaf
    int64_t size = 0;
    int64_t modifiedNs = 0;  // last-write time in 100 ns ticks since 1601
    unsigned long attributes = 0;
    std::optional<Error> error;  // the entry could not be read, or its folder could not be listed
};

// Visits `root` itself first. The visitor returns false to stop the walk; the walk then
// returns false as well.
bool walkLocalTree(const std::string& root, const std::function<bool(const TreeEntry&)>& visit);

// The sum of the sizes of every entry that is not a folder (links count by their own size);
// unreadable entries count 0.
int64_t treeSizeNoFollow(const std::string& root);

}  // namespace tarvok
