// The page method of the companion children.
#pragma once
#include <memory>

namespace tarvok::webshell {
class MethodTable;
}

namespace tarvok {

class CompanionHost;

// CompanionCall (plug-in id, method, params as JSON text) -> the result as JSON text.
void bindCompanionMethods(webshell::MethodTable& table, std::shared_ptr<CompanionHost> host);

}  // namespace tarvok
