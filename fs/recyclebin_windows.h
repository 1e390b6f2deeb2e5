// The Recycle Bin: moving items into it through the shell, its error texts,
// and the check whether an item's volume can take it at all. Where no bin can
// take an item (network shares, drives without a bin, a bin set to delete at
// once, an item larger than the bin), the shell would delete it for good while
// reporting success; callers ask the check first and never recycle such items.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarvok {

extern const ErrorTag errNoRecycleBinTag;  // the item's volume has no Recycle Bin for it

// Whether the Recycle Bin can take the item; `reason` says why not. Tests stand in for volumes
// this machine cannot show through fs/fs_test_seam.h.
struct RecycleCheck {
    bool available = true;
    std::string reason;
};
RecycleCheck recycleBinCheck(const std::string& path, int64_t size);

// The text of a Recycle Bin result code.
std::string deMessage(unsigned code);
// "移入回收站失败：" + the text; 5 and 120 wrap a permission error, 32 and 33 the in-use error.
Error recycleBinErr(unsigned code);

// Moves the items to the Recycle Bin in one shell call, without any window. Refuses (with
// errNoRecycleBinTag) when the check says an item would not reach a bin, and refuses a link the
// system cannot reach without its target (nothing is moved then); afterwards checks that
// every item has left its place, since a shell can report success without doing anything.
Status moveToRecycleBinMulti(const std::vector<std::string>& paths);
Status moveToRecycleBin(const std::string& path);
// The same for one item whose size (a folder's whole tree) is already known.
Status moveToRecycleBin(const std::string& path, int64_t size);

}  // namespace tarvok
