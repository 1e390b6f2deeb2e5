// The one way file operations go through a folder tree: depth first, a folder
// before its contents, the entries of each folder in byte order of their names.
// Junctions, symbolic links and every other reparse point are leaves: a walk
// never descends into one, so it never reaches outside the tree it was given.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "fs/fileop_state.h"

namespace tarvok {

struct WalkEntry {
    std::string path;  // normalised full path
    std::string rel;   // relative to the root; "." for the root itself
    DWORD attributes = 0;
    int64_t size = 0;  // of the entry itself (a link's own size), 0 for folders

    bool isDir() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    bool isReparse() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
    // A folder the walk enters.
    bool isPlainDir() const { return isDir() && !isReparse(); }
};

enum class WalkStep { Continue, Stop };
// Called for every entry; `error` is set when the entry (or, for a folder, its listing) could not
// be read. A folder whose listing failed is reported twice: once plainly, once with the error.
using WalkVisitor = std::function<WalkStep(const WalkEntry& entry, const Error* error)>;

enum class WalkRoot {
    AsIs,         // a root that is a link is a leaf like any other
    FollowLink,   // a root that is a link to a folder is entered (the item the user chose)
};

// Walks `root` (normalised). Returns errOpCanceled when `token` was found set before an entry;
// otherwise success (errors of entries go to the visitor). A missing root is reported to the
// visitor with its error.
Status walkTree(const std::string& root, WalkRoot rootMode, const CancelToken& token, const WalkVisitor& visit);

// Removes a file or a whole tree. Links inside are removed as links, never followed; read-only
// entries are made writable first. Fails with the first error; success only once the item is gone
// from the disk.
Status removeTree(const std::string& path);

}  // namespace tarvok
