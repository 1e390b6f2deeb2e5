// The page bindings of the clipboard and drag and drop (defined in the transfer/*_methods.cpp files).
#pragma once
#include <memory>

namespace tarvok::webshell {
class MethodTable;
}

namespace tarvok {

class Devices;
class FileOpRegistry;

// Both read device items through `devices`.
// SetFileClipboard, GetFileClipboard, ClipboardHasFiles, ClipboardSeq, ClearPastedCut, ImportClipboardFiles
// (an import is an operation registered with `fileOps`)
void bindClipboardMethods(webshell::MethodTable& table, std::shared_ptr<Devices> devices,
                          std::shared_ptr<FileOpRegistry> fileOps);
// StartFileDrag
void bindDragMethods(webshell::MethodTable& table, std::shared_ptr<Devices> devices);

}  // namespace tarvok
