// The page bindings of the context-menu subsystem's multi-item Properties.
#pragma once
#include <memory>

#include "webshell/method_table.h"

namespace tarvok {

class PropertiesDialogs;

void bindPropsMultiMethods(webshell::MethodTable& table, std::shared_ptr<PropertiesDialogs> dialogs);  // ShowPropertiesMulti

}  // namespace tarvok
