#include "transfer/transfer_methods.h"

#include "transfer/clip_import_windows.h"
#include "transfer/clipboard_windows.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindClipboardMethods(webshell::MethodTable& table, std::shared_ptr<Devices> devices,
                          std::shared_ptr<FileOpRegistry> fileOps) {
    webshell::bindMethod(table, "SetFileClipboard", [devices](std::vector<std::string> paths, bool cut) {
        return SetFileClipboard(devices, paths, cut);
    });
    webshell::bindMethod(table, "GetFileClipboard", [] { return GetFileClipboard(); });
    webshell::bindMethod(table, "ClipboardHasFiles", [] { return ClipboardHasFiles(); });
    webshell::bindMethod(table, "ClipboardSeq", [] { return ClipboardSeq(); });
    webshell::bindMethod(table, "ClearPastedCut",
                         [](std::vector<std::string> paths) { return ClearPastedCut(paths); });
    webshell::bindMethod(table, "ImportClipboardFiles",
                         [fileOps](std::string dir) { return ImportClipboardFiles(*fileOps, dir); });
}

}  // namespace tarvok
