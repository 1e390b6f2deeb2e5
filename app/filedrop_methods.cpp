// Page methods of the road by which a browser page hands over files dropped on one of its folders.
#include "app/file_service.h"
#include "app/filedrop_windows.h"

namespace tarvok {

void bindFileDropMethods(webshell::MethodTable& table, std::shared_ptr<EventEmitter> events,
                         std::shared_ptr<DropStagings> drops) {
    using webshell::bindMethod;
    bindMethod(table, "DropUploadBegin", [drops](std::string dir) { return drops->uploadBegin(dir); });
    bindMethod(table, "DropUploadDir",
               [drops](std::string token, std::string path) { return drops->uploadDir(token, path); });
    bindMethod(table, "DropUploadWrite", [drops](std::string token, std::string path, double offset, std::string data) {
        return drops->uploadWrite(token, path, offset, data);
    });
    bindMethod(table, "DropUploadFinish", [events, drops](std::string token, std::string times) {
        return drops->uploadFinish(*events, token, times);
    });
    bindMethod(table, "DropUploadRelease", [drops](std::string token) { drops->uploadRelease(token); });
}

}  // namespace tarvok
