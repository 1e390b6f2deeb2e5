#include "fs/fs_methods.h"

#include "fs/file_conflict.h"
#include "fs/fileop_state.h"
#include "fs/pendingask.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindFileOpStateMethods(webshell::MethodTable& table) {
    webshell::bindMethod(table, "GetFileOpState", [] { return GetFileOpState(); });
    webshell::bindMethod(table, "CancelFileOp", [] { return CancelFileOp(); });
}

void bindPendingAskMethods(webshell::MethodTable& table) {
    webshell::bindMethod(table, "GetFileOpPendingAsk", [] { return webshell::Json(GetFileOpPendingAsk()); });
    webshell::bindMethod(table, "AnswerFileConflict", [](int64_t opId, std::string action, bool remember) {
        return AnswerFileConflict(opId, action, remember);
    });
    webshell::bindMethod(table, "AnswerFileOpElevate",
                         [](int64_t opId, std::string action) { return AnswerFileOpElevate(opId, action); });
}

}  // namespace tarvok
