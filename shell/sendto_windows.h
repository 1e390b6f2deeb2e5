// Send-to: the entries of the user's Send To folder (with the localised names of its
// "desktop.ini" and their icons), and sending an item to one of them by the entry's kind.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarvok {
class FileJobs;
}

namespace tarvok {

class IconFront;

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

// GetSendToItems: the names without extension of the entries that are not folders; none when the
// folder cannot be read. `dir` empty: the user's Send To folder.
std::optional<std::vector<std::string>> getSendToItems(const std::string& dir = {});

// The entries as the menu shows them: names and icons.
class SendToMenu {
public:
    explicit SendToMenu(std::shared_ptr<IconFront> icons);
    // The localised name of a file of a folder's "desktop.ini" ([LocalizedFileNames]), by its
    // lower-case name; indirect "@" references resolved (empty when they cannot be). Each folder's
    // file is read once.
    std::string localizedName(const std::string& dir, const std::string& fileName);
    // GetSendToItemsWithIcons: the file entries except "desktop.ini", with names and icons from
    // the icon front.
    std::optional<std::vector<SendToItem>> itemsWithIcons(const std::string& dir = {});

private:
    std::shared_ptr<IconFront> icons_;
    std::mutex mu_;
    std::map<std::string, std::map<std::string, std::string>> namesByFolder_;  // lower-case folder -> names
};

// SendToFile: acts by the entry's kind (a shortcut, Documents, a desktop shortcut, mail, a zip
// file, anything else through the shell's default verb); a copy into a folder is a copy job of `jobs`.
Status sendToFile(FileJobs& jobs, const std::string& label, const std::string& item, const std::string& dir = {});

}  // namespace tarvok
