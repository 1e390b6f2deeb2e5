// The package unpacker against crafted archives on disk (escaping names, device names, links,
// bombs that tell the truth about their sizes and ones that lie, too many entries) and the merge
// of a stage over a plug-in folder with backups and rollback after failures injected half-way.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "plugins/plugin_cleanup.h"
#include "plugins/plugin_package.h"
#include "tests/plugins/zip_builder.h"
#include "tests/support/host_script.h"
#include "tests/support/test_support.h"
#include "webshell/page_surface.h"

using namespace tarvok;
using namespace tarvok::test;

namespace {

// A failed ASSERT in a void helper leaves only the helper, not the test that called it. The test
// runs on with the file absent and is marked as failed.
void put(const std::string& path, std::string_view bytes) {
    ASSERT_TRUE(createDirs(parentDir(path)));
    ASSERT_TRUE(writeFileAtomic(path, bytes)) << path;
}
// An unreadable file gives a marker text instead of an error, so a comparison against it fails
// with a readable difference. A file that really holds "<missing>" would look the same.
std::string get(const std::string& path) {
    auto r = readFile(path);
    return r ? *r : std::string("<missing>");
}

// Every file and folder under `dir` with its bytes (folders as "<dir>").
std::map<std::string, std::string> snapshot(const std::string& dir, const std::string& rel = "") {
    // Keys are relative to the first `dir` and use backslashes whatever the archive used. `dir`
    // stays the same through the recursion while `rel` grows: "sub", then "sub\deep", then
    // "sub\deep\x.txt". Expected maps have to be spelled that way.
    std::map<std::string, std::string> out;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(toWide(joinPath(dir, rel.empty() ? "*" : rel + "\\*")).c_str(), &fd);
    // A folder that doesn't exist and an empty one both give an empty map, so an empty snapshot
    // alone doesn't prove that the folder is there.
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        const std::string name = toUtf8(fd.cFileName);
        // Windows lists these two in ordinary folders. Following "." would walk the same folder
        // again without end.
        if (name == "." || name == "..") continue;
        const std::string r = rel.empty() ? name : rel + "\\" + name;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out[r] = "<dir>";
            // merge() moves over only keys that are not there yet. Nothing is lost by that, since
            // each key from the recursion starts with this folder's own path.
            out.merge(snapshot(dir, r));
        } else {
            out[r] = get(joinPath(dir, r));
        }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return out;
}

// The archive lies in the scratch folder beside the stage, not in it, so a snapshot of the stage
// shows only what was unpacked.
std::string writeZip(const ScratchDir& s, const std::vector<ZipItem>& items, const std::string& name = "p.zip") {
    const std::string path = s.file(name);
    put(path, buildZip(items));
    return path;
}

// A piece source of `total` zero bytes.
std::function<std::string()> zeros(uint64_t total) {
    // The counter is shared because std::function and the ZipItem holding it get copied. Every
    // copy draws on the same remainder, so one source gives its bytes once and a second archive
    // needs a fresh call.
    auto left = std::make_shared<uint64_t>(total);
    return [left] {
        // Pieces are at most 4 MiB. A total of 200 MiB comes as 50 full pieces, and the calls
        // after them return an empty string. The min also keeps the unsigned remainder from
        // wrapping below zero.
        const uint64_t n = std::min<uint64_t>(*left, 4u << 20);
        *left -= n;
        return std::string(size_t(n), '\0');
    };
}

TEST(PluginUnpack, GoodPackageLandsInTheTarget) {
    ScratchDir s("unz");
    // The odd names each pin a rule: a leading slash is dropped, "./" and "/" create nothing, a
    // backslash separates folders just as a slash does, and "docs" appears although no entry names
    // it.
    const std::string zip = writeZip(s, {{"plugin.json", R"({"id":"demo"})"},
                                         {"bin/", ""},
                                         {"bin/tool.exe", std::string(70000, 'x') + "end", false},
                                         {"/rooted.txt", "from a rooted name"},
                                         {"./", ""},
                                         {"/", ""},
                                         {"docs\\readme.md", "backslash name"}});
    const std::string stage = s.file("stage");
    ASSERT_TRUE(createDirs(stage));
    ASSERT_TRUE(unzipPluginPackage(zip, stage));
    const std::map<std::string, std::string> want = {{"plugin.json", R"({"id":"demo"})"},
                                                     {"bin", "<dir>"},
                                                     {"bin\\tool.exe", std::string(70000, 'x') + "end"},
                                                     {"rooted.txt", "from a rooted name"},
                                                     {"docs", "<dir>"},
                                                     {"docs\\readme.md", "backslash name"}};
    // Comparing whole maps also catches extra files, such as something made for "./" or "/".
    EXPECT_EQ(snapshot(stage), want);
}

// A package the host's zip made with ZIP64 sizes, offsets and end record ("-fz") unpacks as any other.
TEST(PluginUnpack, AZip64PackageUnpacks) {
    ScratchDir s("unz64");
    put(s.file("src\\plugin.json"), R"({"id":"demo"})");
    put(s.file("src\\bin\\tool.exe"), std::string(70000, 'x') + "end");
    // The script runs inside src, so "../p.zip" lands in the scratch root and the entry names
    // start at plugin.json. The folder is passed as $1 in Unix form because the shell can't use
    // the Windows path as it stands.
    const std::string made = hostOutput("cd \"$1\" && zip -q -r -fz ../p.zip plugin.json bin",
                                        {webshell::browser::unixPath(s.file("src"))}, s.path());
    ASSERT_TRUE(made.ends_with("exit 0\n")) << made;
    // These four bytes are the signature of the ZIP64 end of central directory record. Without
    // this check a zip tool that wrote the ordinary format would let the test pass without
    // reaching the ZIP64 code.
    ASSERT_NE(get(s.file("p.zip")).find(std::string("PK\x06\x06", 4)), std::string::npos) << "no ZIP64 end record";
    const std::string stage = s.file("stage");
    ASSERT_TRUE(createDirs(stage));
    PluginStageSums sums;
    auto r = unzipPluginPackage(s.file("p.zip"), stage, &sums);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(snapshot(stage), (std::map<std::string, std::string>{{"plugin.json", R"({"id":"demo"})"},
                                                                   {"bin", "<dir>"},
                                                                   {"bin\\tool.exe", std::string(70000, 'x') + "end"}}));
    // 70000 'x' plus the three letters of "end" make 70003 bytes. The lookup uses the backslash
    // path of the stage, not the slash name in the archive.
    EXPECT_EQ(sums.find("bin\\tool.exe")->size, 70003u);
}

TEST(PluginUnpack, HostileEntriesAreRefusedBeforeAnythingOfThemIsWritten) {
    struct Case {
        std::string name;
        ZipItem item;
        std::string error;
    };
    ZipItem link{"link", "C:/Windows"};
    // Octal 0120000 is the Unix file type for a symbolic link and 0777 its permissions. For such
    // an entry the data is the link's target, here "C:/Windows".
    link.unixMode = 0120777;
    // Two messages are told apart: a path that climbs with ".." and a name Windows can't take as a
    // plain file. Both quote the name as the archive spells it, slashes included.
    // "a/../../evil.txt" goes down one and up two, so it counts as climbing although it starts
    // inside. \xC2\xB9 is the UTF-8 form of superscript one, which Windows accepts as the digit of
    // a COM port.
    const std::vector<Case> cases = {
        {"dot-dot part", {"../evil.txt", "x"}, "插件包含越界路径：../evil.txt"},
        {"climbing inside", {"a/../../evil.txt", "x"}, "插件包含越界路径：a/../../evil.txt"},
        {"backslashes climb", {"a\\..\\..\\evil.txt", "x"}, "插件包含越界路径：a\\..\\..\\evil.txt"},
        {"drive letter", {"C:/evil.txt", "x"}, "插件包含非法路径：C:/evil.txt"},
        {"colon (stream)", {"ok.txt:hidden", "x"}, "插件包含非法路径：ok.txt:hidden"},
        {"device name", {"con.txt", "x"}, "插件包含非法路径：con.txt"},
        {"device folder", {"sub/NUL/x.txt", "x"}, "插件包含非法路径：sub/NUL/x.txt"},
        {"clock device", {"CLOCK$", "x"}, "插件包含非法路径：CLOCK$"},
        {"port with a superscript digit", {"com\xC2\xB9.log", "x"}, "插件包含非法路径：com\xC2\xB9.log"},
        {"drive letter with backslashes", {"Z:\\evil.txt", "x"}, "插件包含非法路径：Z:\\evil.txt"},
        {"trailing dot", {"name.", "x"}, "插件包含非法路径：name."},
        {"trailing blank", {"dir /x", "x"}, "插件包含非法路径：dir /x"},
        {"link", link, "插件包含链接：link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new scratch folder for each case keeps files of one case from satisfying or spoiling
        // the checks of the next.
        ScratchDir s("unzbad");
        // The good entry comes first, so the test also shows that entries are judged in archive
        // order and that a refusal doesn't undo earlier ones.
        const std::string zip = writeZip(s, {{"first.txt", "kept"}, c.item});
        const std::string stage = s.file("stage");
        ASSERT_TRUE(createDirs(stage));
        auto r = unzipPluginPackage(zip, stage);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.error);
        // What came before stays, nothing of the refused entry is there, and nothing outside.
        EXPECT_EQ(snapshot(stage), (std::map<std::string, std::string>{{"first.txt", "kept"}}));
        // From the stage, "../evil.txt" and "a/../../evil.txt" both resolve to this place in the
        // scratch root.
        EXPECT_FALSE(pathExists(s.file("evil.txt")));
        EXPECT_EQ(snapshot(s.path()).count("evil.txt"), 0u);
    }
}

TEST(PluginUnpack, BombsStopAtTheLimitWhetherTheirSizesAreTrueOrFalse) {
    ScratchDir s("bomb");
    {
        SCOPED_TRACE("true sizes: 200 MiB and 100 MiB");
        ZipItem a{"a.bin"}, b{"b.bin"};
        // 200 MiB alone is accepted and 300 MiB together is not, so the running total is what
        // counts, not the size of one entry. If the limit is moved outside that span, these two
        // sizes have to move with it.
        a.stream = zeros(200u << 20);
        b.stream = zeros(100u << 20);
        const std::string zip = writeZip(s, {a, b}, "true.zip");
        const std::string stage = s.file("stage1");
        ASSERT_TRUE(createDirs(stage));
        auto r = unzipPluginPackage(zip, stage);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "插件包解压后体积过大，已中止");
        EXPECT_TRUE(pathExists(joinPath(stage, "a.bin")));
        // The second file must not even exist: its declared size is enough to refuse it before it
        // is opened for writing.
        EXPECT_FALSE(pathExists(joinPath(stage, "b.bin")));
    }
    {
        SCOPED_TRACE("a lie: 1 KiB declared, 64 MiB inside");
        ZipItem a{"small.bin"};
        a.stream = zeros(64u << 20);
        // The header promises 1024 bytes and the stream holds 65536 times as many. The declared
        // size passes the total limit easily, so unpacking itself has to notice the surplus.
        a.declaredSize = 1024;
        const std::string zip = writeZip(s, {a}, "lie.zip");
        const std::string stage = s.file("stage2");
        ASSERT_TRUE(createDirs(stage));
        auto r = unzipPluginPackage(zip, stage);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message().starts_with("解出 small.bin 失败：")) << r.error().message();
        // The entry fails while being written, so its partial file must be gone too.
        EXPECT_TRUE(snapshot(stage).empty());
    }
    {
        SCOPED_TRACE("a wrong CRC");
        ZipItem a{"x.txt", "some text"};
        // This replaces the checksum that belongs to the data. A CRC can be judged only after the
        // last byte, when the whole text has been produced, and still no x.txt may remain.
        a.crc = 12345;
        const std::string zip = writeZip(s, {a}, "crc.zip");
        const std::string stage = s.file("stage3");
        ASSERT_TRUE(createDirs(stage));
        auto r = unzipPluginPackage(zip, stage);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message().starts_with("解出 x.txt 失败：")) << r.error().message();
        EXPECT_FALSE(pathExists(joinPath(stage, "x.txt")));
    }
}

// The files are written on several threads: a bad entry among many is the one reported (not a
// later bad one), and the target holds exactly the entries before it.
TEST(PluginUnpack, ABadEntryAmongManyLeavesExactlyTheOnesBeforeIt) {
    ScratchDir s("unzmany");
    std::vector<ZipItem> items;
    // Names run from f100 to f139. Sizes and letters change with i, so contents swapped between
    // threads would show up in the final comparison.
    for (int i = 0; i < 40; ++i) items.push_back({"d/f" + std::to_string(100 + i) + ".txt", std::string(20000 + i, char('a' + i % 26))});
    // Entry 17 is d/f117.txt and entry 30 is d/f130.txt. Whichever thread meets its bad entry
    // first, the lower index has to win.
    items[17].crc = 1;
    items[30].crc = 2;
    const std::string zip = writeZip(s, items);
    const std::string stage = s.file("stage");
    ASSERT_TRUE(createDirs(stage));
    auto r = unzipPluginPackage(zip, stage);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "解出 d/f117.txt 失败：CRC 校验失败");
    std::map<std::string, std::string> want = {{"d", "<dir>"}};
    // Expected are f100 to f116, 17 files. Files after f117 that another thread had already
    // finished must be removed again.
    for (int i = 0; i < 17; ++i) want["d\\f" + std::to_string(100 + i) + ".txt"] = items[i].data;
    EXPECT_EQ(snapshot(stage), want);
}

// The unpacker's list of what it wrote is what a walk of the stage finds (a merge takes it in
// place of one): empty folders, folders only implied by their files, each name once as it was
// first spelled, each folder before its contents.
TEST(PluginUnpack, TheSumsListTheStageAsItIs) {
    ScratchDir s("unpack-list");
    const std::string stage = s.file("stage");
    PluginStageSums sums;
    // The stage isn't created beforehand, so the unpacker has to make it. "Same.txt" and
    // "same.txt" are one file on Windows, hence one listed entry under the first spelling. The six
    // archive entries become four files and the folders sub, sub\deep and empty, seven listed
    // paths.
    ASSERT_TRUE(unzipPluginPackage(writeZip(s, {{"plugin.json", "{}"}, {"sub/deep/x.txt", "x"}, {"empty/", ""},
                                                {"Same.txt", "one"}, {"same.txt", "two"}, {"sub/y.txt", "y"}}),
                                   stage, &sums));
    ASSERT_TRUE(sums.listed);
    std::map<std::string, std::string> listed;
    for (size_t i = 0; i < sums.entries.size(); ++i) {
        const auto& e = sums.entries[i];
        // The contents are read from disk, so the later comparison with the snapshot checks paths
        // and kinds, not the sizes or checksums in the sums.
        listed[e.rel] = e.isDir ? "<dir>" : get(joinPath(stage, e.rel));
        const size_t slash = e.rel.rfind('\\');
        if (slash != std::string::npos) {
            const std::string folder = e.rel.substr(0, slash);
            // Only entries strictly before this one are searched, and the spelling must match
            // exactly. A reader of the list can then create folders in order without looking
            // ahead.
            EXPECT_TRUE(std::any_of(sums.entries.begin(), sums.entries.begin() + i, [&](const auto& f) { return f.rel == folder; }))
                << e.rel << " comes before its folder";
        }
    }
    // The map folds equal paths into one, so a smaller count than the list means a duplicate.
    EXPECT_EQ(listed.size(), sums.entries.size()) << "a path listed twice";
    EXPECT_EQ(listed, snapshot(stage));
    EXPECT_EQ(sums.files.size(), 4u);
    // The lookup finds the entry by the second spelling. Both texts are three bytes long, so the
    // size doesn't tell which of them is in the file.
    EXPECT_EQ(sums.find("same.txt")->size, 3u);
}

TEST(PluginUnpack, TooManyEntriesAndNotAZip) {
    ScratchDir s("many");
    std::vector<ZipItem> items;
    // "<=" makes one entry more than the limit: with 20000, the folders "0/" to "20000/", 20001 in
    // all. Being empty folders, they can't trip the size limit instead.
    for (size_t i = 0; i <= kPluginUnpackMaxEntries; ++i) items.push_back({std::to_string(i) + "/", "", false});
    const std::string zip = writeZip(s, items);
    const std::string stage = s.file("stage");
    ASSERT_TRUE(createDirs(stage));
    auto r = unzipPluginPackage(zip, stage);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "插件包条目过多（超过 20000 个），已中止");
    // Not even the first folders may be there, so the count has to be checked before unpacking
    // starts.
    EXPECT_TRUE(snapshot(stage).empty());

    put(s.file("text.zip"), "this is no archive at all, only some words");
    r = unzipPluginPackage(s.file("text.zip"), stage);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("插件包不是有效的 zip：")) << r.error().message();
}

TEST(PluginPackage, ManifestReading) {
    ScratchDir s("pkgm");
    // The text starts with a UTF-8 byte order mark, which the reader must skip, and holds a key it
    // doesn't know. The blanks around the id survive reading, yet an id of blanks only counts as
    // missing further down.
    put(s.file("ok.json"), "\xEF\xBB\xBF{\"id\":\" Demo \",\"version\":\"1.2\",\"name\":\"演示\",\"type\":\"action\",\"x\":1}");
    auto m = readPluginPkgManifest(s.file("ok.json"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, " Demo ");
    EXPECT_EQ(m->version, "1.2");
    put(s.file("noid.json"), R"({"id":"  "})");
    EXPECT_EQ(readPluginPkgManifest(s.file("noid.json")).error().message(), "plugin.json 缺少 id");
    put(s.file("bad.json"), "{nope");
    EXPECT_TRUE(readPluginPkgManifest(s.file("bad.json")).error().message().starts_with("plugin.json 解析失败："));
    EXPECT_FALSE(readPluginPkgManifest(s.file("missing.json")));
}

// ---- merging ------------------------------------------------------------------------------

struct MergeBench {
    // Members are initialised in the order they are declared, and the paths below call s.file(),
    // so the scratch folder has to stay first.
    ScratchDir s{"merge"};
    std::string stage = s.file("stage"), root = s.file("root"), dir = s.file("root\\demo");
    // The real operations do the work; the constructor only wraps them in counters. A test that
    // wraps `place` again sits outside the counter, so a failure it injects isn't counted as
    // placed.
    PluginMergeOps ops = defaultPluginMergeOps();
    // Files put in place; files moved aside or back; backups made as a second name (from several threads).
    std::atomic<int> placed = 0, renames = 0, links = 0;

    MergeBench() {
        // Retries after a refused operation run at once instead of waiting, which keeps the tests
        // with injected failures fast.
        ops.retryPause = [] {};
        // The work folder lies beside root, so snapshots of the plug-in or its root don't include
        // what a merge puts there.
        ops.workDir = s.file("work");
        createDirs(ops.workDir);
        // The original is copied out first and captured by value. Calling ops.place from inside
        // the new function would call itself without end.
        auto place = ops.place;
        ops.place = [this, place](const std::string& a, const std::string& b, bool rights, bool overOld) {
            ++placed;
            return place(a, b, rights, overOld);
        };
        auto link = ops.link;
        ops.link = [this, link](const std::string& a, const std::string& b) {
            ++links;
            return link(a, b);
        };
        auto rename = ops.rename;
        ops.rename = [this, rename](const std::string& a, const std::string& b) {
            ++renames;
            return rename(a, b);
        };
    }
    // Only folders directly in the plug-in folder count. Keys with a backslash are the contents of
    // a backup, not further backups.
    std::vector<std::string> backups() const {
        std::vector<std::string> out;
        for (const auto& [rel, v] : snapshot(dir))
            if (rel.starts_with(".tarvok-bak-") && v == "<dir>" && rel.find('\\') == std::string::npos) out.push_back(rel);
        return out;
    }
};

TEST(PluginMerge, PublicFilesGoToTheRootAndIdenticalFilesAreLeftAlone) {
    MergeBench m;
    // A merge may move files out of the stage instead of copying them, so the stage has to be
    // filled again before the second merge.
    auto unpacked = [&] {
        put(joinPath(m.stage, "plugin.json"), R"({"id":"demo","version":"2"})");
        put(joinPath(m.stage, "public\\lib.js"), "shared()");
        // This name and "Public2" below begin like "public" but are not that folder. They would
        // end up in the wrong place if the merge compared only the start of the path.
        put(joinPath(m.stage, "publicity.txt"), "own");
        put(joinPath(m.stage, "Public2\\x.txt"), "own too");
    };
    unpacked();
    put(joinPath(m.dir, "plugin.json"), R"({"id":"demo","version":"1"})");
    put(joinPath(m.dir, "keep.txt"), "not in the package");
    put(joinPath(m.dir, ".tarvok-bak-old\\stale.txt"), "left over");
    ASSERT_TRUE(mergePluginTree(m.stage, m.dir, m.ops));
    EXPECT_EQ(get(joinPath(m.root, "public\\lib.js")), "shared()");
    EXPECT_EQ(get(joinPath(m.dir, "publicity.txt")), "own");
    EXPECT_EQ(get(joinPath(m.dir, "Public2\\x.txt")), "own too");
    EXPECT_EQ(get(joinPath(m.dir, "plugin.json")), R"({"id":"demo","version":"2"})");
    EXPECT_EQ(get(joinPath(m.dir, "keep.txt")), "not in the package");
    EXPECT_FALSE(pathExists(joinPath(m.dir, "public")));
    EXPECT_TRUE(m.backups().empty()) << "the old and the new backup folders are gone";
    // The four are plugin.json, public\lib.js, publicity.txt and Public2\x.txt.
    EXPECT_EQ(m.placed, 4);

    // The same package again: nothing is written or backed up.
    unpacked();
    // The snapshot is taken from the root and not from the plug-in folder, so public\lib.js is
    // covered as well.
    const auto before = snapshot(m.root);
    m.placed = m.renames = 0;
    ASSERT_TRUE(mergePluginTree(m.stage, m.dir, m.ops));
    EXPECT_EQ(m.placed, 0);
    EXPECT_EQ(m.renames, 0);
    EXPECT_EQ(snapshot(m.root), before);
}

TEST(PluginMerge, LargeUnchangedFilesAreStillReplaced) {
    MergeBench m;
    // 9 MiB is above the size up to which a merge without checksums compares old and new bytes. It
    // then replaces the file although nothing differs.
    const std::string big(9u << 20, 'b');
    put(joinPath(m.stage, "big.bin"), big);
    put(joinPath(m.dir, "big.bin"), big);
    ASSERT_TRUE(mergePluginTree(m.stage, m.dir, m.ops));
    EXPECT_EQ(m.placed, 1);
    // A backup is either a second name for the old file or a move aside. The sum accepts both but
    // insists on exactly one.
    EXPECT_EQ(m.links + m.renames, 1) << "the old one was backed up first";
    EXPECT_EQ(get(joinPath(m.dir, "big.bin")), big);
}

TEST(PluginMerge, AFailureHalfWayPutsTheFolderBackByteForByte) {
    MergeBench m;
    for (int i = 1; i <= 5; ++i) put(joinPath(m.stage, "f" + std::to_string(i) + ".txt"), "new " + std::to_string(i));
    // Of the five new files f1, f2 and f4 replace old ones, while f3 and f5 are new. Putting the
    // folder back therefore means both restoring old bytes and removing files that weren't there.
    put(joinPath(m.dir, "f1.txt"), "old 1");
    put(joinPath(m.dir, "f2.txt"), "old 2");
    put(joinPath(m.dir, "f4.txt"), "old 4");
    const auto before = snapshot(m.dir), stageBefore = snapshot(m.stage);
    auto place = m.ops.place;
    // The return type is spelled out because fail() and place() return different types, from which
    // a lambda can't deduce one.
    m.ops.place = [place](const std::string& a, const std::string& b, bool rights, bool overOld) -> Result<bool> {
        if (baseName(b) == "f3.txt") return fail("磁盘已满（注入）");
        return place(a, b, rights, overOld);
    };
    auto r = mergePluginTree(m.stage, m.dir, m.ops);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "写入插件文件失败：磁盘已满（注入）");
    EXPECT_EQ(snapshot(m.dir), before);
    EXPECT_EQ(snapshot(m.stage), stageBefore) << "the files moved out of the stage are back there";
}

TEST(PluginMerge, AFailureAmongManyFilesPutsEverythingBack) {
    MergeBench m;
    for (int i = 0; i < 60; ++i) {
        const std::string name = "sub" + std::to_string(i % 3) + "\\f" + std::to_string(i) + ".txt";
        put(joinPath(m.stage, name), "new " + std::to_string(i));
        // The 30 odd numbers have an old file and the 30 even ones don't, mixed in all three
        // folders. f31, where the failure comes, is one that replaces an old file.
        if (i % 2) put(joinPath(m.dir, name), "old " + std::to_string(i));
    }
    const auto before = snapshot(m.dir), stageBefore = snapshot(m.stage);
    auto place = m.ops.place;
    m.ops.place = [place](const std::string& a, const std::string& b, bool rights, bool overOld) -> Result<bool> {
        if (baseName(b) == "f31.txt") return fail("磁盘已满（注入）");
        return place(a, b, rights, overOld);
    };
    auto r = mergePluginTree(m.stage, m.dir, m.ops);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "写入插件文件失败：磁盘已满（注入）");
    EXPECT_EQ(snapshot(m.dir), before) << "the old files are back and the backup folder is gone";
    EXPECT_EQ(snapshot(m.stage), stageBefore);
    // Work runs on several threads, so how many backups exist when f31 fails varies from run to
    // run. Only a lower bound can be checked.
    EXPECT_GT(m.links, 0) << "replaced files were backed up as second names";
}

// An old file that can't be replaced in one rename (as a program that runs it can make it on
// Windows) is moved aside instead, and its second name taken away again.
TEST(PluginMerge, AnOldFileThatCantBeReplacedInOneRenameIsMovedAside) {
    MergeBench m;
    put(joinPath(m.stage, "a.txt"), "new a");
    put(joinPath(m.stage, "b.txt"), "new b");
    put(joinPath(m.dir, "a.txt"), "old a");
    put(joinPath(m.dir, "b.txt"), "old b");
    // `place` may be called from several threads at once, so the counter has to be atomic.
    std::atomic<int> refused = 0;
    auto place = m.ops.place;
    m.ops.place = [&, place](const std::string& a, const std::string& b, bool rights, bool overOld) -> Result<bool> {
        // Only replacing over an existing file is refused. Once the old file has been moved aside
        // the merge calls again without overOld, and that call goes through.
        if (overOld && baseName(b) == "a.txt") {
            ++refused;
            return fail("拒绝访问（注入）");
        }
        return place(a, b, rights, overOld);
    };
    ASSERT_TRUE(mergePluginTree(m.stage, m.dir, m.ops));
    // One refusal is enough to switch to moving aside; the same replacement isn't tried again.
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(get(joinPath(m.dir, "a.txt")), "new a");
    EXPECT_EQ(get(joinPath(m.dir, "b.txt")), "new b");
    EXPECT_TRUE(m.backups().empty());

    // The same on a merge that then fails: both old files are back byte for byte.
    put(joinPath(m.stage, "a.txt"), "newer a");
    put(joinPath(m.stage, "c.txt"), "new c");
    const auto before = snapshot(m.dir);
    // The captured `place` is still the bench's counting one, so this takes the place of the first
    // injection instead of stacking on it. c.txt has no old file and makes the merge fail, while
    // a.txt goes the way of being moved aside.
    m.ops.place = [&, place](const std::string& a, const std::string& b, bool rights, bool overOld) -> Result<bool> {
        if (overOld && baseName(b) == "a.txt") return fail("拒绝访问（注入）");
        if (baseName(b) == "c.txt") return fail("磁盘已满（注入）");
        return place(a, b, rights, overOld);
    };
    ASSERT_FALSE(mergePluginTree(m.stage, m.dir, m.ops));
    EXPECT_EQ(snapshot(m.dir), before);
}

// With a taker for its backups, a merge that succeeded moves its backup folder into the plug-in
// root under a clean-up name and hands it over whole, with the clean-up folders left there before;
// the clean-up owner removes them, and what it was stopped before is found by the next sweep.
TEST(PluginMerge, ASucceededMergeHandsItsBackupsOverForRemoval) {
    MergeBench m;
    std::vector<std::string> handed;
    m.ops.discard = [&](const std::string& folder) { handed.push_back(folder); };
    put(joinPath(m.stage, "a.txt"), "new a");
    put(joinPath(m.stage, "sub\\b.txt"), "new b");
    put(joinPath(m.dir, "a.txt"), "old a");
    put(joinPath(m.dir, "sub\\b.txt"), "old b");
    const std::string stale = joinPath(m.root, std::string(kPluginCleanupPrefix) + "stale");
    put(joinPath(stale, "x.txt"), "left by an earlier run");
    ASSERT_TRUE(mergePluginTree(m.stage, m.dir, m.ops));
    EXPECT_EQ(get(joinPath(m.dir, "a.txt")), "new a");
    EXPECT_EQ(get(joinPath(m.dir, "sub\\b.txt")), "new b");
    EXPECT_TRUE(m.backups().empty());
    ASSERT_EQ(handed.size(), 2u);
    // The order in which the two folders are handed over isn't fixed, so the new one is found by
    // ruling out the stale one.
    const std::string& moved = handed[0] == stale ? handed[1] : handed[0];
    EXPECT_EQ(parentDir(moved), m.root);
    EXPECT_TRUE(baseName(moved).starts_with(kPluginCleanupPrefix)) << moved;
    // Inside the folder the old files keep their paths relative to the plug-in folder, so a.txt
    // and sub\b.txt are both where a restore would look for them.
    EXPECT_EQ(snapshot(moved), (std::map<std::string, std::string>{{"a.txt", "old a"}, {"sub", "<dir>"}, {"sub\\b.txt", "old b"}}));
    EXPECT_NE(std::find(handed.begin(), handed.end(), stale), handed.end());

    {
        // The inner scope ends the first clean-up owner before the next one begins, as between two
        // runs of the program.
        PluginCleanup cleanup;
        for (const auto& f : handed) cleanup.remove(f);
        // Removal happens in the background, so the checks below would race with it without this
        // wait.
        cleanup.waitIdle();
        EXPECT_FALSE(pathExists(moved));
        EXPECT_FALSE(pathExists(stale));
        put(joinPath(stale, "x.txt"), "again");
        cleanup.stop();
        cleanup.remove(stale);  // after the stop: stays for the next start
        EXPECT_TRUE(pathExists(stale));
    }
    PluginCleanup next;
    next.sweep(m.root);
    next.waitIdle();
    EXPECT_FALSE(pathExists(stale));
    // The sweep takes only folders with the clean-up prefix; the plug-in folder in the same root
    // stays.
    EXPECT_TRUE(pathExists(joinPath(m.dir, "a.txt")));
}

TEST(PluginMerge, AFailedRestoreKeepsTheBackupAndSaysWhere) {
    MergeBench m;
    put(joinPath(m.stage, "a.txt"), "new a");
    put(joinPath(m.stage, "b.txt"), "new b");
    put(joinPath(m.dir, "a.txt"), "old a");
    auto place = m.ops.place;
    auto rename = m.ops.rename;
    // b fails to be put in place; bringing a back fails both ways.
    m.ops.place = [place](const std::string& from, const std::string& to, bool rights, bool overOld) -> Result<bool> {
        if (baseName(to) == "b.txt") return fail("b 写不进去");
        return place(from, to, rights, overOld);
    };
    // All copies fail here, since this merge should need none except to restore a backup. An
    // unexpected one would name its file in the error.
    m.ops.copy = [](const std::string& from, const std::string&) -> Status {
        if (from.find(".tarvok-bak-") != std::string::npos) return fail("还原也失败");
        return fail("不该复制：" + from);
    };
    // Only moves out of a backup folder are refused. Moving an old file into the backup still
    // works, so the merge can get as far as having something to restore.
    m.ops.rename = [rename](const std::string& from, const std::string& to) -> Status {
        if (from.find(".tarvok-bak-") != std::string::npos) return fail("改名失败");
        return rename(from, to);
    };
    auto r = mergePluginTree(m.stage, m.dir, m.ops);
    ASSERT_FALSE(r);
    const auto kept = m.backups();
    ASSERT_EQ(kept.size(), 1u);
    const std::string backup = joinPath(m.dir, kept[0]);
    // The message has to carry the full path of the backup, since the old a.txt can now be found
    // only there.
    EXPECT_NE(r.error().message().find(backup), std::string::npos) << r.error().message();
    EXPECT_EQ(get(joinPath(backup, "a.txt")), "old a");
}

// With the unpacker's checksums a merge keeps a record of what it wrote and skips, without a
// copy, the files that are unchanged since; a file changed on either side is still replaced, and a
// failed merge leaves the folder, its record included, byte for byte as it was.
TEST(PluginMerge, TheRecordSkipsUnchangedFilesAndNothingElse) {
    MergeBench m;
    // Each package gets a stage of its own, because a merge moves files out of it. EXPECT is used
    // since a fatal assertion returns without a value, which a lambda returning a pair can't do.
    auto unpack = [&](const std::vector<ZipItem>& items, const std::string& name) {
        const std::string stage = m.s.file("stage-" + name);
        PluginStageSums sums;
        EXPECT_TRUE(unzipPluginPackage(writeZip(m.s, items, name + ".zip"), stage, &sums));
        return std::pair{stage, sums};
    };
    const std::vector<ZipItem> v1 = {{"plugin.json", R"({"id":"demo"})"}, {"a.txt", "aaaa"}, {"sub/b.txt", "bbbb"},
                                     {"public/p.js", "pppp"}};
    auto [stage1, sums1] = unpack(v1, "v1");
    ASSERT_TRUE(mergePluginTree(stage1, m.dir, m.ops, &sums1));
    // The four package files are counted and the record isn't, although it exists afterwards: it
    // is not written through ops.place.
    EXPECT_EQ(m.placed, 4);
    ASSERT_TRUE(pathExists(joinPath(m.dir, kPluginMergeRecordName)));

    // The same package again: nothing written, the record as it was.
    auto before = snapshot(m.root);
    m.placed = m.renames = 0;
    auto [again1, sumsAgain1] = unpack(v1, "v1-again");
    ASSERT_TRUE(mergePluginTree(again1, m.dir, m.ops, &sumsAgain1));
    EXPECT_EQ(m.placed, 0);
    EXPECT_EQ(m.renames, 0);
    EXPECT_EQ(snapshot(m.root), before);

    // Changed since on disk (same size) and changed in the update (same size): both replaced.
    put(joinPath(m.dir, "a.txt"), "AAAA");
    auto v2 = v1;
    v2[2].data = "BBBB";
    auto [stage2, sums2] = unpack(v2, "v2");
    m.placed = 0;
    ASSERT_TRUE(mergePluginTree(stage2, m.dir, m.ops, &sums2));
    EXPECT_EQ(get(joinPath(m.dir, "a.txt")), "aaaa");
    EXPECT_EQ(get(joinPath(m.dir, "sub\\b.txt")), "BBBB");
    EXPECT_EQ(get(joinPath(m.root, "public\\p.js")), "pppp");
    EXPECT_EQ(m.placed, 2);

    // A failure half-way: the folder and its record as before, and the next merge still right.
    auto v3 = v2;
    v3[1].data = "a3a3";
    v3[2].data = "b3b3";
    auto [stage3, sums3] = unpack(v3, "v3");
    before = snapshot(m.root);
    // Only this copy gets the failing `place`, so m.ops can be used again below. Its wrapped
    // functions still count in the same bench.
    PluginMergeOps failing = m.ops;
    failing.place = [place = m.ops.place](const std::string& a, const std::string& b, bool rights, bool overOld) -> Result<bool> {
        if (baseName(b) == "b.txt") return fail("磁盘已满（注入）");
        return place(a, b, rights, overOld);
    };
    ASSERT_FALSE(mergePluginTree(stage3, m.dir, failing, &sums3));
    EXPECT_EQ(snapshot(m.root), before);
    // The same stage and sums are used again. That works only because the failed merge moved the
    // files it had taken back into the stage.
    ASSERT_TRUE(mergePluginTree(stage3, m.dir, m.ops, &sums3));
    EXPECT_EQ(get(joinPath(m.dir, "a.txt")), "a3a3");
    EXPECT_EQ(get(joinPath(m.dir, "sub\\b.txt")), "b3b3");

    // A damaged record is no record: the bytes are compared, and nothing identical is written.
    put(joinPath(m.dir, kPluginMergeRecordName), "tarvok-files 1\nnot a line\n");
    m.placed = 0;
    auto [again3, sumsAgain3] = unpack(v3, "v3-again");
    ASSERT_TRUE(mergePluginTree(again3, m.dir, m.ops, &sumsAgain3));
    EXPECT_EQ(m.placed, 0);
}

TEST(PluginMerge, Helpers) {
    // Drive letters are compared without regard to case. For network paths server and share
    // together form the volume, so two shares on one server are different volumes.
    EXPECT_TRUE(sameVolume("C:\\a\\b", "c:\\x"));
    EXPECT_FALSE(sameVolume("C:\\a", "D:\\a"));
    EXPECT_TRUE(sameVolume("\\\\Server\\Share\\a", "\\\\server\\share\\b"));
    EXPECT_FALSE(sameVolume("\\\\server\\one\\a", "\\\\server\\two\\a"));
    ScratchDir s("same");
    put(s.file("a"), "same");
    put(s.file("b"), "same");
    put(s.file("c"), "diff");
    EXPECT_TRUE(sameFileContent(s.file("a"), s.file("b")));
    EXPECT_FALSE(sameFileContent(s.file("a"), s.file("c")));
    EXPECT_FALSE(sameFileContent(s.file("a"), s.file("missing")));
    // A folder can't be read as a file, so even comparing it with itself gives false. The same
    // holds for a missing file: what can't be read counts as different, which makes a merge
    // replace it.
    EXPECT_FALSE(sameFileContent(s.path(), s.path()));
}

}  // namespace
