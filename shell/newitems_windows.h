// The New menu's templates (a folder and five document types) with their type icons, and the
// cached icon of any file type by extension.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarvok {

class IconFront;

struct NewItem {
    std::string label;
    std::string fileName;  // label + extension; empty for the folder
    std::string icon;
};
template <class Json>
void to_json(Json& j, const NewItem& n) {
    j = Json::object();
    j["label"] = n.label;
    j["fileName"] = n.fileName;
    j["icon"] = n.icon;
}

// The 32-pixel icons of file types ("txt", ".TXT" and " txt " share one cache entry): the
// registry's type icon, the shell's icon of an empty probe file of that type (through the icon
// front), the ProgID's DefaultIcon or its open command's program, else the icon of a type without
// association. An answer (possibly empty) is kept for the owner's life. The New menu and the
// files of WebDAV servers and plug-in locations show these.
class FileTypeIcons {
public:
    explicit FileTypeIcons(std::shared_ptr<IconFront> icons);
    std::string iconFor(const std::string& ext);

private:
    std::string probeFileIcon(const std::string& key);

    std::shared_ptr<IconFront> icons_;
    std::mutex mu_;
    std::map<std::string, std::string> kept_;
};

// The templates in their fixed order, the folder's icon from the icon front.
std::vector<NewItem> getNewItems(IconFront& icons, FileTypeIcons& types);

// The cache key of an extension: trimmed, lower case, with a leading dot.
std::string newTypeKey(const std::string& ext);

}  // namespace tarvok
