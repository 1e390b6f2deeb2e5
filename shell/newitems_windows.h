// The New menu's templates (a folder and five document types) with their type icons, and the
// cached icon of any file type by extension.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarvok {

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

// The templates in their fixed order.
std::vector<NewItem> getNewItems();

// The 32-pixel icon of a file type ("txt", ".TXT" and " txt " share one cache entry): the
// registry's type icon, the shell's icon of an empty probe file of that type, the ProgID's
// DefaultIcon or its open command's program, else the icon of a type without association. The
// answer (possibly empty) is cached for the life of the process.
std::string iconForNewType(const std::string& ext);
// The cache key of an extension: trimmed, lower case, with a leading dot.
std::string newTypeKey(const std::string& ext);

}  // namespace tarvok
