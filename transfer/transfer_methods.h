// The page bindings of the clipboard and drag and drop (defined in the transfer/*_methods.cpp files).
#pragma once
#include <memory>

namespace tarvok::webshell {
class MethodTable;
}

namespace tarvok {

class FileClipboard;
class FileOpRegistry;
class DragOut;

// SetFileClipboard, GetFileClipboard, ClipboardHasFiles, ClipboardSeq, ClearPastedCut,
// ImportClipboardFiles: the writes and the import through `clipboard` (an import is an operation
// registered with `fileOps`).
void bindClipboardMethods(webshell::MethodTable& table, std::shared_ptr<FileClipboard> clipboard,
                          std::shared_ptr<FileOpRegistry> fileOps);
// StartFileDrag
void bindDragMethods(webshell::MethodTable& table, std::shared_ptr<DragOut> drag);

}  // namespace tarvok
