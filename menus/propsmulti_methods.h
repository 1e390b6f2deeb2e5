// The page bindings of the context-menu subsystem's multi-item Properties.
#pragma once
#include "webshell/method_table.h"

namespace tarvok {

void bindPropsMultiMethods(webshell::MethodTable& table);  // ShowPropertiesMulti

}  // namespace tarvok
