// What the service boundary refuses before anything reaches the file system: a
// blank path in a method that changes something (blank names the home folder
// only for browsing), a path longer than the system takes (it would come out
// wrapped around and name a shorter one), and names the system cannot hold.
// Every table checks the disk afterwards.
#include <gtest/gtest.h>

#include <set>

#include "base/paths.h"
#include "fs/deleteop.h"
#include "fs/names.h"
#include "fs/paths.h"
#include "fs/tree_walk_windows.h"
#include "tests/fs/browse_fixture.h"
#include "tests/support/program_wiring.h"
#include "tests/fs/fileops_fixture.h"
#include "tests/fs/op_events.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

std::string uniqueName(const std::string& stem) {
    return stem + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
}

bool mentions(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The start of a long path for test output.
std::string shortly(const json& args) {
    std::string s = args.dump();
    return s.size() > 120 ? s.substr(0, 120) + "…" : s;
}

struct Call {
    const char* method;
    json args;
};

// Starts a job through the page's method table and returns its "fileOpDone" (null when none came).
json runPageJob(const ProgramOwners& owners, test::EventLog& log, const Call& call) {
    std::set<int64_t> before;
    for (const auto& d : log.of("fileOpDone")) before.insert(d.value("opId", int64_t(0)));
    auto started = test::callPage(owners, call.method, call.args);
    EXPECT_TRUE(started.has_value()) << call.method << " " << call.args.dump() << ": " << started.error().message();
    auto done = log.waitFor(
        "fileOpDone", [&](const json& d) { return !before.count(d.value("opId", int64_t(0))); }, 60s);
    return done ? *done : json();
}

// A call that must fail; its message (or a note that it did not fail).
std::string refusalOf(const ProgramOwners& owners, const Call& call) {
    auto r = test::callPage(owners, call.method, call.args);
    if (r) return "<succeeded: " + r->dump().substr(0, 200) + ">";
    return r.error().message();
}

}  // namespace

TEST(Boundary, BlankPathIsRefusedByEveryChangingMethod) {
    const ProgramOwners owners = test::makeTestProgramOwners();
    auto home = homeFolder();
    ASSERT_TRUE(home.has_value());
    test::ScratchDir dir("blank");
    const std::string src = dir.file("src.txt"), dst = dir.file("dst"), victim = dir.file("victim.txt");
    test::makeFile(src, "S");
    test::makeDir(dst);
    test::makeFile(victim, "V");
    const std::string marker = joinPath(*home, uniqueName("boundary-marker") + ".txt");
    test::makeFile(marker, "M");
    const auto homeNames = test::namesIn(*home);
    const auto profileNames = test::namesIn(parentDir(*home));
    ASSERT_FALSE(homeNames.empty());
    test::EventLog log;
    test::ProgramEventsInto programEvents(owners, log);  // the jobs are the program's own, started through its page methods

    for (const char* blank : {"", "   "}) {
        SCOPED_TRACE(std::string("blank \"") + blank + "\"");
        const Call calls[] = {
            {"RenameItem", {blank, "renamed-home"}},
            {"DeleteItem", {blank}},
            {"CreateFolder", {blank, "新建文件夹"}},
            {"CreateFile", {blank, "新建文本文档.txt"}},
            {"MoveItem", {blank, dst}},
            {"MoveItem", {src, blank}},
            {"CopyItem", {blank, dst}},
            {"CopyItem", {src, blank}},
            {"BatchRenameItems", {json::array({{{"path", blank}, {"newName", "renamed-home"}}})}},
            {"CreateShortcut", {blank}},
            {"SetDirIcon", {blank, "data:image/png;base64,AAAA"}},
            {"WriteTextFile", {blank, "x", "utf8"}},
        };
        for (const auto& c : calls) {
            SCOPED_TRACE(std::string(c.method) + " " + c.args.dump());
            std::string refusal = refusalOf(owners, c);
            EXPECT_TRUE(mentions(refusal, "路径为空")) << refusal;
        }
        const Call jobs[] = {
            {"DeleteItems", {json::array({blank})}},
            {"PurgeItems", {json::array({blank})}},
            {"MoveItems", {json::array({blank}), dst}},
            {"CopyItems", {json::array({blank}), dst}},
            {"MoveItems", {json::array({src}), blank}},
            {"CopyItems", {json::array({src}), blank}},
        };
        for (const auto& c : jobs) {
            SCOPED_TRACE(std::string(c.method) + " " + c.args.dump());
            json done = runPageJob(owners, log, c);
            ASSERT_FALSE(done.is_null());
            EXPECT_EQ(done["failed"], 1);
            EXPECT_EQ(done["done"], 0);
            EXPECT_EQ(done["message"], "路径为空");
        }
    }
    // A refused path is one failed item: the others of the same job go on.
    json mixed = runPageJob(owners, log, {"PurgeItems", json::array({json::array({"", victim})})});
    EXPECT_EQ(mixed["done"], 1);
    EXPECT_EQ(mixed["failed"], 1);
    EXPECT_EQ(mixed["message"], "路径为空");
    EXPECT_FALSE(test::exists(victim));

    EXPECT_EQ(test::namesIn(*home), homeNames);
    EXPECT_EQ(test::namesIn(parentDir(*home)), profileNames);
    EXPECT_EQ(test::readText(marker), "M");
    EXPECT_EQ(test::namesIn(dir.path()), (std::vector<std::string>{"dst", "src.txt"}));
    EXPECT_TRUE(test::namesIn(dst).empty());
    EXPECT_EQ(test::readText(src), "S");
    test::removeItem(marker);

    // Browsing keeps the home view.
    auto props = test::callPage(owners, "GetProperties", json::array({""}));
    ASSERT_TRUE(props.has_value());
    EXPECT_EQ((*props)["path"], *home);
}

TEST(Boundary, PathLimitCountsTheLongFormTheSystemReceives) {
    // "\\?\" (4 units) before a drive path, "\\?\UNC\" in place of "\\" (6 more) for a share.
    const std::string drive = "C:\\" + std::string(kMaxSystemPathUnits - 4 - 3, 'd');
    const std::string unc = "\\\\srv\\share\\" + std::string(kMaxSystemPathUnits - 6 - 12, 'u');
    std::string chinese = "C:\\";
    for (size_t i = 0; i < kMaxSystemPathUnits - 4 - 3; ++i) chinese += "文";  // one unit, three bytes
    struct Case {
        std::string path;
        bool ok;
    };
    const Case cases[] = {
        {drive, true},
        {drive + "d", false},
        {unc, true},
        {unc + "u", false},
        {chinese, true},  // its bytes are far over the limit, its UTF-16 units are not
        {chinese + "文", false},
        {"webdav://0a1b/" + std::string(kMaxSystemPathUnits, 'w'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 20) + "… (" + std::to_string(c.path.size()) + " bytes)");
        auto r = resolvePath(c.path);
        ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message());
        if (!c.ok) {
            EXPECT_TRUE(r.error().message().starts_with("路径过长")) << r.error().message();
        }
    }
}

TEST(Boundary, OverLongPathIsRefusedBeforeAnySystemCall) {
    const ProgramOwners owners = test::makeTestProgramOwners();
    test::ScratchDir dir("long");
    const std::string b = dir.file("b.txt"), sub = dir.file("sub"), dst = dir.file("dst"), src = dir.file("src.txt");
    test::makeFile(b, "B");
    test::makeDir(sub);
    test::makeDir(dst);
    test::makeFile(src, "S");
    // Cut at 32,768 units, as a 16-bit byte length cuts them, these name b.txt and sub.
    const std::string tail = "\\" + std::string(32767, 'a');
    const std::string longFile = b + tail, longDir = sub + tail;
    // Nearly 1 MiB: the largest text the bridge lets through to the service (larger ones it refuses
    // itself), far past the system's limit.
    const std::string huge = dir.path() + "\\" + std::string((size_t(1) << 20) - 4096, 'a');
    test::EventLog log;
    test::ProgramEventsInto programEvents(owners, log);  // the jobs are the program's own, started through its page methods

    const Call calls[] = {
        {"RenameItem", {longFile, "c.txt"}},
        {"DeleteItem", {longFile}},
        {"DeleteItem", {huge}},
        {"CreateFolder", {longDir, "x"}},
        {"CreateFile", {longDir, "x.txt"}},
        {"MoveItem", {longFile, dst}},
        {"MoveItem", {src, longDir}},
        {"CopyItem", {longFile, dst}},
        {"CopyItem", {src, longDir}},
        {"BatchRenameItems", {json::array({{{"path", longFile}, {"newName", "c.txt"}}})}},
        {"ListDir", {longDir}},
        {"ListDir", {huge}},
        {"GetProperties", {longFile}},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(std::string(c.method) + " " + shortly(c.args));
        std::string refusal = refusalOf(owners, c);
        EXPECT_TRUE(mentions(refusal, "路径过长")) << refusal.substr(0, 300);
        EXPECT_LT(refusal.size(), 1000u);  // the message shows the start of the path, not all of it
    }
    for (const auto& p : {longFile, longDir, huge}) {
        EXPECT_EQ(test::callPage(owners, "PathKind", json::array({p})).value_or(json()), "");
        EXPECT_EQ(test::callPage(owners, "PathExists", json::array({p})).value_or(json()), false);
    }
    const Call jobs[] = {
        {"PurgeItems", {json::array({longFile})}},
        {"PurgeItems", {json::array({longDir})}},
        {"DeleteItems", {json::array({longFile})}},
        {"DeleteItems", {json::array({huge})}},
        {"PurgeItems", {json::array({huge})}},
        {"CopyItems", {json::array({longFile}), dst}},
        {"CopyItems", {json::array({src}), longDir}},
        {"MoveItems", {json::array({longFile}), dst}},
        {"MoveItems", {json::array({src}), longDir}},
    };
    for (const auto& c : jobs) {
        SCOPED_TRACE(std::string(c.method) + " " + shortly(c.args));
        json done = runPageJob(owners, log, c);
        ASSERT_FALSE(done.is_null());
        EXPECT_EQ(done["failed"], 1);
        EXPECT_EQ(done["done"], 0);
        EXPECT_TRUE(mentions(done.value("message", ""), "路径过长")) << done.value("message", "").substr(0, 300);
    }
    EXPECT_EQ(test::readText(b), "B");
    EXPECT_EQ(test::readText(src), "S");
    EXPECT_EQ(test::namesIn(dir.path()), (std::vector<std::string>{"b.txt", "dst", "src.txt", "sub"}));
    EXPECT_TRUE(test::namesIn(sub).empty());
    EXPECT_TRUE(test::namesIn(dst).empty());
}

TEST(Boundary, LongFormOfAnOverLongPathNamesNothing) {
    // Below the boundary: a caller that hands an over-long path on gets a form every file call
    // refuses, also with a name or a search pattern appended.
    test::ScratchDir dir("floor");
    const std::string b = dir.file("b.txt"), sub = dir.file("sub");
    test::makeFile(b, "B");
    test::makeDir(sub);
    test::makeFile(sub + "\\keep.txt", "K");
    const std::string tail = "\\" + std::string(32767, 'a');
    const std::string longFile = b + tail, longDir = sub + tail;

    EXPECT_FALSE(DeleteFileW(longPathW(longFile).c_str()));
    EXPECT_FALSE(MoveFileExW(longPathW(longFile).c_str(), longPathW(dir.file("c.txt")).c_str(), 0));
    EXPECT_FALSE(CreateDirectoryW(longPathW(longDir + "\\x").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryW((longPathW(longDir) + L"\\x").c_str(), nullptr));
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW((longPathW(longDir) + L"\\*").c_str(), &fd);
    EXPECT_EQ(find, INVALID_HANDLE_VALUE);
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
    // The purge walk, which trusts the path it is given.
    EXPECT_FALSE(removeTree(longDir, nullptr, {}).has_value());
    EXPECT_FALSE(removeTree(longFile, nullptr, {}).has_value());

    EXPECT_EQ(test::readText(b), "B");
    EXPECT_EQ(test::namesIn(dir.path()), (std::vector<std::string>{"b.txt", "sub"}));
    EXPECT_EQ(test::namesIn(sub), std::vector<std::string>{"keep.txt"});
}

TEST(Boundary, NamesTheSystemCannotHoldAreRefusedEverywhere) {
    const ProgramOwners owners = test::makeTestProgramOwners();
    struct Refused {
        std::string name;
        const char* refusal;  // part of the message
    };
    const char* control = "控制字符";
    const char* device = "系统保留的设备名";
    const char* dot = "不能以句点或空格结尾";
    const Refused refused[] = {
        {std::string("a\0b", 3), control},
        {std::string("ab\0", 3), control},
        {"a\nb", control},
        {"tab\there", control},
        {"x\x1f", control},
        {"\x01start", control},
        {"del\x7f", control},
        {"CON", device},
        {"con.txt", device},
        {"Nul", device},
        {"PRN", device},
        {"aux.log", device},
        {"COM1", device},
        {"com9.txt", device},
        {"LPT1.tar.gz", device},
        {"lpt9", device},
        {"NUL .txt", device},
        {"COM\xC2\xB9", device},       // COM¹
        {"lpt\xC2\xB3.txt", device},   // lpt³
        {"COM0", device},
        {"lpt0.txt", device},
        {"CONIN$", device},
        {"conout$.log", device},
        {"CLOCK$", device},
        {"\xC2\xA0", "名称不能为空"},              // a no-break space only
        {"\xE2\x80\x8B", "名称不能为空"},          // a zero-width space only
        {" \xE3\x80\x80\xE2\x80\x8B ", "名称不能为空"},  // ideographic and zero-width spaces
        {"name.", dot},
        {"...", dot},
        {"PRN.", dot},
        {"a.b. ", dot},
        {"  .txt", "扩展名前的名称不能只有空格"},
        {" \t.log", "扩展名前的名称不能只有空格"},
    };
    test::ScratchDir dir("names");
    const std::string src = dir.file("src.txt");
    test::makeFile(src, "S");
    for (const auto& r : refused) {
        SCOPED_TRACE(json(r.name).dump());
        auto v = validateName(r.name);
        ASSERT_FALSE(v.has_value()) << *v;
        EXPECT_TRUE(mentions(v.error().message(), r.refusal)) << v.error().message();
        const Call calls[] = {
            {"CreateFolder", {dir.path(), r.name}},
            {"CreateFile", {dir.path(), r.name}},
            {"RenameItem", {src, r.name}},
            {"BatchRenameItems", {json::array({{{"path", src}, {"newName", r.name}}})}},
        };
        for (const auto& c : calls) {
            SCOPED_TRACE(c.method);
            std::string refusal = refusalOf(owners, c);
            EXPECT_TRUE(mentions(refusal, r.refusal)) << refusal;
        }
        // A new file the editor saves is a new item too (a NUL never gets this far: the path is refused).
        if (r.name.find('\0') == std::string::npos) {
            std::string refusal = refusalOf(owners, {"WriteTextFile", {dir.file(r.name), "x", "utf8"}});
            EXPECT_TRUE(mentions(refusal, r.refusal)) << refusal;
        }
    }
    EXPECT_EQ(test::namesIn(dir.path()), std::vector<std::string>{"src.txt"});
    EXPECT_EQ(test::readText(src), "S");

    // Names that only look like those above are ordinary names.
    const std::vector<std::string> accepted = {"CONSOLE", "COM10.txt", "con_1", "nul-device.txt", "LPTX",
                                               ".gitignore", "name .txt", "a.b", "COM", "prn2.log"};
    for (const auto& name : accepted) {
        SCOPED_TRACE(name);
        auto made = test::callPage(owners, "CreateFile", json::array({dir.path(), name}));
        ASSERT_TRUE(made.has_value()) << made.error().message();
        EXPECT_EQ(*made, dir.file(name));
    }
    std::vector<std::string> want = accepted;
    want.push_back("src.txt");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(test::namesIn(dir.path()), want);
}
