/*
 * Turns the dictionary document into groups, items and rules, and moves switch states between
 * those rules and the registry. Parsing descends from parseDetailedEditJson through groupFrom and
 * itemFrom to ruleFrom, passing a location text down so that an error can name its exact place.
 * The finished dictionary is indexed by CLSID. The two bound methods share it read-only: one looks
 * up a group and evaluates its rules into a payload, the other takes an item position from that
 * payload and writes the item's rules. Nothing caches the registry state, so every payload reads
 * it afresh.
 */
#include "menus/detailed_edit.h"

#include <winsock2.h>
#include <windows.h>

#include <optional>

#include "base/diag_windows.h"
#include "base/registry_windows.h"
#include "base/text.h"
#include "menus/comhandler_icon_windows.h"
#include "menus/guidinfo_windows.h"
#include "menus/regvalue_kinds_windows.h"

namespace tarvok {

// The lookup goes through the same normalisation as the index keys, so case and braces in the
// argument don't matter. The pointer leads into `groups` and holds only while that vector is
// unchanged; null means no group names the CLSID.
const DetailedEditGroup* DetailedEditDic::groupByClsid(std::string_view clsid) const {
    const auto it = index.find(normalizeGuidKey(clsid));
    return it == index.end() ? nullptr : &groups[it->second];
}

namespace {

// Changes only A to Z, so the bytes of non-ASCII UTF-8 text pass through untouched and no locale
// is involved.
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

using Json = nlohmann::json;

// Together the two overloads build locations such as "groups[2].items[0].rules[1].regPath"; an
// empty `where` stands for the root and adds no leading dot.
std::string at(const std::string& where, const char* key) { return where.empty() ? key : where + "." + key; }
std::string at(const std::string& where, size_t index) { return where + "[" + std::to_string(index) + "]"; }

Error wrongKind(const std::string& where, const char* kind) {
    return Error("详细编辑字典的 " + where + " 应为" + kind);
}

// The member `key` of `obj` when present; a present member must be of its kind.
Result<const Json*> member(const Json& obj, const char* key, Json::value_t kind, const char* kindName,
                           const std::string& where) {
    // Absence is a successful null pointer, while a present JSON null fails the kind check like
    // any other mismatch. The pointer leads into `obj`, so the parsed document must outlive it. A
    // `kind` other than string, array or object is tested as boolean.
    const auto it = obj.find(key);
    if (it == obj.end()) return nullptr;
    const bool fits = kind == Json::value_t::string ? it->is_string()
                      : kind == Json::value_t::array ? it->is_array()
                      : kind == Json::value_t::object ? it->is_object()
                      : it->is_boolean();
    if (!fits) return fail(wrongKind(at(where, key), kindName));
    return &*it;
}

// Keeps an absent member (empty optional) apart from a present empty text, a difference ruleFrom
// needs for "on" and "off".
Result<std::optional<std::string>> textMember(const Json& obj, const char* key, const std::string& where) {
    auto m = member(obj, key, Json::value_t::string, "文本", where);
    if (!m) return fail(m.error());
    if (!*m) return std::optional<std::string>();
    return std::optional<std::string>((*m)->get<std::string>());
}

// The elements of the list `key` (none when absent), each checked to be an object.
Result<std::vector<const Json*>> objectList(const Json& obj, const char* key, const std::string& where) {
    auto m = member(obj, key, Json::value_t::array, "列表", where);
    if (!m) return fail(m.error());
    // An absent list and an empty one look the same to the caller; where the list is mandatory,
    // the caller has to test for it first.
    std::vector<const Json*> out;
    if (!*m) return out;
    for (size_t i = 0; i < (*m)->size(); ++i) {
        const Json& e = (**m)[i];
        if (!e.is_object()) return fail(wrongKind(at(at(where, key), i), "对象"));
        out.push_back(&e);
    }
    return out;
}

// The text of a "text" or "tip" list: a Chinese one wins at once, else the first usable one
// without a culture; empty and indirect ("@") values are never used.
Result<std::string> cultureText(const Json& parent, const char* key, const std::string& where) {
    auto list = objectList(parent, key, where);
    if (!list) return fail(list.error());
    // `plain` holds the best text so far and `chinese` marks it as final. With "Open" (no culture)
    // followed by "打开" (" zh-CN "), the first is taken, then the trimmed and lower-cased "zh-cn"
    // replaces it. An entry with another culture, such as "en", matches neither branch and is
    // passed over.
    std::optional<std::string> plain;
    bool chinese = false;
    for (size_t i = 0; i < list->size(); ++i) {
        const std::string here = at(at(where, key), i);
        auto value = textMember(*(*list)[i], "value", here);
        if (!value) return fail(value.error());
        auto culture = textMember(*(*list)[i], "culture", here);
        if (!culture) return fail(culture.error());
        if (chinese) continue;  // every entry is still checked
        const std::string text = directDisplayText(value->value_or(""));
        if (text.empty()) continue;
        const std::string c = lowerAscii(trim(culture->value_or("")));
        if (isChineseCulture(c)) {
            plain = text;
            chinese = true;
        } else if (c.empty() && !plain) {
            plain = text;
        }
    }
    return plain.value_or(std::string());
}

Result<DetailedEditRule> ruleFrom(const Json& node, const std::string& mainPath, const std::string& where) {
    DetailedEditRule r;
    auto path = textMember(node, "regPath", where);
    auto name = textMember(node, "valueName", where);
    auto kind = textMember(node, "valueKind", where);
    auto on = textMember(node, "on", where);
    auto off = textMember(node, "off", where);
    // All five members are read before any error is looked at, so with several faults the one
    // reported is the first in this order.
    for (const auto* got : {&path, &name, &kind, &on, &off})
        if (!*got) return fail(got->error());
    const std::string p = trim(path->value_or(""));
    // With the group key "HKEY_CURRENT_USER\Software\X", an empty path gives that key, "\Menu"
    // gives "HKEY_CURRENT_USER\Software\X\Menu", and anything else is taken as a full path. If the
    // group has no key either, the result stays empty; readValue then reports the value as absent
    // and writeState refuses the rule.
    if (p.empty()) r.regPath = mainPath;
    else if (p.starts_with('\\')) r.regPath = mainPath + p;
    else r.regPath = p;
    r.valueName = name->value_or("");
    // Upper case is needed because sameValue compares the kind with upper-case literals.
    r.valueKind = upperAscii(trim(kind->value_or("")));
    if (r.valueKind.empty()) r.valueKind = "REG_DWORD";
    // The flag records presence, not content: "on": "" asks for an existing empty value, while
    // leaving "on" out asks for no value.
    if (*on) r.on = **on, r.hasOn = true;
    if (*off) r.off = **off, r.hasOff = true;
    return r;
}

Result<std::optional<DetailedEditItem>> itemFrom(const Json& node, const std::string& mainPath, const std::string& where) {
    DetailedEditItem item;
    auto text = cultureText(node, "text", where);
    if (!text) return fail(text.error());
    auto tip = cultureText(node, "tip", where);
    if (!tip) return fail(tip.error());
    auto restart = member(node, "restartExplorer", Json::value_t::boolean, "真假值", where);
    if (!restart) return fail(restart.error());
    auto rules = objectList(node, "rules", where);
    if (!rules) return fail(rules.error());
    // Rules are parsed before the text is tested, so a malformed rule refuses the document even in
    // an item that would be dropped.
    for (size_t i = 0; i < rules->size(); ++i) {
        auto rule = ruleFrom(*(*rules)[i], mainPath, at(at(where, "rules"), i));
        if (!rule) return fail(rule.error());
        item.rules.push_back(std::move(*rule));
    }
    if (text->empty()) return std::optional<DetailedEditItem>();  // an item without text is dropped
    item.info.text = std::move(*text);
    item.info.tip = std::move(*tip);
    item.info.restartExplorer = *restart && (*restart)->get<bool>();
    return std::optional<DetailedEditItem>(std::move(item));
}

Result<DetailedEditGroup> groupFrom(const Json& node, const std::string& where) {
    DetailedEditGroup group;
    auto path = textMember(node, "regPath", where);
    if (!path) return fail(path.error());
    // Must be read before the items, whose rules resolve their relative paths against it.
    group.regPath = trim(path->value_or(""));
    auto guids = member(node, "guids", Json::value_t::array, "列表", where);
    if (!guids) return fail(guids.error());
    if (*guids) {
        for (size_t i = 0; i < (*guids)->size(); ++i) {
            const Json& g = (**guids)[i];
            if (!g.is_string()) return fail(wrongKind(at(at(where, "guids"), i), "文本"));
            std::string id = normalizeGuidKey(g.get<std::string>());
            // An entry that normalises to nothing is skipped, so no empty key reaches the index.
            if (!id.empty()) group.guids.push_back(std::move(id));
        }
    }
    auto text = cultureText(node, "text", where);
    if (!text) return fail(text.error());
    group.text = std::move(*text);
    auto items = objectList(node, "items", where);
    if (!items) return fail(items.error());
    for (size_t i = 0; i < items->size(); ++i) {
        auto item = itemFrom(*(*items)[i], group.regPath, at(at(where, "items"), i));
        if (!item) return fail(item.error());
        if (*item) group.items.push_back(std::move(**item));
    }
    return group;
}

struct ReadValue {
    bool present = false;
    std::string text;
};

// A missing path, a key that can't be opened and a value that can't be read all come back as
// `present` false, so the state logic sees one single "absent" case.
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
        // Only the low 32 bits count, the width of a DWORD: parsed numbers -1 and 4294967295 both
        // become 0xFFFFFFFF and are equal. If either text doesn't parse, control falls through to
        // the plain comparison at the end.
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
    // The wanted side decides between setting and deleting. For a rule with "on": "0" and no
    // "off", switching on writes 0 and switching off deletes the value, which matchesSide later
    // reads back as off.
    const bool has = on ? rule.hasOn : rule.hasOff;
    if (has) return setRegValueByKind(key->get(), rule.valueName, on ? rule.on : rule.off, rule.valueKind);
    return deleteRegValue(key->get(), rule.valueName);
}

// Has the same keys in the same order as the filled payload, so a caller can read either; `items`
// is null here rather than an empty list.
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

Result<DetailedEditDic> parseDetailedEditJson(std::string_view doc) {
    // The last argument turns parse exceptions off; a syntax error yields a discarded value,
    // tested next.
    Json root = Json::parse(doc, nullptr, false);
    if (root.is_discarded()) return fail("详细编辑字典不是有效的 JSON");
    if (!root.is_object()) return fail(wrongKind("根", "对象"));
    // Needed because objectList would take a missing list for an empty one and accept the document
    // as an empty dictionary.
    if (!root.contains("groups")) return fail("详细编辑字典缺少 groups");
    auto groups = objectList(root, "groups", "");
    if (!groups) return fail(groups.error());
    DetailedEditDic dic;
    for (size_t i = 0; i < groups->size(); ++i) {
        auto group = groupFrom(*(*groups)[i], at(std::string("groups"), i));
        if (!group) return fail(group.error());
        // A group with CLSIDs but no items is kept: it still claims its CLSIDs in the index, and
        // detailedEditPayload answers for it as unavailable.
        if (group->guids.empty() && group->items.empty()) continue;
        dic.groups.push_back(std::move(*group));
    }
    // Runs after the dropping above, so the positions are final. `emplace` leaves an existing key
    // alone, which makes the first group win when two name the same CLSID.
    for (size_t i = 0; i < dic.groups.size(); ++i) {
        for (const auto& id : dic.groups[i].guids) dic.index.emplace(id, i);
    }
    return dic;
}

DetailedEditDic loadDetailedEditDic() {
    auto read = parseDetailedEditJson(embeddedDetailedEditJson());
    if (read) return std::move(*read);
    cmdDiag("[detailed-edit] " + read.error().message());
    // With an empty dictionary every lookup misses, so payloads come back unavailable and writes
    // are refused, while the program carries on.
    return {};
}

bool detailedEditGroupFileExists(const DetailedEditGroup& group) {
    for (const auto& id : group.guids) {
        if (!handlerFilePath(id).empty()) return true;
    }
    return false;
}

// The first rule that matches a side decides, and the on side is tested first. With on "1" and
// "off" left out, a stored 1 means on, an absent or empty value means off, and a stored 2 matches
// neither, so the next rule is asked.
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
    // The current user's key is tried first and so hides a machine-wide one for the same CLSID.
    if (regOpen(HKEY_CURRENT_USER, toWide(sub))) return "HKEY_CURRENT_USER\\" + sub;
    if (regOpen(HKEY_LOCAL_MACHINE, toWide(sub))) return "HKEY_LOCAL_MACHINE\\" + sub;
    return {};
}

nlohmann::ordered_json detailedEditPayload(const DetailedEditDic& dic, const std::string& rawClsid) {
    const std::string clsid = trim(rawClsid);
    if (clsid.empty()) return emptyPayload();
    const DetailedEditGroup* group = dic.groupByClsid(clsid);
    // The order matters: the handler files are looked up only for a known group that has items to
    // show.
    if (!group || group->items.empty() || !detailedEditGroupFileExists(*group)) return emptyPayload();
    const std::string& first = group->guids.empty() ? clsid : group->guids.front();
    std::string title = group->text;
    // The title falls back from the group's text to the name known for its first CLSID, then to
    // that CLSID itself.
    if (title.empty()) title = guidInfoText(first);
    if (title.empty()) title = first;
    // The requested handler's own file is preferred; the group's first CLSID stands in when that
    // one yields none.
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
        // This position is what setDetailedEditItem expects back. It counts kept items only: if
        // the document's first item has no text, its second gets index 0.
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
    // Such an item is listed as on, since no rule decides, but a write is refused instead of
    // reporting success for nothing done.
    if (item.rules.empty()) return fail("该子项没有可写的注册表规则");
    // Rules are written in order up to the first failure; values written before it stay as they
    // are.
    for (const auto& rule : item.rules) {
        if (auto st = writeState(rule, on); !st) return st;
    }
    return {};
}

// Each callback holds its own copy of the shared pointer, so the dictionary lives as long as
// either of them. `dic` must not be null, as both dereference it without a test.
void bindDetailedEditMethods(webshell::MethodTable& table, std::shared_ptr<const DetailedEditDic> dic) {
    webshell::bindMethod(table, "GetDetailedEdit", [dic](std::string clsid) { return detailedEditPayload(*dic, clsid); });
    webshell::bindMethod(table, "SetDetailedEdit", [dic](std::string clsid, int64_t index, bool on) {
        return setDetailedEditItem(*dic, clsid, index, on);
    });
}

}  // namespace tarvok
