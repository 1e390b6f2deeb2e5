// The user's own send-to folders ("custom-sendto.json") and sending an item to one of them.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/document_file.h"
#include "base/error.h"

namespace tarvok {
class FileJobs;
}

namespace tarvok {

struct CustomSendTo {
    std::string name;
    std::string dir;
    bool enabled = false;
};
template <class Json>
void to_json(Json& j, const CustomSendTo& c) {
    j = Json::object();
    j["name"] = c.name;
    j["dir"] = c.dir;
    j["enabled"] = c.enabled;
}
template <class Json>
void from_json(const Json& j, CustomSendTo& c) {
    auto text = [&](const char* key) {
        auto it = j.find(key);
        return it != j.end() && it->is_string() ? it->template get<std::string>() : std::string();
    };
    c.name = text("name");
    c.dir = text("dir");
    auto en = j.find("enabled");
    c.enabled = en != j.end() && en->is_boolean() && en->template get<bool>();
}

// Folders without trailing separators (a bare drive keeps its backslash), names defaulting to the
// folder's last element; records without a folder dropped.
std::vector<CustomSendTo> normalizeCustomSendTo(std::vector<CustomSendTo> list);
// The user's own send-to folders, "custom-sendto.json" in a folder (the program's configuration
// folder; its error when there is none): a list that can't be read is empty, a save writes the
// normalised list.
class CustomSendToList {
public:
    explicit CustomSendToList(Result<std::string> folder);
    Result<std::vector<CustomSendTo>> load();
    Status save(const std::vector<CustomSendTo>& list);

private:
    Result<std::string> folder_;
    DocumentFile file_;
};

// SendToCustomDir: checks the folder and starts the ordinary copy job of the item into it (a job of
// `jobs`).
Status sendToCustomDir(FileJobs& jobs, const std::string& dir, const std::string& item);

}  // namespace tarvok
