// The file system's one test seam: stand-ins for what this machine cannot show. A listing that
// breaks off part-way (no folder can be made to fail FindNextFileW on purpose), a volume that
// numbers no files, and volumes without a Recycle Bin or with one too small for an item.
//
// A seam and not a parameter: the folder listing, the identity of a handle and the bin check are
// reached from the free functions of every file operation (tree walks, sizes, deletes, copies and
// moves, renames, searches, undo), and an owner threaded through all of them would carry nothing
// but a test's stand-in. The program never sets it; every empty part is the system's answer.
// Replacing it is safe from any thread; a part is called with no lock held.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fs/file_identity_windows.h"
#include "fs/recyclebin_windows.h"

namespace tarvok {

struct FsTestSeam {
    // `listingFault(folder, entriesRead)` returning a system error code makes the listing of that
    // folder break off there with that code, as a failing FindNextFileW does; 0 lets it go on.
    std::function<unsigned long(const std::string& folder, size_t entriesRead)> listingFault;
    // What the volume answers for a handle's identity (fs/file_identity_windows.h).
    std::function<std::optional<FileIdentity>(HANDLE h)> identity;
    // Whether the Recycle Bin can take an item (fs/recyclebin_windows.h).
    std::function<RecycleCheck(const std::string& path, int64_t size)> recycleBin;
};

// Puts `seam` in force; gives the one it replaced.
FsTestSeam replaceFsTestSeam(FsTestSeam seam);
// The seam in force (never null; all parts empty unless a test replaced it).
std::shared_ptr<const FsTestSeam> fsTestSeam();

}  // namespace tarvok
