// The page bindings of the clipboard and drag and drop (defined in the transfer/*_methods.cpp files).
#pragma once

namespace tarvok::webshell {
class MethodTable;
}

namespace tarvok {

// SetFileClipboard, GetFileClipboard, ClipboardHasFiles, ClipboardSeq, ClearPastedCut, ImportClipboardFiles
void bindClipboardMethods(webshell::MethodTable& table);
// StartFileDrag
void bindDragMethods(webshell::MethodTable& table);

}  // namespace tarvok
