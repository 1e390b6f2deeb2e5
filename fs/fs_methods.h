// The page bindings of the file system: each binder registers one group of
// FileService methods into the bridge's table (defined in the fs/*_methods.cpp
// files beside the functions they bind) with the owners they serve from. The
// program binds them all at start-up with its root's owners.
#pragma once
#include <memory>

namespace tarvok::webshell {
class MethodTable;
}

namespace tarvok {

class LocationOwners;
class ListingObserver;
class PinStore;
class FileOpRegistry;
class PendingAsks;
class FileJobs;
class UndoHistory;
class DirSizeScans;
class DirWatchers;

// ListDir, GetProperties, PathKind, PathExists; a local listing is shown to `listings` when given.
void bindBrowseMethods(webshell::MethodTable& table, std::shared_ptr<const LocationOwners> locations,
                       std::shared_ptr<ListingObserver> listings);
void bindPinMethods(webshell::MethodTable& table, std::shared_ptr<PinStore> pins);  // pins and pin groups
// GetFileOpState, CancelFileOp
void bindFileOpStateMethods(webshell::MethodTable& table, std::shared_ptr<FileOpRegistry> ops);
// GetFileOpPendingAsk, AnswerFileConflict, AnswerFileOpElevate
void bindPendingAskMethods(webshell::MethodTable& table, std::shared_ptr<PendingAsks> asks);
// CopyItems, MoveItems, CopyItem, MoveItem
void bindCopyMoveMethods(webshell::MethodTable& table, std::shared_ptr<FileJobs> jobs);
// CreateFolder, CreateFile, RenameItem, DeleteItem
void bindItemMethods(webshell::MethodTable& table, std::shared_ptr<const LocationOwners> locations,
                     std::shared_ptr<UndoHistory> undo);
// BatchRenameItems
void bindBatchRenameMethods(webshell::MethodTable& table, std::shared_ptr<const LocationOwners> locations,
                            std::shared_ptr<UndoHistory> undo);
void bindUndoMethods(webshell::MethodTable& table, std::shared_ptr<UndoHistory> undo);  // GetUndoState, UndoLast, ClearUndo
void bindDeleteMethods(webshell::MethodTable& table, std::shared_ptr<FileJobs> jobs);  // DeleteItems, PurgeItems
// SearchFiles: a search reads nothing but its arguments and the disk.
void bindSearchMethods(webshell::MethodTable& table);
// StartDirSizeScan, CancelDirSizeScan, IsDirSizeScanning
void bindDirSizeMethods(webshell::MethodTable& table, std::shared_ptr<DirSizeScans> scans);
void bindDirWatchMethods(webshell::MethodTable& table, std::shared_ptr<DirWatchers> watchers);  // SetWatchedDirs
// text, Base64 and image files, SaveTextFileAs
void bindTextFileMethods(webshell::MethodTable& table, std::shared_ptr<const LocationOwners> locations);

}  // namespace tarvok
