/*
 * Hands each text the page sends through LogDiag to the log callback, kept by the binding.
 */
#include "app/file_service.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindDiagMethods(webshell::MethodTable& table, PageTraceLog log) {
    webshell::bindMethod(table, "LogDiag", [log = std::move(log)](std::string text) { log(text); });
}

}  // namespace tarvok
