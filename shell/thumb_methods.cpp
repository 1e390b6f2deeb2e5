#include "shell/shell_methods.h"

#include "shell/thumb.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindThumbMethods(webshell::MethodTable& table, std::shared_ptr<Thumbnails> thumbs) {
    webshell::bindMethod(table, "GetRealThumb", [thumbs](std::string path) { return thumbs->get(path); });
}

}  // namespace tarvok
