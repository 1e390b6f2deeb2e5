/*
 * Binds the media server's page methods to a method table. Each handler holds its own shared
 * pointer, so the server lives at least as long as the handlers do.
 */
#include "pluginhost/media_methods.h"

#include "pluginhost/media_server.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindMediaMethods(webshell::MethodTable& table, std::shared_ptr<MediaServer> media) {
    // The path is used as the page gives it.
    webshell::bindMethod(table, "GetMediaStreamURL", [media](std::string path) { return media->streamUrl(path); });
    webshell::bindMethod(table, "GetPictureAddressBase", [media] { return media->pictureAddressBase(); });
    webshell::bindMethod(table, "ReleaseMediaStreamURL", [media](std::string url) { media->releaseStreamUrl(url); });
}

}  // namespace tarvok
