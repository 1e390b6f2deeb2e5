// The plug-in page routes in front of the page files.
#pragma once
#include "webshell/http_types.h"

namespace tarvok {

// Wraps the page-file handler: paths beginning "/extplugin/" belong to the plug-in routes, every
// other path goes to `pageFiles`.
webshell::HttpHandler extPluginHandler(webshell::HttpHandler pageFiles);

}  // namespace tarvok
