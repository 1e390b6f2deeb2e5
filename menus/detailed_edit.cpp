#include "menus/detailed_edit.h"

#include <winsock2.h>
#include <windows.h>

#include <mutex>
#include <optional>

#include "base/registry_windows.h"
#include "base/text.h"
#include "menus/comhandler_icon_windows.h"
#include "menus/guidinfo_windows.h"
#include "menus/regvalue_kinds_windows.h"
#include "menus/xml_tree.h"

namespace tarvok {

const DetailedEditGroup* DetailedEditDic::groupByClsid(std::string_view clsid) const {
    const auto it = index.find(normalizeGuidKey(clsid));
    return it == index.end() ? nullptr : &groups[it->second];
}

namespace {

std::string lowerAscii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::string upperAscii(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

bool isChineseCulture(const std::string& culture) {
    return culture == "zh" || culture == "zh-cn" || culture == "zh-chs" || culture == "zh-hans";
}

// The text of "Text" or "Tip" children: a Chinese one wins at once, else the first usable one
// without a culture; empty and indirect ("@") values are never used.
std::string cultureText(const XmlNode& parent, std::string_view childName) {
    std::optional<std::string> plain;
    for (const auto& c : parent.children) {
        if (c.name != childName) continue;
        const std::string value = directDisplayText(c.attr("Value").value_or(""));
        if (value.empty()) continue;
        const XmlNode* cultureNode = c.child("Culture");
        const std::string culture = cultureNode ? lowerAscii(trim(cultureNode->text)) : std::string();
        if (isChineseCulture(culture)) return value;
        if (culture.empty() && !plain) plain = value;
    }
    return plain.value_or(std::string());
}

DetailedEditRule ruleFrom(const XmlNode& node, const std::string& mainPath) {
    DetailedEditRule r;
    const std::string path = trim(node.attr("RegPath").value_or(""));
    if (path.empty()) r.regPath = mainPath;
    else if (path.starts_with('\\')) r.regPath = mainPath + path;
    else r.regPath = path;
    r.valueName = node.attr("ValueName").value_or("");
    r.valueKind = upperAscii(trim(node.attr("ValueKind").value_or("")));
    if (r.valueKind.empty()) r.valueKind = "REG_DWORD";
    if (auto on = node.attr("On")) r.on = *on, r.hasOn = true;
    if (auto off = node.attr("Off")) r.off = *off, r.hasOff = true;
    return r;
}

struct ReadValue {
    bool present = false;
    std::string text;
};

ReadValue readValue(const DetailedEditRule& rule) {
    if (rule.regPath.empty()) return {};
    auto key = openRegKeyAnyHive(rule.regPath);
    if (!key) return {};
    auto v = readRegValueAsString(key->get(), rule.valueName, rule.valueKind);
    if (!v) return {};
    return {true, *v};
}

// Numbers compare by value ("0x1" is 1) and bytes by their bytes ("1 a" is "01 0A"); texts that do
// not read as the kind compare as written.
bool sameValue(const std::string& kind, const std::string& stored, const std::string& wanted) {
    if (kind == "REG_DWORD") {
        auto a = parseCInteger(stored);
        auto b = parseCInteger(wanted);
        if (a && b) return (static_cast<uint64_t>(*a) & 0xFFFFFFFFu) == (static_cast<uint64_t>(*b) & 0xFFFFFFFFu);
    } else if (kind == "REG_BINARY") {
        auto a = hexStringToBytes(stored);
        auto b = hexStringToBytes(wanted);
        if (a && b) return *a == *b;
    }
    return stored == wanted;
}

// With the attribute: the value reads and equals it; without: the value is absent or empty.
bool matchesSide(const DetailedEditRule& rule, const ReadValue& v, bool has, const std::string& wanted) {
    if (has) return v.present && sameValue(rule.valueKind, v.text, wanted);
    return !v.present || v.text.empty();
}

Status writeState(const DetailedEditRule& rule, bool on) {
    if (rule.regPath.empty()) return fail("规则缺少注册表路径");
    auto key = createRegKeyAnyHive(rule.regPath);
    if (!key) return fail(key.error());
    const bool has = on ? rule.hasOn : rule.hasOff;
    if (has) return setRegValueByKind(key->get(), rule.valueName, on ? rule.on : rule.off, rule.valueKind);
    return deleteRegValue(key->get(), rule.valueName);
}

nlohmann::ordered_json emptyPayload() {
    nlohmann::ordered_json out;
    out["available"] = false;
    out["title"] = "";
    out["icon"] = "";
    out["filePath"] = "";
    out["clsidPath"] = "";
    out["items"] = nullptr;
    return out;
}

}  // namespace

DetailedEditDic parseDetailedEditXML(std::string_view doc) {
    DetailedEditDic dic;
    auto tree = decodeXMLTree(doc);
    if (!tree || !*tree || (*tree)->name != "Data") return dic;
    for (const auto& g : (*tree)->children) {
        if (g.name != "Group") continue;
        DetailedEditGroup group;
        if (const XmlNode* p = g.child("RegPath")) group.regPath = trim(p->text);
        for (const auto& c : g.children) {
            if (c.name != "Guid") continue;
            std::string id = normalizeGuidKey(c.text);
            if (!id.empty()) group.guids.push_back(std::move(id));
        }
        group.text = cultureText(g, "Text");
        for (const auto& it : g.children) {
            if (it.name != "Item") continue;
            DetailedEditItem item;
            item.info.text = cultureText(it, "Text");
            if (item.info.text.empty()) continue;
            item.info.tip = cultureText(it, "Tip");
            item.info.restartExplorer = it.child("RestartExplorer") != nullptr;
            for (const auto& r : it.children) {
                if (r.name == "Rule") item.rules.push_back(ruleFrom(r, group.regPath));
            }
            group.items.push_back(std::move(item));
        }
        if (group.guids.empty() && group.items.empty()) continue;
        dic.groups.push_back(std::move(group));
    }
    for (size_t i = 0; i < dic.groups.size(); ++i) {
        for (const auto& id : dic.groups[i].guids) dic.index.emplace(id, i);
    }
    return dic;
}

const DetailedEditDic& loadDetailedEditDic() {
    static std::once_flag once;
    static DetailedEditDic dic;
    std::call_once(once, [] { dic = parseDetailedEditXML(embeddedDetailedEditXml()); });
    return dic;
}

bool detailedEditGroupFileExists(const DetailedEditGroup& group) {
    for (const auto& id : group.guids) {
        if (!handlerFilePath(id).empty()) return true;
    }
    return false;
}

bool detailedEditItemState(const DetailedEditItem& item) {
    for (const auto& rule : item.rules) {
        const ReadValue v = readValue(rule);
        if (matchesSide(rule, v, rule.hasOn, rule.on)) return true;
        if (matchesSide(rule, v, rule.hasOff, rule.off)) return false;
    }
    return true;
}

std::string clsidRegistryPath(const std::string& clsid) {
    const std::string braced = bracedClsid(clsid);
    if (braced.empty()) return {};
    const std::string sub = "Software\\Classes\\CLSID\\" + braced;
    if (regOpen(HKEY_CURRENT_USER, toWide(sub))) return "HKEY_CURRENT_USER\\" + sub;
    if (regOpen(HKEY_LOCAL_MACHINE, toWide(sub))) return "HKEY_LOCAL_MACHINE\\" + sub;
    return {};
}

nlohmann::ordered_json detailedEditPayload(const DetailedEditDic& dic, const std::string& rawClsid) {
    const std::string clsid = trim(rawClsid);
    if (clsid.empty()) return emptyPayload();
    const DetailedEditGroup* group = dic.groupByClsid(clsid);
    if (!group || group->items.empty() || !detailedEditGroupFileExists(*group)) return emptyPayload();
    const std::string& first = group->guids.empty() ? clsid : group->guids.front();
    std::string title = group->text;
    if (title.empty()) title = guidInfoText(first);
    if (title.empty()) title = first;
    std::string filePath = handlerFilePath(clsid);
    if (filePath.empty()) filePath = handlerFilePath(first);

    nlohmann::ordered_json out;
    out["available"] = true;
    out["title"] = title;
    out["icon"] = comHandlerIcon(clsid, "");
    out["filePath"] = filePath;
    out["clsidPath"] = clsidRegistryPath(clsid);
    auto items = nlohmann::ordered_json::array();
    for (size_t i = 0; i < group->items.size(); ++i) {
        const auto& item = group->items[i];
        nlohmann::ordered_json row;
        row["index"] = i;
        row["text"] = item.info.text;
        row["tip"] = item.info.tip;
        row["on"] = detailedEditItemState(item);
        row["restartExplorer"] = item.info.restartExplorer;
        items.push_back(std::move(row));
    }
    out["items"] = std::move(items);
    return out;
}

Status setDetailedEditItem(const DetailedEditDic& dic, const std::string& clsid, int64_t index, bool on) {
    const DetailedEditGroup* group = dic.groupByClsid(trim(clsid));
    if (!group) return fail("该处理器没有详细编辑字典");
    if (index < 0 || static_cast<uint64_t>(index) >= group->items.size()) return fail("子项索引越界");
    const auto& item = group->items[static_cast<size_t>(index)];
    if (item.rules.empty()) return fail("该子项没有可写的注册表规则");
    for (const auto& rule : item.rules) {
        if (auto st = writeState(rule, on); !st) return st;
    }
    return {};
}

void bindDetailedEditMethods(webshell::MethodTable& table) {
    webshell::bindMethod(table, "GetDetailedEdit", [](std::string clsid) { return detailedEditPayload(loadDetailedEditDic(), clsid); });
    webshell::bindMethod(table, "SetDetailedEdit", [](std::string clsid, int64_t index, bool on) {
        return setDetailedEditItem(loadDetailedEditDic(), clsid, index, on);
    });
}

}  // namespace tarvok
