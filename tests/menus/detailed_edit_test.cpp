// The detailed-edit dictionary: the tolerant XML reader, the document format (culture rule, rule
// paths, defaults), value kinds and hive paths, switch states and writes against the test
// prefix's registry, and the switch list of a handler whose server file exists or is missing.
#include <gtest/gtest.h>

#include "base/registry_windows.h"
#include "base/text.h"
#include "menus/detailed_edit.h"
#include "menus/regvalue_kinds_windows.h"
#include "menus/xml_tree.h"
#include "tests/shell/icon_test_support.h"

namespace tarvok {
namespace {

const wchar_t* kScratch = L"Software\\TarvokDetailedEditTest";
const std::string kScratchPath = "HKEY_CURRENT_USER\\Software\\TarvokDetailedEditTest";

// The scratch key of one test, removed with everything below it before and after.
struct ScratchKey {
    ScratchKey() { RegDeleteTreeW(HKEY_CURRENT_USER, kScratch); }
    ~ScratchKey() {
        RegDeleteTreeW(HKEY_CURRENT_USER, kScratch);
        RegDeleteKeyW(HKEY_CURRENT_USER, kScratch);
    }
    static UniqueHKey open(const std::string& below = "") {
        HKEY k = nullptr;
        std::wstring path = kScratch;
        if (!below.empty()) path += L"\\" + toWide(below);
        RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        return UniqueHKey(k);
    }
    static void setDword(const std::string& name, DWORD v, const std::string& below = "") {
        RegSetValueExW(open(below).get(), toWide(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    }
    static void setBinary(const std::string& name, const std::string& bytes) {
        RegSetValueExW(open().get(), toWide(name).c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                       static_cast<DWORD>(bytes.size()));
    }
    static std::optional<DWORD> dword(const std::string& name, const std::string& below = "") {
        return regDword(open(below).get(), toWide(name).c_str());
    }
    static bool has(const std::string& name) { return regHasValue(open().get(), toWide(name).c_str()); }
};

TEST(XmlTree, TolerantReader) {
    const std::string doc =
        "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE x [ <!ENTITY a \"b\"> ]>\n<!-- a <comment> -->\n"
        "<ns:Data v='1' v=\"2\" x:name=\"a &amp; b &#x4E2D;\">\n"
        "  first  <![CDATA[<raw>]]>\n"
        "  <Leaf/><Open>inner &unknown; text</Close> last\n"
        "</Data>\n<Other><Child/></Other>";
    auto root = decodeXMLTree(doc);
    ASSERT_TRUE(root.has_value()) << root.error().message();
    ASSERT_TRUE(root->has_value());
    const XmlNode& data = **root;
    EXPECT_EQ(data.name, "Data");
    EXPECT_EQ(data.attr("v"), "2");
    EXPECT_EQ(data.attr("name"), "a & b 中");
    EXPECT_EQ(data.text, "first <raw> last");  // the end tag closes the innermost element, whatever its name
    ASSERT_EQ(data.children.size(), 2u);
    EXPECT_EQ(data.children[0].name, "Leaf");
    EXPECT_EQ(data.children[1].text, "inner &unknown; text");

    EXPECT_FALSE(decodeXMLTree("<Data><!-- open").has_value());
    EXPECT_FALSE(decodeXMLTree("<Data a=\"1").has_value());
    auto none = decodeXMLTree("  <!-- only a comment -->  ");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
}

TEST(DetailedEditDictionary, DocumentFormat) {
    const std::string doc = R"(<Data>
  <Group>
    <Guid> {AAAAAAAA-0000-0000-0000-000000000001} </Guid>
    <Guid>bbbbbbbb-0000-0000-0000-000000000002</Guid>
    <Guid>  </Guid>
    <RegPath> HKEY_CURRENT_USER\Software\Prog </RegPath>
    <Text Value="Program" />
    <Text Value="程序"><Culture> ZH-Hans </Culture></Text>
    <Item>
      <Text Value="@prog.dll,-1" />
      <Text Value="Deutsch"><Culture>de</Culture></Text>
      <Text Value="  plain  " />
      <Tip Value="tip" />
      <RestartExplorer />
      <Rule ValueName="A" On="1" Off="0" />
      <Rule RegPath="\Sub" ValueName="B" ValueKind="reg_sz" Off="" />
      <Rule RegPath="HKEY_LOCAL_MACHINE\Software\Other" />
    </Item>
    <Item><Tip Value="no text: dropped" /></Item>
    <Item><Text Value="  " /><Text Value="@x" /></Item>
  </Group>
  <Group><Text Value="nothing" /></Group>
  <Other><Guid>cccccccc-0000-0000-0000-000000000003</Guid></Other>
  <Group>
    <Guid>AAAAAAAA-0000-0000-0000-000000000001</Guid>
    <Guid>cccccccc-0000-0000-0000-000000000003</Guid>
  </Group>
</Data>)";
    const DetailedEditDic dic = parseDetailedEditXML(doc);
    ASSERT_EQ(dic.groups.size(), 2u);
    const DetailedEditGroup& g = dic.groups[0];
    EXPECT_EQ(g.guids, (std::vector<std::string>{"aaaaaaaa-0000-0000-0000-000000000001", "bbbbbbbb-0000-0000-0000-000000000002"}));
    EXPECT_EQ(g.regPath, "HKEY_CURRENT_USER\\Software\\Prog");
    EXPECT_EQ(g.text, "程序");  // the Chinese text wins over the culture-less one before it
    ASSERT_EQ(g.items.size(), 1u);
    const DetailedEditItem& item = g.items[0];
    EXPECT_EQ(item.info.text, "plain");
    EXPECT_EQ(item.info.tip, "tip");
    EXPECT_TRUE(item.info.restartExplorer);
    ASSERT_EQ(item.rules.size(), 3u);
    EXPECT_EQ(item.rules[0].regPath, "HKEY_CURRENT_USER\\Software\\Prog");
    EXPECT_EQ(item.rules[0].valueKind, "REG_DWORD");
    EXPECT_TRUE(item.rules[0].hasOn && item.rules[0].hasOff);
    EXPECT_EQ(item.rules[1].regPath, "HKEY_CURRENT_USER\\Software\\Prog\\Sub");
    EXPECT_EQ(item.rules[1].valueKind, "REG_SZ");
    EXPECT_FALSE(item.rules[1].hasOn);
    EXPECT_TRUE(item.rules[1].hasOff);
    EXPECT_EQ(item.rules[2].regPath, "HKEY_LOCAL_MACHINE\\Software\\Other");
    EXPECT_FALSE(item.rules[2].hasOn || item.rules[2].hasOff);

    // The first group naming a CLSID owns it; a later group gets only the ones still free.
    EXPECT_EQ(dic.groupByClsid("{AAAAAAAA-0000-0000-0000-000000000001}"), &dic.groups[0]);
    EXPECT_EQ(dic.groupByClsid(" BBBBBBBB-0000-0000-0000-000000000002 "), &dic.groups[0]);
    EXPECT_EQ(dic.groupByClsid("cccccccc-0000-0000-0000-000000000003"), &dic.groups[1]);
    EXPECT_EQ(dic.groupByClsid("dddddddd-0000-0000-0000-000000000004"), nullptr);

    EXPECT_TRUE(parseDetailedEditXML("<Root><Group><Guid>a</Guid></Group></Root>").groups.empty());
    EXPECT_TRUE(parseDetailedEditXML("<Data><Group>").groups.size() == 0);

    // The program's own document reads, and every switch it names can be written.
    const DetailedEditDic& own = loadDetailedEditDic();
    ASSERT_FALSE(own.groups.empty());
    for (const auto& group : own.groups) {
        EXPECT_FALSE(group.guids.empty());
        for (const auto& it : group.items) {
            EXPECT_FALSE(it.rules.empty()) << it.info.text;
            for (const auto& r : it.rules) EXPECT_TRUE(splitRegPath(r.regPath).has_value()) << r.regPath;
        }
    }
}

TEST(DetailedEditValues, HivesNumbersAndBytes) {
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
    auto bad = openRegKeyAnyHive("HKCU\\Software");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "无法识别的注册表根: HKCU\\Software");
    EXPECT_EQ(createRegKeyAnyHive("HKLM\\x").error().message(), "无法识别的注册表根: HKLM\\x");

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
    EXPECT_EQ(hexStringToBytes(" 1  0a\tFF ").value(), std::string("\x01\x0a\xff", 3));
    EXPECT_EQ(hexStringToBytes("0 1g").error().message(), "REG_BINARY 十六进制非法: \"1g\"");
    EXPECT_EQ(hexStringToBytes("123").error().message(), "REG_BINARY 十六进制非法: \"123\"");

    ScratchKey scratch;
    UniqueHKey key = ScratchKey::open();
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
        RegQueryValueExW(key.get(), L"v", nullptr, &type, nullptr, nullptr);
        EXPECT_EQ(type, c.type) << c.kind;
        EXPECT_EQ(readRegValueAsString(key.get(), "v", c.kind), c.read) << c.kind;
    }
    EXPECT_EQ(setRegValueByKind(key.get(), "v", "abc", "REG_DWORD").error().message(), "REG_DWORD 值非法: \"abc\"");
    // A 64-bit value reads as its low 32 bits; a string does not read as a number.
    const uint64_t q = 0x100000005ull;
    RegSetValueExW(key.get(), L"q", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&q), sizeof q);
    EXPECT_EQ(readRegValueAsString(key.get(), "q", "REG_DWORD"), "5");
    EXPECT_EQ(readRegValueAsString(key.get(), "v", "REG_DWORD"), std::nullopt);
    EXPECT_EQ(readRegValueAsString(key.get(), "missing", "REG_SZ"), std::nullopt);
    // The default value is named by the empty text.
    ASSERT_TRUE(setRegValueByKind(key.get(), "", "default", "REG_SZ").has_value());
    EXPECT_EQ(regStringOr(key.get(), nullptr), "default");
    EXPECT_TRUE(deleteRegValue(key.get(), "missing").has_value());
}

DetailedEditDic ruleDictionary() {
    const std::string doc = R"(<Data>
  <Group>
    <Guid>{11111111-2222-3333-4444-555555555555}</Guid>
    <RegPath>HKEY_CURRENT_USER\Software\TarvokDetailedEditTest</RegPath>
    <Item><Text Value="off only, then next" />
      <Rule ValueName="OffOnly" Off="1" />
      <Rule ValueName="Next" On="1" Off="2" />
    </Item>
    <Item><Text Value="hex on" /><Rule ValueName="Hex" On="0x1" Off="0x0" /></Item>
    <Item><Text Value="bytes" /><Rule ValueName="Bin" ValueKind="REG_BINARY" On="1 0a" Off="00" /></Item>
    <Item><Text Value="text" /><Rule RegPath="\Sub" ValueName="S" ValueKind="REG_SZ" On="yes" Off="no" /></Item>
    <Item><Text Value="no rules" /></Item>
    <Item><Text Value="settings file" /><Rule RegPath="HKEY_CURRENT_USER\Software\TarvokDetailedEditTest" ValueName="First" On="1" Off="0" /><Rule RegPath="HKCU\Nope" ValueName="X" On="1" /></Item>
  </Group>
  <Group>
    <Guid>22222222-2222-3333-4444-555555555555</Guid>
    <Item><Text Value="pathless" /><Rule ValueName="X" On="1" Off="0" /></Item>
  </Group>
</Data>)";
    return parseDetailedEditXML(doc);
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
    EXPECT_FALSE(detailedEditItemState(dic.groups[0].items[0]));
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
    EXPECT_EQ(regStringOr(ScratchKey::open("Sub").get(), L"S"), "no");
    EXPECT_FALSE(detailedEditItemState(dic.groups[0].items[3]));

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
    const std::string doc = "<Data><Group><Guid>" + installed + "</Guid><Guid>" + other +
                            "</Guid><RegPath>" + kScratchPath +
                            "</RegPath><Text Value=\"处理器\" />"
                            "<Item><Text Value=\"first\" /><Tip Value=\"提示\" /><RestartExplorer/><Rule ValueName=\"A\" On=\"1\" Off=\"0\" /></Item>"
                            "<Item><Text Value=\"second\" /><Rule ValueName=\"B\" Off=\"1\" /></Item>"
                            "</Group><Group><Guid>{ABCDEF12-3456-7890-ABCD-000000000110}</Guid>"
                            "<Item><Text Value=\"x\" /><Rule ValueName=\"A\" /></Item></Group></Data>";
    const DetailedEditDic dic = parseDetailedEditXML(doc);

    // Neither CLSID has a server file: nothing to show, even though the dictionary knows them.
    for (const std::string& clsid : {installed, std::string("  "), std::string("{ABCDEF12-3456-7890-ABCD-000000000110}"),
                                     std::string("{00000000-0000-0000-0000-000000000000}")}) {
        const auto p = detailedEditPayload(dic, clsid);
        EXPECT_EQ(p["available"], false) << clsid;
        EXPECT_TRUE(p["items"].is_null()) << clsid;
        EXPECT_EQ(p["title"], "");
    }

    test::TestClassKey cls("CLSID\\" + installed, HKEY_CURRENT_USER);
    cls.set("InprocServer32", "", test::fixtureDll());
    ScratchKey::setDword("A", 0);
    ScratchKey::setDword("B", 1);
    const auto p = detailedEditPayload(dic, " " + other + " ");
    ASSERT_EQ(p["available"], true) << p.dump();
    EXPECT_EQ(p["title"], "处理器");
    EXPECT_EQ(p["filePath"], test::fixtureDll());  // the requested CLSID has none: the one of the group's first that has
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
    EXPECT_EQ(q["clsidPath"], "HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\" + installed);
    EXPECT_EQ(q["filePath"], test::fixtureDll());
    EXPECT_FALSE(q["icon"].get<std::string>().empty());
}

}  // namespace
}  // namespace tarvok
