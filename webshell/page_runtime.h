// The page runtime (webshell/page_runtime.js), embedded at build time.
#pragma once
#include <string_view>

namespace tarvok::webshell {

std::string_view pageRuntimeScript();

}  // namespace tarvok::webshell
