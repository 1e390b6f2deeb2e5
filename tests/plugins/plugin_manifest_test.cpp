// "plugin.json" read and written, and the scan of the plug-in folders: which manifests each kind
// of scan sees, which files it refuses, which folder the folder mode makes active.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include "base/handles.h"

#include "base/paths.h"
#include "base/text.h"
#include "plugins/manifest.h"
#include "plugins/plugin_folders.h"
#include "tests/plugins/plugin_test_support.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace tarvok::test;

namespace {

// What one manifest text must give: whether it parses at all, then the answers of the three kind
// checks. A row written as {false} leaves the other three false, and they are not compared,
// because a refused text has no manifest to ask.
struct Kinds {
    bool readable, action, theme, preview;
};

TEST(PluginManifest, KindsDefaultsAndRefusals) {
    // The kinds do not exclude each other: an action with a preview page counts as both. The
    // checks also differ in strictness. "Action" with a capital is no action, while " PREVIEW "
    // with blanks and capitals is still a preview.
    const struct {
        const char* what;
        const char* json;
        Kinds want;
    } cases[] = {
        {"action", R"({"id":"a","type":"action","cmd":"x.exe","label":"L"})", {true, true, false, false}},
        {"action with a preview page", R"({"id":"a","type":"action","cmd":"x","label":"L","previewUi":" p.html "})", {true, true, false, true}},
        {"capitalised action type: preview only", R"({"id":"a","type":"Action","cmd":"x","label":"L","previewUi":"p.html"})", {true, false, false, true}},
        {"action without label", R"({"id":"a","type":"action","cmd":"x"})", {true, false, false, false}},
        {"action without cmd", R"({"id":"a","type":"action","label":"L"})", {true, false, false, false}},
        {"theme", R"({"id":"t","type":"theme","icons":{"folder":"f.png"}})", {true, false, true, false}},
        {"theme without slots", R"({"id":"t","type":"theme","icons":{}})", {true, false, false, false}},
        {"preview", R"({"id":"p","type":" PREVIEW ","ui":"index.html"})", {true, false, false, true}},
        {"preview with a blank page", R"({"id":"p","type":"preview","ui":"  "})", {true, false, false, false}},
        {"byte-order mark and unknown keys", "\xEF\xBB\xBF{\"id\":\"a\",\"zzz\":[1,{}],\"exts\":[\"x\"]}", {true, false, false, false}},
        {"nulls count as absent", R"({"id":"a","type":"action","cmd":"x","label":"L","args":null,"chrome":null,"menus":null,"timeout":null})", {true, true, false, false}},
        {"broken JSON", R"({"id":"a",)", {false}},
        {"not an object", R"(["id"])", {false}},
        {"timeout as text", R"({"id":"a","timeout":"30"})", {false}},
        {"timeout with a fraction", R"({"id":"a","timeout":1.5})", {false}},
        {"args not texts", R"({"id":"a","args":[1]})", {false}},
        {"chrome as text", R"({"id":"a","chrome":"yes"})", {false}},
        {"iconMap value not text", R"({"id":"a","iconMap":{"zip":1}})", {false}},
        {"menus not a list", R"({"id":"a","menus":{}})", {false}},
        {"menu entry of the wrong type", R"({"id":"a","menus":[{"key":"k","width":"9"}]})", {false}},
        {"id not text", R"({"id":7})", {false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = parseManifest(c.json);
        // ASSERT, because the lines below dereference the result: a text that parses when it
        // should not, or the reverse, ends the whole test here, while a wrong kind lets the later
        // rows run.
        ASSERT_EQ(bool(m), c.want.readable);
        if (!m) continue;
        EXPECT_EQ(isActionManifest(*m), c.want.action);
        EXPECT_EQ(isThemeManifest(*m), c.want.theme);
        EXPECT_EQ(isPreviewManifest(*m), c.want.preview);
    }

    // Both switches are set inside the menu entry and left out at the top level, so a reader that
    // mixed up the two levels would show a value in m->chrome below.
    auto m = parseManifest(R"({"id":"a","menus":[{"key":"k","chrome":false,"toolbar":false}]})");
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->chrome.has_value());
    EXPECT_FALSE(m->args.has_value());
    EXPECT_FALSE(m->listIcon.has_value());
    // The timeout has no "absent" state: a missing one reads as 0, unlike the optional fields
    // above.
    EXPECT_EQ(m->timeout, 0);
    ASSERT_EQ(m->menus.size(), 1u);
    // Compared with an optional holding false, since "set to false" and "not set" are different
    // answers; frameless on the next line is the unset case.
    EXPECT_EQ(m->menus[0].chrome, std::optional<bool>(false));
    EXPECT_FALSE(m->menus[0].frameless.has_value());
    EXPECT_EQ(m->menus[0].toolbar, std::optional<bool>(false));
}

// The written form: keys in the record's order, the always-written ones present (absent lists
// and tri-states as null), the rest only when set, maps sorted, and the HTML-safe escapes.
TEST(PluginManifest, WrittenFormKeepsOrderAndEscapes) {
    // The keys come in another order than the expected text (strong first, id third) and iconMap
    // has zip before 7z, so the order of the output cannot be copied from the input. "exts" and
    // "viewer" have no place in the written form and must vanish.
    auto m = parseManifest(R"({"strong":true,"label":"<b>&amp;</b>","id":"x","type":"action","cmd":"run.exe",)"
                           R"("iconMap":{"zip":"z.png","7z":"s.png"},"listIcon":false,"desc":"a\u2028b",)"
                           R"("menus":[{"label":"M","key":"k","toolbar":false,"timeout":5}],"exts":["jpg"],"viewer":true})");
    ASSERT_TRUE(m);
    const std::string want = R"({
  "id": "x",
  "name": "",
  "version": "",
  "type": "action",
  "cmd": "run.exe",
  "args": null,
  "input": "",
  "encoding": "",
  "scene": "",
  "target": "",
  "ext": "",
  "label": "\u003cb\u003e\u0026amp;\u003c/b\u003e",
  "desc": "a\u2028b",
  "ui": "",
  "uiMode": "",
  "chrome": null,
  "iconType": "",
  "icon": "",
  "iconMap": {
    "7z": "s.png",
    "zip": "z.png"
  },
  "listIcon": false,
  "timeout": 0,
  "menus": [
    {
      "key": "k",
      "label": "M",
      "timeout": 5,
      "toolbar": false
    }
  ],
  "icons": null,
  "strong": true
})";
    // "icons" is left out when empty; the line above only marks where it would stand.
    std::string expected = want;
    // Cuts the marker line with its line break. The searched text starts with the two blanks of
    // the indent and includes the closing quote of the key, so "icon", "iconType" and "iconMap" do
    // not match.
    expected.erase(expected.find("  \"icons\": null,\n"), std::string("  \"icons\": null,\n").size());
    EXPECT_EQ(manifestText(*m), expected);
    auto back = parseManifest(manifestText(*m));
    // The nulls written for args and chrome must be readable again, and the escapes must turn back
    // into the plain label.
    ASSERT_TRUE(back);
    EXPECT_EQ(back->label, "<b>&amp;</b>");
    // Writing what was read back gives the same bytes, so loading and saving a manifest repeatedly
    // does not change it.
    EXPECT_EQ(manifestText(*back), expected);
}

TEST(PluginManifest, PreviewEntriesAndExtensions) {
    // A blank entry passes: it means that no page is named. Both kinds of slash may separate
    // folders.
    for (const char* ok : {"", "  ", "preview.html", "sub/dir/p.html", "sub\\p.html"}) EXPECT_TRUE(validatePreviewEntry(ok)) << ok;
    // "C:x.html" has no slash but still names a drive, "." names the folder itself, and
    // "a..b.html" is refused for its two dots although it would stay inside the folder.
    for (const char* bad : {"../x.html", "a/../../x.html", "/x.html", "\\x.html", "C:\\x.html", "C:x.html", ".",
                            "./", "a..b.html", "\\\\srv\\share\\x.html"}) {
        auto st = validatePreviewEntry(bad);
        ASSERT_FALSE(st) << bad;
        EXPECT_EQ(st.error().message(), "预览页入口非法：" + trim(bad) + "（须为插件目录内的相对路径，如 preview.html）");
    }
    // Semicolon, comma, tab and blank all separate. Empty pieces drop out, a leading dot goes,
    // letters become small, and a repeat stays: ".ZIP" and the last "zip" both give "zip", which
    // makes five entries.
    EXPECT_EQ(previewExtsOf(" .ZIP;;7z,\t.Tar gz;zip"), (std::vector<std::string>{"zip", "7z", "tar", "gz", "zip"}));
}

TEST(PluginManifest, PlainIds) {
    // Two dots inside a name are fine here, unlike in a preview entry: "a..b" is an ordinary
    // folder name.
    for (const char* ok : {"cv.action.x", "a..b", "名字", "x y"}) EXPECT_TRUE(plainPluginId(ok)) << ok;
    // Refused are the empty id, the two dot names, separators, the colon, wildcards, quotes, the
    // pipe, a tab, and blanks at either end.
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "..\\x", "c:x", "a*", "a\"b", "a<b", " a", "a ", "a\tb", "a|b"})
        EXPECT_FALSE(plainPluginId(bad)) << bad;
}

// The folder mode picks one folder; the scan refuses what it can't use and keeps the first
// position and the last content of a repeated id.
TEST(PluginFolders, ModesAndScan) {
    ScratchDir scratch("pluginscan");
    // The letters that begin the folder names under "custom" fix the order in which the scan meets
    // them, which the "dup" case relies on.
    const std::string builtin = joinPath(scratch.path(), "builtin"), custom = joinPath(scratch.path(), "custom");
    writePlugin(builtin, "b1", R"({"id":"b","type":"action","cmd":"x","label":"B"})");
    writePlugin(custom, "a-first", R"({"id":"dup","name":"first","type":"action","cmd":"x","label":"1"})");
    writePlugin(custom, "b-good", R"({"id":"good","type":"theme","icons":{"file":"f.png"}})");
    writePlugin(custom, "c-broken", R"({"id":"broken")");
    writePlugin(custom, "d-types", R"({"id":"types","timeout":"9"})");
    writePlugin(custom, "e-noid", R"({"name":"no id"})");
    // Inside the raw string the two backslashes are a JSON escape, so the id that is read is
    // "..\evil".
    writePlugin(custom, "f-sep", R"({"id":"..\\evil","type":"action","cmd":"x","label":"L"})");
    writePlugin(custom, "g-dots", R"({"id":"..","type":"action","cmd":"x","label":"L"})");
    // The text is well-formed JSON with an id. The filler alone is as long as the limit, so the
    // braces and keys around it push the file over, and its size is the one reason to refuse it.
    writePlugin(custom, "h-huge", R"({"id":"huge","desc":")" + std::string(kManifestMaxBytes, 'x') + "\"}");
    writePlugin(custom, "z-last", R"({"id":"dup","name":"last","type":"action","cmd":"x","label":"2"})");
    writeBytes(joinPath(custom, "plain-file"), "not a folder");
    createDirs(joinPath(custom, "no-manifest"));
    // The link leads to a folder with a good manifest. A scan that followed it would list the id
    // "b" from "y-link" and break the expected lists below.
    const bool linked = makeHostLink(joinPath(custom, "y-link"), joinPath(builtin, "b1"));

    // Writes a manifest as id@folder/source, so one comparison shows which folder won a repeated
    // id and which root it was counted under, as in "dup@z-last/custom".
    auto ids = [](const std::vector<ActionManifest>& list) {
        std::vector<std::string> out;
        for (const auto& m : list) out.push_back(m.id + "@" + baseName(m.dir) + "/" + m.source);
        return out;
    };
    auto folders = foldersOf(builtin, "custom");
    // "dup" stands first because a-first comes before b-good, yet its content is that of z-last.
    EXPECT_EQ(ids(folders.scan(custom)), (std::vector<std::string>{"dup@z-last/custom", "good@b-good/custom"}));
    EXPECT_EQ(folders.scan(custom)[0].name, "last");
    // The custom folder is passed with blanks around it and must be trimmed before use.
    EXPECT_EQ(ids(folders.actions("  " + custom + "  ")), (std::vector<std::string>{"dup@z-last/custom"}));
    EXPECT_EQ(ids(folders.themes(custom)), (std::vector<std::string>{"good@b-good/custom"}));
    if (!linked) GTEST_LOG_(INFO) << "no host link could be made: the link case was not run";

    // The mode is trimmed but its case matters: " custom" selects the custom folder, while
    // "Custom" and the empty mode fall back to the built-in one.
    for (const char* mode : {"builtin", "Custom", "", " custom"}) {
        SCOPED_TRACE(mode);
        auto f = foldersOf(builtin, mode);
        const bool customMode = std::string(mode) == " custom";
        EXPECT_EQ(f.activeRoot(custom), customMode ? custom : builtin);
        EXPECT_EQ(ids(f.actions(custom)), customMode ? std::vector<std::string>{"dup@z-last/custom"}
                                                     : std::vector<std::string>{"b@b1/builtin"});
        // Unlike activeRoot, roots gives both folders whatever the mode is.
        const PluginRoots r = f.roots(custom);
        EXPECT_EQ(r.builtin, builtin);
        EXPECT_EQ(r.custom, custom);
    }
    // A blank custom folder means the default one, in the user's "Tarvok" configuration folder.
    auto config = userConfigDir();
    ASSERT_TRUE(config);
    EXPECT_EQ(actionDefaultRoot(), joinPath(joinPath(*config, "Tarvok"), "plugins"));
    // "folders" was made in custom mode, so the blank path reaches the default folder and not the
    // built-in one.
    EXPECT_EQ(folders.activeRoot("   "), actionDefaultRoot());
    // A root that does not exist gives an empty list and no error.
    EXPECT_TRUE(foldersOf(joinPath(scratch.path(), "missing"), "builtin").scan("").empty());
}

TEST(PluginFolders, LookupsByExactId) {
    ScratchDir scratch("pluginfind");
    const std::string root = scratch.path();
    writePlugin(root, "a", R"({"id":"act","type":"action","cmd":"x","label":"L","previewUi":"p.html"})");
    // No action, because of the capital letter, but its preview page still makes it a preview
    // provider.
    writePlugin(root, "b", R"({"id":"cap","type":"Action","cmd":"x","label":"L","previewUi":"p.html"})");
    writePlugin(root, "c", R"({"id":"nolabel","type":"action","cmd":"x"})");
    auto f = foldersOf(root, "builtin");
    EXPECT_TRUE(f.findAction("act", ""));
    // Four near misses: a capitalised type, a missing label, an id in other case, and an id with a
    // blank behind it. The lookup does not trim the id, and the message repeats it as given.
    for (const char* id : {"cap", "nolabel", "ACT", "act "}) {
        auto r = f.findAction(id, "");
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error().message(), std::string("动作插件不存在：") + id);
    }
    EXPECT_TRUE(f.findPreview("cap", ""));
    EXPECT_TRUE(f.findPreview("act", ""));
    EXPECT_EQ(f.findPreview("nolabel", "").error().message(), "插件预览提供者不存在：nolabel");
}

TEST(PluginFolders, ActionInItsOwnFolder) {
    ScratchDir d("pfin");
    const std::string root = d.path() + "\\plugins";
    // The folders a and c share an id. The scan lets the later one win, so "first" or "second" in
    // cmd tells which road a lookup took.
    writePlugin(root, "a", R"({"id":"twin","type":"action","cmd":"first","label":"L"})");
    writePlugin(root, "b", R"({"id":"own","type":"action","cmd":"x","label":"L"})");
    writePlugin(root, "c", R"({"id":"twin","type":"action","cmd":"second","label":"L"})");
    auto f = foldersOf(root, "builtin");
    // Its own folder, as the scan finds it there; a folder of the same id elsewhere is not read.
    auto own = f.findActionIn("b", "own", "");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->dir, root + "\\b");
    EXPECT_EQ(own->source, "builtin");
    // The named folder is asked first; the scan alone would answer "second".
    EXPECT_EQ(f.findActionIn("a", "twin", "")->cmd, "first");
    // A folder that no longer holds it (or a name that is no folder of the root): the whole scan,
    // which finds the later folder of the same id, or nothing.
    for (const char* dirName : {"b", "gone", "..", "a\\..\\c", ""})
        EXPECT_EQ(f.findActionIn(dirName, "twin", "")->cmd, "second") << dirName;
    // The folder b was found under "own" a moment ago. After this rewrite no folder holds that id,
    // so an answer kept from the earlier lookup would show.
    writePlugin(root, "b", R"({"id":"moved","type":"action","cmd":"x","label":"L"})");
    EXPECT_EQ(f.findActionIn("b", "own", "").error().message(), "动作插件不存在：own");
    writePlugin(root, "p", R"({"id":"pv","type":"preview","cmd":"x","previewUi":"p.html"})");
    // The folder holds the id but is no action, and the scan that follows finds no action of that
    // id either.
    EXPECT_FALSE(f.findActionIn("p", "pv", ""));

    // An edit counts at the next lookup, whether it keeps the file's size (a new write time) or
    // its write time (a new size).
    const std::string manifest = root + "\\a\\plugin.json";
    // Writes the manifest and then sets its write time, in that order, because writing stamps the
    // file with the present time. The checks inside end just this lambda, not the test.
    auto writtenAt = [&](const std::string& text, FILETIME when) {
        writePlugin(root, "a", text);
        UniqueHandle h(CreateFileW(toWide(manifest).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(h);
        ASSERT_TRUE(SetFileTime(h.get(), nullptr, nullptr, &when));
    };
    writtenAt(R"({"id":"twin","type":"action","cmd":"first","label":"L"})", FILETIME{1000, 30000000});
    EXPECT_EQ(f.findActionIn("a", "twin", "")->cmd, "first");
    // "frist" has as many letters as "first", so the size stays and just the write time moves, by
    // 1000 ticks of 100 ns, a tenth of a millisecond.
    writtenAt(R"({"id":"twin","type":"action","cmd":"frist","label":"L"})", FILETIME{2000, 30000000});
    EXPECT_EQ(f.findActionIn("a", "twin", "")->cmd, "frist");
    // The same write time as before, but "longer" has six letters where "frist" has five, so the
    // file grows by one byte.
    writtenAt(R"({"id":"twin","type":"action","cmd":"longer","label":"L"})", FILETIME{2000, 30000000});
    EXPECT_EQ(f.findActionIn("a", "twin", "")->cmd, "longer");
}

}  // namespace
