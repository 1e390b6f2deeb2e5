// Send-to: the entries of the user's Send To folder (with the localised names of its
// "desktop.ini" and their icons), and sending an item to one of them by the entry's kind.
#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarvok {
class FileJobs;
}

namespace tarvok {

struct SendToItem {
    std::string label;    // file name without its extension
    std::string display;  // localised name, else the label
    std::string icon;
};
template <class Json>
void to_json(Json& j, const SendToItem& s) {
    j = Json::object();
    j["label"] = s.label;
    j["display"] = s.display;
    j["icon"] = s.icon;
}

// %APPDATA%\Microsoft\Windows\SendTo ("" when APPDATA is not set).
std::string sendToFolder();

// The localised names of a folder's "desktop.ini" ([LocalizedFileNames]), by lower-case file
// name; indirect "@" references resolved (empty when they cannot be). Read once per folder.
std::string localizedNameIn(const std::string& dir, const std::string& fileName);

// GetSendToItems: the names without extension of the entries that are not folders; none when the
// folder cannot be read. `dir` empty: the user's Send To folder.
std::optional<std::vector<std::string>> getSendToItems(const std::string& dir = {});
// GetSendToItemsWithIcons: the file entries except "desktop.ini", with names and icons.
std::optional<std::vector<SendToItem>> getSendToItemsWithIcons(const std::string& dir = {});

// SendToFile: acts by the entry's kind (a shortcut, Documents, a desktop shortcut, mail, a zip
// file, anything else through the shell's default verb); a copy into a folder is a copy job of `jobs`.
Status sendToFile(FileJobs& jobs, const std::string& label, const std::string& item, const std::string& dir = {});

}  // namespace tarvok
