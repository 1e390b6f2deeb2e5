// Running one shell-extension handler's menu item: the handler is created from its class id,
// initialised with the path, asked to fill a fresh menu, and the item is found again in that
// menu by its label path before it is invoked. Runs inside the probe child.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarvok {

// cmdId: the item's command identifier when the menu was listed (first identifier 1). With a
// label path, the item is located afresh by its labels; when the labels are no longer in the
// handler's menu, the menu changed since it was shown and the call is refused rather than run
// whatever now sits under the old identifier.
Status invokeComHandlerItem(const std::string& clsid, const std::string& path, uint32_t cmdId,
                            const std::vector<std::string>& labels);

}  // namespace tarvok
