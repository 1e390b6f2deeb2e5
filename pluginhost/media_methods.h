// The page methods of the media server: GetMediaStreamURL, ReleaseMediaStreamURL, which ends
// the token of an address the page no longer plays, and GetPictureAddressBase, the image viewer's
// key to the server's pictures.
#pragma once
#include <memory>

namespace tarvok::webshell {
class MethodTable;
}

namespace tarvok {

class MediaServer;

void bindMediaMethods(webshell::MethodTable& table, std::shared_ptr<MediaServer> media);

}  // namespace tarvok
