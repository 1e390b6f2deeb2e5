// The page method of the media server: GetMediaStreamURL.
#pragma once
#include <memory>

namespace tarvok::webshell {
class MethodTable;
}

namespace tarvok {

class MediaServer;

void bindMediaMethods(webshell::MethodTable& table, std::shared_ptr<MediaServer> media);

}  // namespace tarvok
