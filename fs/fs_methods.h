// The page bindings of the file system: each binder registers one group of
// FileService methods into the bridge's table (defined in the fs/*_methods.cpp
// files beside the functions they bind). The program binds them all at start-up.
#pragma once

namespace tarvok::webshell {
class MethodTable;
}

namespace tarvok {

void bindBrowseMethods(webshell::MethodTable& table);       // ListDir, GetProperties, PathKind, PathExists
void bindPinMethods(webshell::MethodTable& table);          // pins and pin groups
void bindFileOpStateMethods(webshell::MethodTable& table);  // GetFileOpState, CancelFileOp
void bindPendingAskMethods(webshell::MethodTable& table);   // GetFileOpPendingAsk, AnswerFileConflict, AnswerFileOpElevate
void bindCopyMoveMethods(webshell::MethodTable& table);     // CopyItems, MoveItems, CopyItem, MoveItem
void bindItemMethods(webshell::MethodTable& table);         // CreateFolder, CreateFile, RenameItem, DeleteItem
void bindBatchRenameMethods(webshell::MethodTable& table);  // BatchRenameItems
void bindUndoMethods(webshell::MethodTable& table);         // GetUndoState, UndoLast, ClearUndo
void bindDeleteMethods(webshell::MethodTable& table);       // DeleteItems, PurgeItems
void bindSearchMethods(webshell::MethodTable& table);       // SearchFiles
void bindDirSizeMethods(webshell::MethodTable& table);      // StartDirSizeScan, CancelDirSizeScan, IsDirSizeScanning
void bindDirWatchMethods(webshell::MethodTable& table);     // SetWatchedDirs
void bindTextFileMethods(webshell::MethodTable& table);     // text, Base64 and image files, SaveTextFileAs

}  // namespace tarvok
