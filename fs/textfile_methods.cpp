/*
 * Publishes the text, image and save-dialog calls of this folder in a method table under fixed
 * names, each handler passing its arguments on and returning the result unchanged.
 */
#include "fs/fs_methods.h"

#include "fs/imagefile.h"
#include "fs/savedialog_windows.h"
#include "fs/textfile.h"
#include "webshell/method_table.h"

namespace tarvok {

void to_json(nlohmann::ordered_json& j, const TextFileContent& t) { j = {{"content", t.content}, {"encoding", t.encoding}}; }

// Each handler that needs the location owners captures the shared pointer by value, so they stay
// alive as long as the handler exists; a captured reference to the parameter would dangle once
// this function returns.
void bindTextFileMethods(webshell::MethodTable& table, std::shared_ptr<const LocationOwners> locations) {
    webshell::bindMethod(table, "ReadTextFile", [locations](std::string path) { return ReadTextFile(*locations, path); });
    webshell::bindMethod(table, "WriteTextFile",
                         [locations](std::string path, std::string content, std::string encoding) {
                             return WriteTextFile(*locations, path, content, encoding);
                         });
    webshell::bindMethod(table, "ReadFileBase64", [locations](std::string path, int64_t maximum) {
        return ReadFileBase64(*locations, path, maximum);
    });
    webshell::bindMethod(table, "GetImageThumb",
                         [locations](std::string path) { return GetImageThumb(*locations, path); });
    webshell::bindMethod(table, "SaveImageTransform",
                         [](std::string path, std::string dataURL) { return SaveImageTransform(path, dataURL); });
    webshell::bindMethod(table, "SaveTextFileAs", [](std::string name) { return SaveTextFileAs(name); });
}

}  // namespace tarvok
