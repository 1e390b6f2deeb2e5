/*
 * Connects the page's method names to the codec service, passing the arguments on in the order the
 * page gives them.
 */
#include "pluginhost/codec_methods.h"

#include "pluginhost/codec_service.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindCodecMethods(webshell::MethodTable& table, std::shared_ptr<CodecService> codecs) {
    using webshell::bindMethod;
    // Each lambda holds its own copy of the shared pointer, so the service lives at least as long
    // as any of these bindings.
    bindMethod(table, "CodecRoutes", [codecs](std::string root) { return codecs->routesJson(root); });
    bindMethod(table, "GetCodecThumb", [codecs](std::string path, std::string root) { return codecs->thumb(path, root); });
    bindMethod(table, "CodecDiagnose", [codecs](std::string path, std::string root) { return codecs->diagnose(path, root); });
    bindMethod(table, "CodecInstallPackage",
               [codecs](std::string pluginDir, std::string address) { return codecs->installPackage(pluginDir, address); });
    bindMethod(table, "GetCodecImage", [codecs](std::string path, std::string root) { return codecs->image(path, root); });
}

}  // namespace tarvok
