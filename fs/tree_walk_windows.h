// The one way file operations go through a folder tree: depth first, a folder
// before its contents, the entries of each folder in byte order of their names.
// Junctions, symbolic links and every other reparse point are leaves: a walk
// never descends into one, so it never reaches outside the tree it was given.
// A listing that breaks off is an error of that folder, never a complete listing.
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
    int64_t size = 0;        // of the entry itself (a link's own size), 0 for folders
    int64_t modifiedNs = 0;  // last-write time in 100 ns ticks since 1601
    DWORD reparseTag = 0;    // of a reparse point, as the folder listing gives it (0 for the root)

    bool isDir() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    bool isReparse() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
    // A folder the walk enters.
    bool isPlainDir() const { return isDir() && !isReparse(); }
    // A symbolic link or a junction (a name that stands for another path); a reparse point whose
    // tag is not known counts as one. Cloud placeholders and other reparse points are not links.
    bool isLink() const { return isReparse() && (reparseTag == 0 || IsReparseTagNameSurrogate(reparseTag)); }
};

enum class WalkStep { Continue, Stop };
// Called for every entry; `error` is set when the entry (or, for a folder, its listing) could not
// be read. A folder whose listing failed or broke off is reported twice: once plainly, once with
// the error; none of its entries is reported then.
using WalkVisitor = std::function<WalkStep(const WalkEntry& entry, const Error* error)>;

enum class WalkRoot {
    AsIs,         // a root that is a link is a leaf like any other
    FollowLink,   // a root that is a link to a folder is entered (the item the user chose)
};

// Walks `root` (normalised). Returns errOpCanceled when `token` was found set before an entry;
// otherwise success (errors of entries go to the visitor). A missing root is reported to the
// visitor with its error.
Status walkTree(const std::string& root, WalkRoot rootMode, const CancelToken& token, const WalkVisitor& visit);

// Sum of the sizes of every entry under `root` that is not a folder (root itself when it is a
// file; links count with their own size and are not followed). Unreadable entries count 0; a
// missing root gives 0. Fails only with errOpCanceled.
Result<int64_t> treeSize(const std::string& root, WalkRoot rootMode, const CancelToken& token);

// Removes a file, a link or a whole tree for good. Links anywhere in it are removed as links and
// never followed (fs/remove_link_windows); read-only entries are made writable first; entries in
// use are tried again (fs/inuse_retry). Goes on past failed entries and then fails with
// "部分条目删除失败（N 项）：..." (a permission error when any failure was one); a folder whose
// listing broke off is one failure and is left alone. Progress goes to `sink` per entry.
Status removeTree(const std::string& path, ProgressSink* sink = nullptr, const CancelToken& token = {});

}  // namespace tarvok
