// The detailed-edit dictionary: the document format (culture rule, rule paths, defaults) and its
// refusals, value kinds and hive paths, switch states and writes against the test
// prefix's registry, and the switch list of a handler whose server file exists or is missing.
#include <gtest/gtest.h>

#include "base/registry_windows.h"
#include "base/text.h"
#include "menus/detailed_edit.h"
#include "menus/regvalue_kinds_windows.h"
#include "tests/shell/icon_test_support.h"

namespace tarvok {
namespace {

// Follows the switch dictionary from JSON text to the registry values it turns on and off. The
// dictionary tests parse documents and compare the result or the refusal; the value test converts
// single texts to registry data and back. The switch and payload tests parse a small document,
// prepare values through ScratchKey, then compare states, stored data or the list built for
// display. The registry tests share one fixed key under HKEY_CURRENT_USER, so each creates its
// ScratchKey before touching a value, and two of them must not run at the same time.
const wchar_t* kScratch = L"Software\\TarvokDetailedEditTest";
// The key of kScratch in the spelling the dictionary uses. The two must name the same key, and
// ruleDictionary spells it out once more in its document; if they drift apart, the tests prepare
// values the rules never read.
const std::string kScratchPath = "HKEY_CURRENT_USER\\Software\\TarvokDetailedEditTest";

// The scratch key of one test, removed with everything below it before and after.
struct ScratchKey {
    // The result is ignored, since normally there is no key to delete at this point.
    ScratchKey() { RegDeleteTreeW(HKEY_CURRENT_USER, kScratch); }
    ~ScratchKey() {
        RegDeleteTreeW(HKEY_CURRENT_USER, kScratch);
        RegDeleteKeyW(HKEY_CURRENT_USER, kScratch);
    }
    // Creates whatever is missing, so setters and readers need no setup call. Reading therefore
    // also leaves an empty key behind, and the existence of a key opened this way proves nothing
    // about the code under test.
    static UniqueHKey open(const std::string& below = "") {
        HKEY k = nullptr;
        std::wstring path = kScratch;
        if (!below.empty()) path += L"\\" + toWide(below);
        RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        return UniqueHKey(k);
    }
    static void setDword(const std::string& name, DWORD v, const std::string& below = "") {
        // The temporary returned by open lives until the whole call has finished, so its raw
        // handle can be passed on here.
        RegSetValueExW(open(below).get(), toWide(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    }
    static void setBinary(const std::string& name, const std::string& bytes) {
        // The size comes from the string, not from a terminator, so zero bytes inside the data are
        // stored too.
        RegSetValueExW(open().get(), toWide(name).c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                       static_cast<DWORD>(bytes.size()));
    }
    static std::optional<DWORD> dword(const std::string& name, const std::string& below = "") {
        return regDword(open(below).get(), toWide(name).c_str());
    }
    static bool has(const std::string& name) { return regHasValue(open().get(), toWide(name).c_str()); }
};

// The document read with every check passed; a refusal fails the test.
DetailedEditDic readDictionary(const std::string& doc) {
    auto dic = parseDetailedEditJson(doc);
    // The streamed part is evaluated only when the check fails, so error() is not asked of a
    // successful result.
    EXPECT_TRUE(dic.has_value()) << dic.error().message();
    // After a refusal the caller gets an empty dictionary and fails at its own size check, instead
    // of reading a value that does not exist.
    return dic ? std::move(*dic) : DetailedEditDic{};
}

TEST(DetailedEditDictionary, DocumentFormat) {
    // Three groups go in and two come out: the middle one has a text but no guids. Within the
    // first group the blank guid falls away, and so do the item without a text and the item whose
    // texts are blank or begin with "@".
    const std::string doc = R"({
  "groups": [
    {
      "guids": [" {AAAAAAAA-0000-0000-0000-000000000001} ", "bbbbbbbb-0000-0000-0000-000000000002", "  "],
      "regPath": " HKEY_CURRENT_USER\\Software\\Prog ",
      "text": [{"value": "Program"}, {"value": "程序", "culture": " ZH-Hans "}],
      "items": [
        {
          "text": [{"value": "@prog.dll,-1"}, {"value": "Deutsch", "culture": "de"}, {"value": "  plain  "}],
          "tip": [{"value": "tip"}],
          "restartExplorer": true,
          "condition": {"os": ">=10"},
          "rules": [
            {"valueName": "A", "on": "1", "off": "0"},
            {"regPath": "\\Sub", "valueName": "B", "valueKind": "reg_sz", "off": ""},
            {"regPath": "HKEY_LOCAL_MACHINE\\Software\\Other"}
          ]
        },
        {"tip": [{"value": "no text: dropped"}]},
        {"text": [{"value": "  "}, {"value": "@x"}]}
      ]
    },
    {"text": [{"value": "nothing"}]},
    {
      "guids": ["AAAAAAAA-0000-0000-0000-000000000001", "cccccccc-0000-0000-0000-000000000003"]
    }
  ],
  "other": {"guids": ["dddddddd-0000-0000-0000-000000000004"]}
})";
    const DetailedEditDic dic = readDictionary(doc);
    ASSERT_EQ(dic.groups.size(), 2u);
    const DetailedEditGroup& g = dic.groups[0];
    // Ids are kept trimmed, without braces and in lower case, so the differently spelled lookups
    // further down can all meet the same entry.
    EXPECT_EQ(g.guids, (std::vector<std::string>{"aaaaaaaa-0000-0000-0000-000000000001", "bbbbbbbb-0000-0000-0000-000000000002"}));
    EXPECT_EQ(g.regPath, "HKEY_CURRENT_USER\\Software\\Prog");
    EXPECT_EQ(g.text, "程序");  // the Chinese text wins over the culture-less one before it
    ASSERT_EQ(g.items.size(), 1u);
    const DetailedEditItem& item = g.items[0];
    // Of the three texts, the "@" reference and the German one are passed over; the third is taken
    // with its blanks trimmed.
    EXPECT_EQ(item.info.text, "plain");
    EXPECT_EQ(item.info.tip, "tip");
    EXPECT_TRUE(item.info.restartExplorer);
    ASSERT_EQ(item.rules.size(), 3u);
    // A rule without a path takes the group's. One beginning with a backslash is appended to it,
    // so "\Sub" becomes ...\Software\Prog\Sub, and one with a full path replaces it. The kind
    // defaults to REG_DWORD and is kept in upper case.
    EXPECT_EQ(item.rules[0].regPath, "HKEY_CURRENT_USER\\Software\\Prog");
    EXPECT_EQ(item.rules[0].valueKind, "REG_DWORD");
    EXPECT_TRUE(item.rules[0].hasOn && item.rules[0].hasOff);
    EXPECT_EQ(item.rules[1].regPath, "HKEY_CURRENT_USER\\Software\\Prog\\Sub");
    EXPECT_EQ(item.rules[1].valueKind, "REG_SZ");
    EXPECT_FALSE(item.rules[1].hasOn);
    // hasOff records that the member is present, not that it has content: the empty text here is a
    // real off value, different from leaving "off" out.
    EXPECT_TRUE(item.rules[1].hasOff);
    EXPECT_EQ(item.rules[2].regPath, "HKEY_LOCAL_MACHINE\\Software\\Other");
    EXPECT_FALSE(item.rules[2].hasOn || item.rules[2].hasOff);

    // The first group naming a CLSID owns it; a later group gets only the ones still free.
    EXPECT_EQ(dic.groupByClsid("{AAAAAAAA-0000-0000-0000-000000000001}"), &dic.groups[0]);
    EXPECT_EQ(dic.groupByClsid(" BBBBBBBB-0000-0000-0000-000000000002 "), &dic.groups[0]);
    EXPECT_EQ(dic.groupByClsid("cccccccc-0000-0000-0000-000000000003"), &dic.groups[1]);
    EXPECT_EQ(dic.groupByClsid("dddddddd-0000-0000-0000-000000000004"), nullptr);  // not in "groups"

    // The program's own document reads, and every switch it names can be written.
    const DetailedEditDic& own = loadDetailedEditDic();
    // Checked before the loops, which would pass without testing anything if the list were empty.
    ASSERT_FALSE(own.groups.empty());
    for (const auto& group : own.groups) {
        EXPECT_FALSE(group.guids.empty());
        for (const auto& it : group.items) {
            EXPECT_FALSE(it.rules.empty()) << it.info.text;
            for (const auto& r : it.rules) EXPECT_TRUE(splitRegPath(r.regPath).has_value()) << r.regPath;
        }
    }
}

// A broken document, or a known member of the wrong kind anywhere, refuses the whole document and
// names the place.
TEST(DetailedEditDictionary, Refusals) {
    // The expected message gives the path to the offending member with indexes from zero: in
    // {"guids": ["a", 7]} the number is reported as groups[0].guids[1].
    struct Case {
        const char* doc;
        const char* message;
    };
    // Checking is stricter than reading. The item with the false valueKind has no text and its
    // group has no guids, so both would be dropped, yet the document is still refused. A null
    // regPath is a wrong kind, not an omitted member, and text after the closing brace makes the
    // JSON invalid.
    for (const auto& c : std::vector<Case>{
             {"", "详细编辑字典不是有效的 JSON"},
             {R"({"groups": [)", "详细编辑字典不是有效的 JSON"},
             {R"({"groups": []} trailing)", "详细编辑字典不是有效的 JSON"},
             {R"([{"guids": []}])", "详细编辑字典的 根 应为对象"},
             {R"({"Group": []})", "详细编辑字典缺少 groups"},
             {R"({"groups": {"guids": []}})", "详细编辑字典的 groups 应为列表"},
             {R"({"groups": ["x"]})", "详细编辑字典的 groups[0] 应为对象"},
             {R"({"groups": [{"guids": "{AAAAAAAA-0000-0000-0000-000000000001}"}]})", "详细编辑字典的 groups[0].guids 应为列表"},
             {R"({"groups": [{"guids": ["a", 7]}]})", "详细编辑字典的 groups[0].guids[1] 应为文本"},
             {R"({"groups": [{"regPath": null}]})", "详细编辑字典的 groups[0].regPath 应为文本"},
             {R"({"groups": [{"text": {"value": "x"}}]})", "详细编辑字典的 groups[0].text 应为列表"},
             {R"({"groups": [{"text": [{"value": 1}]}]})", "详细编辑字典的 groups[0].text[0].value 应为文本"},
             {R"({"groups": [{"guids": ["a"]}, {"items": [{"text": [{"value": "x", "culture": ["zh"]}]}]}]})",
              "详细编辑字典的 groups[1].items[0].text[0].culture 应为文本"},
             {R"({"groups": [{"items": [{"text": [{"value": "x"}], "restartExplorer": "yes"}]}]})",
              "详细编辑字典的 groups[0].items[0].restartExplorer 应为真假值"},
             {R"({"groups": [{"items": [{"text": [{"value": "x"}], "rules": [{"on": 1}]}]}]})",
              "详细编辑字典的 groups[0].items[0].rules[0].on 应为文本"},
             {R"({"groups": [{"items": [{"rules": [{"valueKind": false}]}]}]})",
              "详细编辑字典的 groups[0].items[0].rules[0].valueKind 应为文本"},
             {R"({"groups": [{"items": [{"tip": [{"value": "x"}, {"culture": 5}]}]}]})",
              "详细编辑字典的 groups[0].items[0].tip[1].culture 应为文本"},
         }) {
        auto dic = parseDetailedEditJson(c.doc);
        ASSERT_FALSE(dic.has_value()) << c.doc;
        EXPECT_EQ(dic.error().message(), c.message) << c.doc;
    }
    // An empty list of groups is a dictionary with nothing in it.
    auto empty = parseDetailedEditJson(R"({"groups": []})");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->groups.empty());
}

TEST(DetailedEditValues, HivesNumbersAndBytes) {
    // The root is matched as a prefix in any letter case, and at most one backslash after it is
    // removed. "HKEY_USERSx" therefore leaves "x", and the path with two backslashes keeps the
    // second one in its sub path.
    struct HiveCase {
        const char* path;
        HKEY root;
        const char* sub;
    };
    for (const auto& c : std::vector<HiveCase>{
             {"HKEY_CURRENT_USER\\Software\\X", HKEY_CURRENT_USER, "Software\\X"},
             {"hkey_local_machine\\Software", HKEY_LOCAL_MACHINE, "Software"},
             {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT, ""},
             {"HKEY_USERSx", HKEY_USERS, "x"},
             {"HKEY_CURRENT_CONFIG\\\\a", HKEY_CURRENT_CONFIG, "\\a"},
         }) {
        auto parts = splitRegPath(c.path);
        ASSERT_TRUE(parts.has_value()) << c.path;
        EXPECT_EQ(parts->root, c.root) << c.path;
        EXPECT_EQ(parts->sub, c.sub) << c.path;
    }
    EXPECT_FALSE(splitRegPath("HKCU\\Software").has_value());
    // Opening and creating report the same refusal, quoting the whole path and not just its root.
    // Short forms such as HKCU are not accepted as roots.
    auto bad = openRegKeyAnyHive("HKCU\\Software");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "无法识别的注册表根: HKCU\\Software");
    EXPECT_EQ(createRegKeyAnyHive("HKLM\\x").error().message(), "无法识别的注册表根: HKLM\\x");

    // The prefix picks the base: 0x is 16, 0b is 2 and a leading 0 is 8, so "010" gives 8 while
    // "08" is no number. The sign goes before the prefix. The whole text has to be used up and fit
    // 64 bits; otherwise there is no value, rather than a partial or clamped one.
    struct IntCase {
        const char* text;
        std::optional<int64_t> value;
    };
    for (const auto& c : std::vector<IntCase>{{" 42 ", 42}, {"0x1F", 31}, {"-0x10", -16}, {"010", 8}, {"0b101", 5},
                                               {"0", 0}, {"+7", 7}, {"0x", std::nullopt}, {"12a", std::nullopt},
                                               {"08", std::nullopt}, {"", std::nullopt},
                                               {"99999999999999999999", std::nullopt}}) {
        EXPECT_EQ(parseCInteger(c.text), c.value) << c.text;
    }
    // Blanks separate the groups, and a single digit is a byte of its own, so this gives 01 0A FF.
    // A group of three digits is refused instead of being split.
    EXPECT_EQ(hexStringToBytes(" 1  0a\tFF ").value(), std::string("\x01\x0a\xff", 3));
    EXPECT_EQ(hexStringToBytes("0 1g").error().message(), "REG_BINARY 十六进制非法: \"1g\"");
    EXPECT_EQ(hexStringToBytes("123").error().message(), "REG_BINARY 十六进制非法: \"123\"");

    ScratchKey scratch;
    UniqueHKey key = ScratchKey::open();
    // type is what the registry must hold after writing, which need not match the kind asked for:
    // REG_MULTI_SZ is stored as REG_SZ. Reading gives a normal form, so "-1" comes back as
    // 4294967295, the same 32 bits unsigned, and "1 ab" as "01 AB". %TEMP% comes back unexpanded.
    struct KindCase {
        const char* kind;
        const char* written;
        const char* read;
        DWORD type;
    };
    for (const auto& c : std::vector<KindCase>{{"REG_DWORD", " 0x10 ", "16", REG_DWORD},
                                                {"reg_dword", "-1", "4294967295", REG_DWORD},
                                                {"REG_BINARY", "1 ab", "01 AB", REG_BINARY},
                                                {"REG_EXPAND_SZ", "%TEMP%\\x", "%TEMP%\\x", REG_EXPAND_SZ},
                                                {"REG_SZ", "文本", "文本", REG_SZ},
                                                {"REG_MULTI_SZ", "plain", "plain", REG_SZ}}) {
        ASSERT_TRUE(setRegValueByKind(key.get(), "v", c.written, c.kind).has_value()) << c.kind;
        DWORD type = 0;
        // Asks Windows directly for the type, so the check does not depend on the reader tested
        // next. Every case writes the same value name, so each write also has to replace the
        // previous type.
        RegQueryValueExW(key.get(), L"v", nullptr, &type, nullptr, nullptr);
        EXPECT_EQ(type, c.type) << c.kind;
        EXPECT_EQ(readRegValueAsString(key.get(), "v", c.kind), c.read) << c.kind;
    }
    EXPECT_EQ(setRegValueByKind(key.get(), "v", "abc", "REG_DWORD").error().message(), "REG_DWORD 值非法: \"abc\"");
    // A 64-bit value reads as its low 32 bits; a string does not read as a number.
    const uint64_t q = 0x100000005ull;
    RegSetValueExW(key.get(), L"q", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&q), sizeof q);
    EXPECT_EQ(readRegValueAsString(key.get(), "q", "REG_DWORD"), "5");
    // Relies on "v" still holding the string of the last case; the refused "abc" write must not
    // have changed it into a number.
    EXPECT_EQ(readRegValueAsString(key.get(), "v", "REG_DWORD"), std::nullopt);
    EXPECT_EQ(readRegValueAsString(key.get(), "missing", "REG_SZ"), std::nullopt);
    // The default value is named by the empty text.
    ASSERT_TRUE(setRegValueByKind(key.get(), "", "default", "REG_SZ").has_value());
    // A null name means the default value to the registry functions, so this reads what the empty
    // name wrote.
    EXPECT_EQ(regStringOr(key.get(), nullptr), "default");
    // Deleting a value that is already absent succeeds, since the wanted state is reached.
    EXPECT_TRUE(deleteRegValue(key.get(), "missing").has_value());
}

// Both switch tests address these items by position: 0 has two rules, 1 to 3 cover numbers, bytes
// and text, 4 has no rules, and 5 ends with a root that is not recognised. The second group has no
// path at either level. Adding or reordering items shifts those indexes, including 6, which must
// stay one past the end.
DetailedEditDic ruleDictionary() {
    const std::string doc = R"({"groups": [
  {
    "guids": ["{11111111-2222-3333-4444-555555555555}"],
    "regPath": "HKEY_CURRENT_USER\\Software\\TarvokDetailedEditTest",
    "items": [
      {"text": [{"value": "off only, then next"}], "rules": [
        {"valueName": "OffOnly", "off": "1"},
        {"valueName": "Next", "on": "1", "off": "2"}]},
      {"text": [{"value": "hex on"}], "rules": [{"valueName": "Hex", "on": "0x1", "off": "0x0"}]},
      {"text": [{"value": "bytes"}], "rules": [{"valueName": "Bin", "valueKind": "REG_BINARY", "on": "1 0a", "off": "00"}]},
      {"text": [{"value": "text"}], "rules": [{"regPath": "\\Sub", "valueName": "S", "valueKind": "REG_SZ", "on": "yes", "off": "no"}]},
      {"text": [{"value": "no rules"}]},
      {"text": [{"value": "settings file"}], "rules": [
        {"regPath": "HKEY_CURRENT_USER\\Software\\TarvokDetailedEditTest", "valueName": "First", "on": "1", "off": "0"},
        {"regPath": "HKCU\\Nope", "valueName": "X", "on": "1"}]}
    ]
  },
  {
    "guids": ["22222222-2222-3333-4444-555555555555"],
    "items": [{"text": [{"value": "pathless"}], "rules": [{"valueName": "X", "on": "1", "off": "0"}]}]
  }
]})";
    return readDictionary(doc);
}

TEST(DetailedEditSwitches, StatesFollowTheRules) {
    ScratchKey scratch;
    const DetailedEditDic dic = ruleDictionary();
    ASSERT_EQ(dic.groups.size(), 2u);
    const auto& items = dic.groups[0].items;
    ASSERT_EQ(items.size(), 6u);

    // "Off" alone: absent reads as on, the off value as off, another value hands over to the next rule.
    EXPECT_TRUE(detailedEditItemState(items[0]));
    ScratchKey::setDword("OffOnly", 1);
    EXPECT_FALSE(detailedEditItemState(items[0]));
    // 0 is neither absent nor the off value 1, so the first rule leaves the decision to Next,
    // where 2 means off and 1 means on.
    ScratchKey::setDword("OffOnly", 0);
    ScratchKey::setDword("Next", 2);
    EXPECT_FALSE(detailedEditItemState(items[0]));
    ScratchKey::setDword("Next", 1);
    EXPECT_TRUE(detailedEditItemState(items[0]));

    // Numbers compare by value, not as the texts the document writes them in.
    ScratchKey::setDword("Hex", 1);
    EXPECT_TRUE(detailedEditItemState(items[1]));
    ScratchKey::setDword("Hex", 0);
    EXPECT_FALSE(detailedEditItemState(items[1]));

    ScratchKey::setBinary("Bin", std::string("\x01\x0a", 2));
    EXPECT_TRUE(detailedEditItemState(items[2]));
    // The explicit length keeps the zero byte; built from the literal alone, the string would be
    // empty.
    ScratchKey::setBinary("Bin", std::string("\x00", 1));
    EXPECT_FALSE(detailedEditItemState(items[2]));

    // A rule without a registry path reads as absent: with both sides given, no rule decides.
    EXPECT_TRUE(detailedEditItemState(dic.groups[1].items[0]));
}

TEST(DetailedEditSwitches, WritesAndRefusals) {
    ScratchKey scratch;
    const DetailedEditDic dic = ruleDictionary();
    const std::string id = "11111111-2222-3333-4444-555555555555";

    // Switching off writes every rule's off side; on deletes a value whose on side is left out.
    ASSERT_TRUE(setDetailedEditItem(dic, id, 0, false).has_value());
    EXPECT_EQ(ScratchKey::dword("OffOnly"), 1u);
    EXPECT_EQ(ScratchKey::dword("Next"), 2u);
    // Reading the state back ties writer and reader together: what one stores, the other must
    // recognise.
    EXPECT_FALSE(detailedEditItemState(dic.groups[0].items[0]));
    // Padding and braces around the id are accepted here as well, so callers need not normalise it
    // first.
    ASSERT_TRUE(setDetailedEditItem(dic, " {" + id + "} ", 0, true).has_value());
    EXPECT_FALSE(ScratchKey::has("OffOnly"));
    EXPECT_EQ(ScratchKey::dword("Next"), 1u);
    EXPECT_TRUE(detailedEditItemState(dic.groups[0].items[0]));

    // "0x1" is stored as the number 1; bytes as bytes; a rule below the group's key creates it.
    ASSERT_TRUE(setDetailedEditItem(dic, id, 1, true).has_value());
    EXPECT_EQ(ScratchKey::dword("Hex"), 1u);
    ASSERT_TRUE(setDetailedEditItem(dic, id, 2, true).has_value());
    EXPECT_EQ(readRegValueAsString(ScratchKey::open().get(), "Bin", "REG_BINARY"), "01 0A");
    ASSERT_TRUE(setDetailedEditItem(dic, id, 3, false).has_value());
    // open would create Sub by itself, so it is the value "no" that proves the write, not the
    // existence of the key.
    EXPECT_EQ(regStringOr(ScratchKey::open("Sub").get(), L"S"), "no");
    EXPECT_FALSE(detailedEditItemState(dic.groups[0].items[3]));

    // Every case tries to switch on. The index is signed, so -1 arrives as itself and is refused
    // like 6, the first index past the six items. An item that exists but has no rules gets its
    // own message, separate from a bad index.
    struct Refusal {
        std::string clsid;
        int64_t index;
        std::string message;
    };
    for (const auto& r : std::vector<Refusal>{
             {"99999999-2222-3333-4444-555555555555", 0, "该处理器没有详细编辑字典"},
             {id, 6, "子项索引越界"},
             {id, -1, "子项索引越界"},
             {id, 4, "该子项没有可写的注册表规则"},
             {"22222222-2222-3333-4444-555555555555", 0, "规则缺少注册表路径"},
             {id, 5, "无法识别的注册表根: HKCU\\Nope"},
         }) {
        auto st = setDetailedEditItem(dic, r.clsid, r.index, true);
        ASSERT_FALSE(st.has_value()) << r.message;
        EXPECT_EQ(st.error().message(), r.message);
    }
    // The rule written before the failing one stays written.
    EXPECT_EQ(ScratchKey::dword("First"), 1u);
}

TEST(DetailedEditPayload, ListOnlyForInstalledHandlers) {
    ScratchKey scratch;
    const std::string installed = "{ABCDEF12-3456-7890-ABCD-000000000108}";
    const std::string other = "{ABCDEF12-3456-7890-ABCD-000000000109}";
    // The raw string is interrupted to insert the two ids and the path. dump supplies the quotes
    // and doubles the backslashes of the path; inserted as it stands, sequences such as \S would
    // be invalid JSON escapes.
    const std::string doc = R"({"groups": [
  {
    "guids": [")" + installed + R"(", ")" + other + R"("],
    "regPath": )" + nlohmann::json(kScratchPath).dump() + R"(,
    "text": [{"value": "处理器"}],
    "items": [
      {"text": [{"value": "first"}], "tip": [{"value": "提示"}], "restartExplorer": true,
       "rules": [{"valueName": "A", "on": "1", "off": "0"}]},
      {"text": [{"value": "second"}], "rules": [{"valueName": "B", "off": "1"}]}
    ]
  },
  {
    "guids": ["{ABCDEF12-3456-7890-ABCD-000000000110}"],
    "items": [{"text": [{"value": "x"}], "rules": [{"valueName": "A"}]}]
  }
]})";
    const DetailedEditDic dic = readDictionary(doc);

    // Neither CLSID has a server file: nothing to show, even though the dictionary knows them.
    for (const std::string& clsid : {installed, std::string("  "), std::string("{ABCDEF12-3456-7890-ABCD-000000000110}"),
                                     std::string("{00000000-0000-0000-0000-000000000000}")}) {
        // The ids cover one from the first group, a blank one, one from the second group and one
        // no group names. All get the same shape, with items null rather than an empty list.
        const auto p = detailedEditPayload(dic, clsid);
        EXPECT_EQ(p["available"], false) << clsid;
        EXPECT_TRUE(p["items"].is_null()) << clsid;
        EXPECT_EQ(p["title"], "");
    }

    // From here on installed has a server file while other still has none. The key has to last
    // until the end of the test, because both payloads below depend on it.
    test::TestClassKey cls("CLSID\\" + installed, HKEY_CURRENT_USER);
    cls.set("InprocServer32", "", test::fixtureDll());
    // 0 is the off value of the first item and 1 that of the second, so both are listed as off
    // although the numbers differ.
    ScratchKey::setDword("A", 0);
    ScratchKey::setDword("B", 1);
    const auto p = detailedEditPayload(dic, " " + other + " ");
    ASSERT_EQ(p["available"], true) << p.dump();
    EXPECT_EQ(p["title"], "处理器");
    EXPECT_EQ(p["filePath"], test::fixtureDll());  // the requested CLSID has none: the one of the group's first that has
    // Unlike the file, the registry path is not borrowed from another id of the group: other has
    // no class key, so it stays empty.
    EXPECT_EQ(p["clsidPath"], "");
    ASSERT_EQ(p["items"].size(), 2u);
    EXPECT_EQ(p["items"][0]["index"], 0);
    EXPECT_EQ(p["items"][0]["text"], "first");
    EXPECT_EQ(p["items"][0]["tip"], "提示");
    EXPECT_EQ(p["items"][0]["on"], false);
    EXPECT_EQ(p["items"][0]["restartExplorer"], true);
    EXPECT_EQ(p["items"][1]["index"], 1);
    EXPECT_EQ(p["items"][1]["on"], false);
    EXPECT_EQ(p["items"][1]["restartExplorer"], false);

    const auto q = detailedEditPayload(dic, "abcdef12-3456-7890-abcd-000000000108");
    EXPECT_EQ(q["available"], true);
    // The request was bare and in lower case, yet the path carries the braced upper-case form.
    EXPECT_EQ(q["clsidPath"], "HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\" + installed);
    EXPECT_EQ(q["filePath"], test::fixtureDll());
    EXPECT_FALSE(q["icon"].get<std::string>().empty());
}

}  // namespace
}  // namespace tarvok
