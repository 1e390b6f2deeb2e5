// Open-with: the programs the registry names as able to open files (registered applications and
// programs found through file associations), the system's own "hide from open-with" switch, the
// user's own programs in "open-with.json", and launching a chosen program with files.
#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/document_file.h"
#include "base/error.h"

namespace tarvok {

class IconFront;

struct OpenWithApp {
    std::string exe;
    std::string name;
    std::string icon;
    bool hidden = false;
    std::string args;
    std::vector<std::string> exts;  // lower case with the dot; null in JSON when empty
    bool app = false;               // registered under an "Applications" key
};
template <class Json>
void to_json(Json& j, const OpenWithApp& a) {
    j = Json::object();
    j["exe"] = a.exe;
    j["name"] = a.name;
    j["icon"] = a.icon;
    j["hidden"] = a.hidden;
    j["args"] = a.args;
    if (a.exts.empty())
        j["exts"] = nullptr;
    else
        j["exts"] = a.exts;
    j["app"] = a.app;
}

struct CustomOpenWith {
    std::string name;
    std::string exe;
    std::string args;
    bool enabled = true;
    std::string icon;
    std::optional<std::vector<std::string>> exts;  // none: every file type
};
template <class Json>
void to_json(Json& j, const CustomOpenWith& c) {
    j = Json::object();
    j["name"] = c.name;
    j["exe"] = c.exe;
    j["args"] = c.args;
    j["enabled"] = c.enabled;
    j["icon"] = c.icon;
    if (c.exts)
        j["exts"] = *c.exts;
    else
        j["exts"] = nullptr;
}
// Tolerant reading: texts that are not texts count as empty, `enabled` as false.
template <class Json>
void from_json(const Json& j, CustomOpenWith& c) {
    auto text = [&](const char* key) {
        auto it = j.find(key);
        return it != j.end() && it->is_string() ? it->template get<std::string>() : std::string();
    };
    c.name = text("name");
    c.exe = text("exe");
    c.args = text("args");
    c.icon = text("icon");
    auto en = j.find("enabled");
    c.enabled = en != j.end() && en->is_boolean() && en->template get<bool>();
    c.exts.reset();
    auto ex = j.find("exts");
    if (ex != j.end() && ex->is_array()) {
        std::vector<std::string> list;
        for (const auto& e : *ex)
            if (e.is_string()) list.push_back(e.template get<std::string>());
        c.exts = std::move(list);
    }
}

// A registry open command split into its program and the argument text (environment references
// expanded first); program "" when the text is blank.
struct SplitCommand {
    std::string program;
    std::string args;
};
SplitCommand splitOpenCommand(const std::string& command);

// The name a program shows under: its registered FriendlyAppName, the system's friendly name, the
// version resource's description, else the base name without its extension.
std::string programDisplayName(const std::string& exe);
// The FileDescription of a program's version resource (first translation), trimmed; "" when none.
std::string versionDescription(const std::string& exe);

// Every registered and associated program with its icon from the icon front, sorted by name then
// path (never fails).
std::vector<OpenWithApp> getOpenWithApps(IconFront& icons);
// Hides (writes "NoOpenWith") or shows a program in the system's open-with list, under the
// current user's key of its base name.
Status setOpenWithHidden(const std::string& program, bool hide);

// The argument template after the clean-up of a launch: trimmed, environment references expanded,
// dropped whole when it holds "/idlist", "/dde" and "/ddeexec" tokens removed.
std::string cleanOpenWithTemplate(const std::string& tmpl);
// Starts `program` with the files placed into the template (see LaunchOpenWith).
Status launchOpenWith(const std::string& program, const std::string& tmpl, const std::vector<std::string>& files);

// Extensions as the user typed them, normalised: lower case with one leading dot, no wildcards,
// no characters a name cannot hold, repeats dropped; none when nothing is left.
std::optional<std::vector<std::string>> normalizeOpenWithExts(const std::vector<std::string>& exts);
std::vector<CustomOpenWith> normalizeCustomOpenWith(std::vector<CustomOpenWith> list);
// The user's own programs, "open-with.json" in a folder (the program's configuration folder; its
// error when there is none): a list that can't be read is empty, a save writes the normalised list.
class CustomOpenWithList {
public:
    explicit CustomOpenWithList(Result<std::string> folder);
    std::vector<CustomOpenWith> load();
    Status save(const std::vector<CustomOpenWith>& list);

private:
    Result<std::string> folder_;
    DocumentFile file_;
};

}  // namespace tarvok
