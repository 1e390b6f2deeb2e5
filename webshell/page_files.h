// Serves the embedded page files: "/" is "index.html", every other path its file.
#pragma once
#include "webshell/http_types.h"
#include "webshell/page_assets.h"

namespace tarvok::webshell {

// A handler over a set of embedded files (GET and HEAD only; anything else is not served).
HttpHandler makePageFileHandler(std::span<const EmbeddedFile> files);

}  // namespace tarvok::webshell
