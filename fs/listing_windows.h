// Reading one local folder (drive or UNC) into `Entry` records, and the order
// every listing is shown in.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fs/entry.h"

namespace tarvok {

// Called after each entry taken from the folder read, with the count so far. Lets a caller (the
// tests) act on the folder while its read is under way; the page's listing passes none.
using ReadObserver = std::function<void(size_t readSoFar)>;

// Reads a normalised local folder in one pass (basic information, large fetches) and returns its
// entries in the order of the read: "." and ".." and the per-folder icons document are left out.
// Each entry's size, time and hidden flag come from the read itself, without a further call per
// entry; reparse points are listed as the items they are and never followed.
Result<std::vector<Entry>> readLocalDir(const std::string& dir, const ReadObserver& observer = {});

// Folders before files; within each group by the lower-cased names compared byte by byte. Stable.
void sortEntries(std::vector<Entry>& entries);

// A name lower-cased for comparisons: ASCII letters in place, other texts through the system's
// Unicode lower-casing (in-process, no system call).
std::string lowerName(std::string_view name);

// The per-folder icons document "tarvok_icons.json" and its temporary copies (any letter case).
bool isDirIconsFile(std::string_view name);

}  // namespace tarvok
