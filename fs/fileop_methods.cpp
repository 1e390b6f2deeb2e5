/*
 * Binds the page's calls by name to the operation registry and the pending questions; each lambda
 * holds its own shared_ptr, which keeps its owner alive as long as the binding exists.
 */
#include "fs/fs_methods.h"

#include "fs/fileop_state.h"
#include "fs/pendingask.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindFileOpStateMethods(webshell::MethodTable& table, std::shared_ptr<FileOpRegistry> ops) {
    webshell::bindMethod(table, "GetFileOpState", [ops] { return ops->state(); });
    // cancelAll may wait up to 5 s, and the thread running this method is held meanwhile.
    webshell::bindMethod(table, "CancelFileOp", [ops] { return ops->cancelAll(); });
}

void bindPendingAskMethods(webshell::MethodTable& table, std::shared_ptr<PendingAsks> asks) {
    webshell::bindMethod(table, "GetFileOpPendingAsk", [asks] { return webshell::Json(asks->pending()); });
    webshell::bindMethod(table, "AnswerFileConflict", [asks](int64_t opId, std::string action, bool remember) {
        return asks->answerConflict(opId, action, remember);
    });
    webshell::bindMethod(table, "AnswerFileOpElevate",
                         [asks](int64_t opId, std::string action) { return asks->answerElevate(opId, action); });
}

}  // namespace tarvok
