// The page runtime (webshell/page_runtime.js) and the browser-command guard (webshell/page_keys.js),
// embedded at build time. The runtime's script begins with the guard.
#pragma once
#include <string_view>

namespace tarvok::webshell {

std::string_view pageRuntimeScript();
std::string_view pageKeysScript();

}  // namespace tarvok::webshell
