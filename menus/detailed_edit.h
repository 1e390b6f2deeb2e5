// The detailed-edit dictionary: for programs that put items into the context menu, the switches
// they keep in the registry for those items (text, tip, and the values that mean on and off), read
// from a JSON document embedded in the program (menus/detailed_edit_dictionary.json); the
// switches' states read and written through their rules.
//
// The document: an object whose "groups" list holds one object per program:
//   "guids": handler CLSIDs that identify it (any case, braces optional);
//   "regPath": its main registry key (a full path beginning with the hive name);
//   "text": its display text, a list of {"value", "culture"} (below);
//   "items": one object per switch: "text" and "tip" lists, "restartExplorer" (true: the change
//     shows after the file browser restarts), and "rules" in order, each with "regPath" (absent or
//     empty: the group's key; beginning with "\": below it; else a full path), "valueName" (empty:
//     the default value), "valueKind" (REG_DWORD when absent, REG_SZ, REG_EXPAND_SZ, REG_BINARY),
//     "on" / "off" (the value that means on / off; a side left out means "the value is absent").
// In a text list, an entry whose culture is Chinese ("zh", "zh-CN", "zh-CHS", "zh-Hans") wins,
// else the first without a culture; values that are empty or begin with "@" are never used.
// Other members are ignored; a known member of the wrong kind refuses the whole document. An item
// without text is dropped, and so is a group with neither CLSIDs nor items.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "webshell/method_table.h"

namespace tarvok {

struct DetailedEditRule {
    std::string regPath;  // full path with hive name; "" when the rule names no registry value
    std::string valueName;
    std::string valueKind;  // upper case, "REG_DWORD" when the document leaves it out
    std::string on, off;
    bool hasOn = false, hasOff = false;  // whether the document gives the attribute
};

struct DetailedEditItemInfo {
    std::string text, tip;
    bool restartExplorer = false;
};

struct DetailedEditItem {
    DetailedEditItemInfo info;
    std::vector<DetailedEditRule> rules;
};

struct DetailedEditGroup {
    std::vector<std::string> guids;  // normalised: trimmed, lower case, no braces
    std::string text;
    std::string regPath;
    std::vector<DetailedEditItem> items;
};

struct DetailedEditDic {
    std::vector<DetailedEditGroup> groups;
    std::unordered_map<std::string, size_t> index;  // normalised CLSID -> first group naming it

    const DetailedEditGroup* groupByClsid(std::string_view clsid) const;
};

// Reads a dictionary document; a broken one, or one with a member of the wrong kind, is refused
// with the place of the fault.
Result<DetailedEditDic> parseDetailedEditJson(std::string_view doc);
// The embedded dictionary (empty when refused, which is logged); the program's root reads it once.
DetailedEditDic loadDetailedEditDic();
std::string_view embeddedDetailedEditJson();

// Some CLSID of the group names a server file that exists as a file.
bool detailedEditGroupFileExists(const DetailedEditGroup& group);
// The switch's current state by its rules (on when no rule decides).
bool detailedEditItemState(const DetailedEditItem& item);
// "HKEY_CURRENT_USER\" or "HKEY_LOCAL_MACHINE\" + "Software\Classes\CLSID\{...}" for the first root
// holding the key, "" when neither does.
std::string clsidRegistryPath(const std::string& clsid);

// The switch list of a handler ({available, title, icon, filePath, clsidPath, items}).
nlohmann::ordered_json detailedEditPayload(const DetailedEditDic& dic, const std::string& clsid);
// Writes every rule of one switch for the wanted state.
Status setDetailedEditItem(const DetailedEditDic& dic, const std::string& clsid, int64_t index, bool on);

// GetDetailedEdit, SetDetailedEdit on a dictionary (the program's: the embedded one).
void bindDetailedEditMethods(webshell::MethodTable& table, std::shared_ptr<const DetailedEditDic> dic);

}  // namespace tarvok
