// Page methods of the road by which a browser page hands over files dropped on one of its folders.
#include "app/file_service.h"
#include "app/filedrop_windows.h"

namespace tarvok {

void bindFileDropMethods(webshell::MethodTable& table, std::shared_ptr<EventEmitter> events) {
    using webshell::bindMethod;
    bindMethod(table, "DropUploadBegin", [](std::string dir) { return dropUploadBegin(dir); });
    bindMethod(table, "DropUploadDir", [](std::string token, std::string path) { return dropUploadDir(token, path); });
    bindMethod(table, "DropUploadWrite", [](std::string token, std::string path, double offset, std::string data) {
        return dropUploadWrite(token, path, offset, data);
    });
    bindMethod(table, "DropUploadFinish", [events](std::string token, std::string times) {
        return dropUploadFinish(*events, token, times);
    });
    bindMethod(table, "DropUploadRelease", [](std::string token) { dropUploadRelease(token); });
}

}  // namespace tarvok
