// Synchronous operations on one item that answer at once with the new path or
// an error: new folder, new empty file, rename and the single Recycle Bin
// delete. Device, WebDAV and plug-in-location paths go to their owners in
// `owners`; each successful local change is recorded in `undo`.
#pragma once
#include <string>

#include "base/error.h"
#include "fs/location_owner.h"
#include "fs/undo.h"

namespace tarvok {

// Fails with "已存在同名项目" when something of that name exists.
Result<std::string> CreateFolder(const LocationOwners& owners, UndoHistory& undo, const std::string& parentDir,
                                 const std::string& name);
// The page's "CreateFile" (named apart from the system macro of that name). Never opens an existing file: an existing name gets the numbered free name.
Result<std::string> CreateFileItem(const LocationOwners& owners, UndoHistory& undo, const std::string& parentDir,
                                   const std::string& name);
// Never replaces another item; a change of letter case only goes through a temporary name when
// the system refuses it directly.
Result<std::string> RenameItem(const LocationOwners& owners, UndoHistory& undo, const std::string& path,
                               const std::string& newName);
// To the Recycle Bin only: refused where the item's volume has no bin for it.
Status DeleteItem(UndoHistory& undo, const std::string& path);

}  // namespace tarvok
