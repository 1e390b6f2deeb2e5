// The plug-in and theme lists with their icon declarations resolved: the forms of each
// declaration, the refusals (sizes, folders, other machines' and device paths, links inside the
// plug-in folder),
// the menu entries, the themes' slots and the entries of the other kinds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/paths.h"
#include "plugins/action_run.h"
#include "plugins/plugin_icons.h"
#include "plugins/plugin_lists.h"
#include "tests/plugins/plugin_test_support.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace tarvok::test;

namespace {

// Only the signature is real and the rest is filler. The tests compare bytes and never decode a
// picture.
const std::string kPng = "\x89PNG\r\n\x1a\nfake";

// Builds the expected data URL from the raw bytes, so the tables below can name the file content
// in place of long encoded text.
std::string dataOf(const char* mime, const std::string& bytes) {
    return std::string("data:") + mime + ";base64," + encodeBase64(bytes);
}

// An icon file is a local file, in the plug-in's folder or anywhere else (the editor's file pick
// stores absolute paths); never one on another machine or behind a device path.
TEST(PluginIcons, DeclarationsResolveLocalFilesAnywhere) {
    ScratchDir scratch("pluginicons");
    const std::string dir = joinPath(scratch.path(), "p");
    writeBytes(joinPath(dir, "icon.png"), kPng);
    writeBytes(joinPath(dir, "sub\\a.png"), kPng);
    // At 600 KiB this is above the limit of 512 KiB, and the size is its only fault: the file
    // exists and has a fitting name.
    writeBytes(joinPath(dir, "big.ico"), std::string(600 * 1024, 'x'));
    const std::string outside = joinPath(scratch.path(), "outside.png");
    writeBytes(outside, kPng);
    // A folder with a picture's name exists like a file does, so a check for existence alone would
    // let it through.
    createDirs(joinPath(dir, "folder.png"));
    const bool linked = makeHostLink(joinPath(dir, "link.png"), joinPath(scratch.path(), "outside.png"));
    ActionManifest m;
    m.dir = dir;
    // An empty result means that no icon is shown; a declaration that cannot be used is not
    // reported as an error here. Values that are already data URLs pass unchanged, whether or not
    // they hold a real picture.
    const struct {
        const char* type;
        std::string icon;
        std::string want;
    } cases[] = {
        {"png", "icon.png", dataOf("image/png", kPng)},
        {" ICO ", "icon.png", dataOf("image/x-icon", kPng)},  // the declared type names the MIME type
        {"png", "sub/a.png", dataOf("image/png", kPng)},
        {"png", joinPath(dir, "icon.png"), dataOf("image/png", kPng)},
        {"png", "", ""},
        {"png", "data:x", "data:x"},
        {"ico", "big.ico", ""},                    // over 512 KiB
        {"png", "folder.png", ""},
        {"png", "missing.png", ""},
        {"png", "..\\outside.png", dataOf("image/png", kPng)},  // outside the plug-in folder
        {"png", outside, dataOf("image/png", kPng)},
        {"png", "\\\\?\\" + outside, dataOf("image/png", kPng)},  // the long form of a local path
        {"png", "\\\\.\\" + outside, ""},                          // never a device path
        {"png", "\\\\?\\GLOBALROOT\\Device\\Null", ""},
        {"png", "\\\\127.0.0.1\\share\\x.png", ""},  // never a network path
        {"png", "//127.0.0.1/share/x.png", ""},
        {"png", "link.png", ""},                   // never through a link
        {"svg", "<svg/>", dataOf("image/svg+xml", "<svg/>")},
        {"svg", "data:image/svg+xml,x", "data:image/svg+xml,x"},
        {"none", "icon.png", ""},
        {"icon", "", ""},                          // no program: no program icon
    };
    // The manifest has no program set, which is why the "icon" case comes out empty.
    for (const auto& c : cases) EXPECT_EQ(resolveIconDecl(c.type, c.icon, dir, m, {}), c.want) << c.type << " " << c.icon;
    if (!linked) GTEST_LOG_(INFO) << "no host link could be made: the link case ran as a missing file";

    m.iconType = "png";
    // Keys lose their blanks and leading dot and turn to lower case, so " .ZIP " becomes "zip". An
    // entry is left out when its key is empty, its value is blank or its file is missing, and the
    // others stay.
    m.iconMap = {{" .ZIP ", "icon.png"}, {"7z", "data:a"}, {"rar", "missing.png"}, {"", "icon.png"}, {"tar", " "},
                 {"cab", outside}};
    auto map = resolveActionIconMap(m, {});
    ASSERT_TRUE(map);
    EXPECT_EQ(*map, (std::map<std::string, std::string>{
                        {"zip", dataOf("image/png", kPng)}, {"7z", "data:a"}, {"cab", dataOf("image/png", kPng)}}));
    m.iconType = "icon";  // file values need a file type; data URLs stay
    EXPECT_EQ(*resolveActionIconMap(m, {}), (std::map<std::string, std::string>{{"7z", "data:a"}}));
    // With the type "none" there is no map at all, which is a different answer from a map with no
    // entries.
    m.iconType = "none";
    EXPECT_FALSE(resolveActionIconMap(m, {}));

    m.iconType = "png";
    m.icon = "icon.png";
    // A menu entry that declares no icon type takes the plug-in's own icon. Once it names a type,
    // the plug-in's icon no longer applies, even if the entry gives no icon.
    EXPECT_EQ(actionMenuIconData(m, ActionMenu{}, {}), dataOf("image/png", kPng));
    EXPECT_EQ(actionMenuIconData(m, ActionMenu{.iconType = "png"}, {}), "");  // declares a type, no icon: none
    EXPECT_EQ(actionMenuIconData(m, ActionMenu{.iconType = "svg", .icon = "<svg/>"}, {}), dataOf("image/svg+xml", "<svg/>"));
}

TEST(PluginIcons, AProgramIconIsLookedForOnThisMachineOnly) {
    // Looking at a network path makes the system connect there with the user's credentials: a
    // listing that shows program icons passes over network candidates; running keeps them.
    ActionManifest m;
    m.dir = "C:\\plugins\\p";
    m.cmd = "\\\\127.0.0.1\\share\\tool.exe";
    // The local program stands last, so finding it shows that both network candidates were passed
    // over and the search went on.
    m.cmdFallbacks = {"\\\\127.0.0.1\\other\\tool.exe", actionfixExe()};
    EXPECT_EQ(resolveActionExe(m, {}, ExeLookup::LocalOnly), actionfixExe());
    // A network path written with forward slashes must be recognized too. With no local candidate
    // left, the answer is empty.
    m.cmdFallbacks = {"//127.0.0.1/other/tool.exe"};
    EXPECT_EQ(resolveActionExe(m, {}, ExeLookup::LocalOnly), "");
    // Without the restriction the command itself is kept although it lies on another machine, and
    // no fallback takes its place.
    EXPECT_TRUE(resolveActionExe(m, {}).starts_with("\\\\127.0.0.1\\share\\")) << resolveActionExe(m, {});
    m.iconType = "icon";
    // An icon declared as the program's own goes through the restricted lookup, so with only
    // network candidates there is none.
    EXPECT_EQ(resolveIconDecl(m.iconType, "", m.dir, m, {}), "");
}

TEST(PluginIcons, ThemeSlots) {
    // Blanks, capitals and a leading dot are cleaned away around the name, so "ext:.ZIP" and
    // "ext:zip" mean the same slot.
    for (auto [key, want] : std::vector<std::pair<const char*, const char*>>{
             {" File ", "file"}, {"FOLDER", "folder"}, {"ext:.ZIP", "ext:zip"}, {"ext: 7z ", "ext:7z"}}) {
        auto slot = normalizeThemeSlot(key);
        ASSERT_TRUE(slot) << key;
        EXPECT_EQ(*slot, want);
    }
    // An extension may not be empty or hold a blank or a comma, including the Chinese list comma.
    // A bare extension without "ext:" and the near miss "files" are no slots either.
    for (const char* bad : {"ext:", "ext:.", "ext:a b", "ext:a,b", "ext:a、b", "zip", "files"})
        EXPECT_FALSE(normalizeThemeSlot(bad)) << bad;

    ScratchDir scratch("themeicons"), elsewhere("themeicons-picked");
    writeBytes(scratch.file("f.jpg"), "jpeg");
    writeBytes(scratch.file("f.bmp"), "bmp");
    writeBytes(elsewhere.file("picked.gif"), "gif");
    ActionManifest t;
    t.dir = scratch.path();
    // Eight declarations, of which four give an icon and four are skipped. The first two become
    // the same slot "ext:zip", so one of them has to give way.
    t.icons = {{"ext:.ZIP", "f.jpg"}, {"ext:zip", "f.bmp"}, {"file", "<svg/>"}, {"ext:", "f.jpg"},
               {"folder", "missing.png"}, {"ext:bmp", "f.bmp"}, {"ext:x y", "f.jpg"},
               {"ext:gif", elsewhere.file("picked.gif")}};
    auto [icons, skipped] = resolveThemeIconMap(t);
    ASSERT_TRUE(icons);
    EXPECT_EQ(icons->size(), 4u);
    EXPECT_EQ(icons->at("ext:gif"), dataOf("image/gif", "gif"));  // a file outside the theme's folder
    // The .bmp file is labelled image/png, while the .jpg and .gif files get types of their own.
    EXPECT_EQ(icons->at("ext:bmp"), dataOf("image/png", "bmp"));
    EXPECT_EQ(icons->at("file"), dataOf("image/svg+xml", "<svg/>"));
    // Either file may win the shared slot, so the test does not tie itself to the order in which
    // the declarations are visited.
    EXPECT_TRUE(icons->at("ext:zip") == dataOf("image/jpeg", "jpeg") || icons->at("ext:zip") == dataOf("image/png", "bmp"));
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped.size(), 4u);  // one of the two zip keys, "ext:", the missing folder icon, "ext:x y"
    EXPECT_TRUE(std::find(skipped.begin(), skipped.end(), "folder") != skipped.end());
}

TEST(PluginLists, ActionAndThemeReplies) {
    ScratchDir scratch("pluginlists");
    const std::string root = scratch.path();
    // The folder names begin with a to f, which gives the entries a known order for the checks by
    // position below. The blanks around the hotkey, the page and the first menu key are there to
    // be trimmed.
    writePlugin(root, "a-act", R"({"id":"act","name":"Act","type":"action","cmd":"x.exe","label":"L","ext":"zip,7z",
        "iconType":"svg","icon":"<svg/>","hotkey":" Ctrl+K ","dblclick":true,"previewUi":" p.html ",
        "menus":[{"key":" k1 ","label":"one","toolbar":false},{"key":"k2","label":"two","target":"dir","iconType":"png"}]})");
    writePlugin(root, "b-codec-action", R"({"id":"ca","type":"action","cmd":"x","label":"L","codecExts":["heic"]})");
    writePlugin(root, "c-codec", R"({"id":"co","type":"Codec","cmd":"dec.exe","exts":[".JXL"]})");
    writePlugin(root, "d-preview", R"({"id":"pv","type":"preview","ui":" v.html ","ext":"md;txt","iconType":"none"})");
    writePlugin(root, "e-fs", R"({"id":"fs","type":"filesystem","cmd":"p.exe","filesystem":{"openExts":[" .ZIP"],"readOnly":true},
        "iconType":"png","icon":"icon.png"})");
    writeBytes(joinPath(root, "e-fs\\icon.png"), kPng);
    writePlugin(root, "f-theme", R"({"id":"th","name":"T","author":" me ","type":"theme","strong":true,
        "icons":{"folder":"<svg/>","bad key":"<svg/>"}})");
    auto folders = foldersOf(root, "builtin");

    const auto list = nlohmann::json::parse(actionListJson(folders, "C:\\custom\\"));
    EXPECT_EQ(list["root"], "C:\\custom\\");
    EXPECT_EQ(list["builtinRoot"], root);
    std::vector<std::string> order;
    for (const auto& p : list["plugins"]) order.push_back(p["id"].get<std::string>() + ":" + p.value("type", ""));
    // An entry of type action carries no type key, so the fallback shows it as empty text. The
    // codec's type is turned to lower case, and the theme does not appear in this list.
    EXPECT_EQ(order, (std::vector<std::string>{"act:", "ca:", "co:codec", "pv:preview", "fs:filesystem"}));
    const auto& act = list["plugins"][0];
    EXPECT_EQ(act["iconData"], dataOf("image/svg+xml", "<svg/>"));
    EXPECT_EQ(act["chrome"], true);
    EXPECT_EQ(act["listIcon"], true);
    // Arguments that were never declared appear as null, while an undeclared width is left out
    // altogether.
    EXPECT_TRUE(act["args"].is_null());
    EXPECT_EQ(act["hotkey"], "Ctrl+K");
    EXPECT_EQ(act["preview"], true);
    EXPECT_EQ(act["previewUi"], "p.html");
    // No separate preview extensions were declared, so the list comes from the plug-in's own
    // "zip,7z", split at the comma.
    EXPECT_EQ(act["previewExts"], (nlohmann::json{"zip", "7z"}));
    EXPECT_EQ(act["source"], "builtin");
    EXPECT_EQ(act["dirName"], "a-act");
    EXPECT_FALSE(act.contains("type"));
    EXPECT_FALSE(act.contains("width"));
    ASSERT_EQ(act["menus"].size(), 2u);
    // The first menu entry takes over the plug-in's extensions, icon and hotkey because it gives
    // none itself. The whole object is compared, so an additional key would fail here as well.
    EXPECT_EQ(act["menus"][0], (nlohmann::json{{"key", "k1"}, {"label", "one"}, {"target", ""}, {"ext", "zip,7z"},
                                               {"iconData", dataOf("image/svg+xml", "<svg/>")}, {"toolbar", false},
                                               {"hotkey", "Ctrl+K"}}));
    EXPECT_FALSE(act["menus"][1].contains("iconData"));  // "png" without an icon: none, not the plug-in's
    EXPECT_EQ(act["menus"][1]["target"], "dir");
    // A single value in braces makes a JSON list with one element, not plain text. The declared
    // ".JXL" lost its dot and its capitals.
    EXPECT_EQ(list["plugins"][2]["exts"], (nlohmann::json{"jxl"}));
    EXPECT_EQ(list["plugins"][2]["listIcon"], false);
    EXPECT_EQ(list["plugins"][3]["ui"], "v.html");
    // The preview's extensions were separated by a semicolon, which splits them just as a comma
    // does.
    EXPECT_EQ(list["plugins"][3]["exts"], (nlohmann::json{"md", "txt"}));
    EXPECT_EQ(list["plugins"][4]["exts"], (nlohmann::json{"zip"}));
    EXPECT_EQ(list["plugins"][4]["readOnly"], true);
    EXPECT_EQ(list["plugins"][4]["iconData"], dataOf("image/png", kPng));

    const auto themes = nlohmann::json::parse(themeListJson(folders, ""));
    ASSERT_EQ(themes["themes"].size(), 1u);
    // The unusable slot is named under skipped while the good one is kept, so one bad key does not
    // cost the theme its other icons. The version was never declared and appears as empty text.
    EXPECT_EQ(themes["themes"][0], (nlohmann::json{{"id", "th"}, {"name", "T"}, {"version", ""}, {"author", "me"},
                                                   {"strong", true}, {"source", "builtin"}, {"dirName", "f-theme"},
                                                   {"icons", {{"folder", dataOf("image/svg+xml", "<svg/>")}}},
                                                   {"skipped", {"bad key"}}}));
    // An empty folder lists nothing, as empty lists.
    const auto none = nlohmann::json::parse(actionListJson(foldersOf(scratch.file("none"), "builtin"), ""));
    // The folder was never created, and this is no error. The list must still be there as an empty
    // array, so that a reader can go through it without a check for null.
    EXPECT_TRUE(none["plugins"].is_array() && none["plugins"].empty());
}

}  // namespace
