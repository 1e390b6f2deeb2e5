/*
 * Registers the file clipboard's page methods by name in a method table. Setting the clipboard and
 * importing files go through the shared FileClipboard, while the other methods call free functions
 * and need no object.
 */
#include "transfer/transfer_methods.h"

#include "transfer/clipboard_windows.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindClipboardMethods(webshell::MethodTable& table, std::shared_ptr<FileClipboard> clipboard,
                          std::shared_ptr<FileOpRegistry> fileOps) {
    // The shared pointer is captured by value, so the stored binding keeps the clipboard alive;
    // the import binding does the same for the operation registry.
    webshell::bindMethod(table, "SetFileClipboard", [clipboard](std::vector<std::string> paths, bool cut) {
        return clipboard->set(paths, cut);
    });
    webshell::bindMethod(table, "GetFileClipboard", [] { return GetFileClipboard(); });
    webshell::bindMethod(table, "ClipboardHasFiles", [] { return ClipboardHasFiles(); });
    webshell::bindMethod(table, "ClipboardSeq", [] { return ClipboardSeq(); });
    webshell::bindMethod(table, "ClearPastedCut",
                         [](std::vector<std::string> paths) { return ClearPastedCut(paths); });
    webshell::bindMethod(table, "ImportClipboardFiles",
                         [clipboard, fileOps](std::string dir) { return clipboard->importFiles(*fileOps, dir); });
}

}  // namespace tarvok
