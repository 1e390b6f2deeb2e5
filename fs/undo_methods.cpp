#include "fs/fs_methods.h"

#include "fs/undo.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindUndoMethods(webshell::MethodTable& table) {
    webshell::bindMethod(table, "GetUndoState", [] { return GetUndoState(); });
    webshell::bindMethod(table, "UndoLast", [] { return UndoLast(); });
    webshell::bindMethod(table, "ClearUndo", [] { ClearUndo(); });
}

}  // namespace tarvok
