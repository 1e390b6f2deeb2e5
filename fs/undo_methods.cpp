/*
 * Binds three page methods to one shared UndoHistory; each lambda holds its own shared_ptr, so the
 * history lives as long as a binding does.
 */
#include "fs/fs_methods.h"

#include "fs/undo.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindUndoMethods(webshell::MethodTable& table, std::shared_ptr<UndoHistory> undo) {
    webshell::bindMethod(table, "GetUndoState", [undo] { return undo->state(); });
    webshell::bindMethod(table, "UndoLast", [undo] { return undo->undoLast(); });
    webshell::bindMethod(table, "ClearUndo", [undo] { undo->clear(); });
}

}  // namespace tarvok
