// Volume labels: the "--set-vol-label" child run as the real program, the elevated
// road with its result file, the link checks of that file, and what Wine really
// does with a label change.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include "app/file_service.h"
#include "base/duration.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/plain_files.h"
#include "base/text.h"
#include "remote/drives_windows.h"
#include "remote/vollabel_windows.h"
#include "shell/elevate_windows.h"
#include "tests/remote/host_links.h"
#include "tests/support/test_support.h"
#include "webshell/page_surface.h"

using namespace tarvok;
using namespace std::chrono_literals;

namespace {

// What Wine answers for a label change of C:: SetVolumeLabelW reports success and stores the label
// in its own file, but the volume keeps reporting the old (empty) label.
const std::string kWineUnchanged = "设置 C:\\ 卷标失败：系统报告成功，但卷标实际未改变（读回的卷标为「」）";

// A failed query marks the test as failed but does not stop it; the caller then gets whatever the
// zeroed buffer holds.
std::string volumeLabel(char letter) {
    wchar_t label[256] = {};
    const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', 0};
    EXPECT_TRUE(GetVolumeInformationW(root, label, 256, nullptr, nullptr, nullptr, nullptr, 0));
    return toUtf8(label);
}

// Lists the result folders still lying in the temp directory, so a test can show that none was
// made or left behind. No match makes FindFirstFileW fail, which gives an empty list.
std::vector<std::string> vollabelFolders() {
    std::vector<std::string> out;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(toWide(tempDir() + "\\tarvok-vollabel*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    // FindFirstFileW has already filled fd with the first match, so the name is taken before the
    // next one is asked for.
    do out.push_back(toUtf8(fd.cFileName));
    while (FindNextFileW(h, &fd));
    FindClose(h);
    return out;
}

// The expected texts of these tests hold for Wine alone, so elsewhere they are skipped. C: must
// have no label before and after each test, because the success cases rely on removing a label
// that is not there.
class VolumeLabels : public ::testing::Test {
protected:
    void SetUp() override {
        if (!webshell::browser::runningUnderWine()) GTEST_SKIP() << "these cases record what Wine does with a label change of C:";
        ASSERT_EQ(volumeLabel('C'), "");
    }
    void TearDown() override {
        // googletest calls TearDown even when SetUp skipped the test, so the Wine check is needed
        // here again.
        if (webshell::browser::runningUnderWine()) EXPECT_EQ(volumeLabel('C'), "");
    }
};

// ---- the child, run as the real program -----------------------------------------------------

TEST_F(VolumeLabels, ChildArgumentsAndOutcomes) {
    struct Case {
        const char* letter;
        const char* hexLabel;
        unsigned long exitCode;
        std::string result;
    };
    // The first two labels are not valid hex: "zz" has no hex digits and "616" has an odd count.
    // "6162" is "ab", "2020" is two blanks, and "-" stands for an empty label. The last case shows
    // that blanks, a small letter and a trailing backslash around the drive letter are accepted.
    const Case cases[] = {
        {"C:", "zz", 1, "ERR: 卷标参数解码失败"},
        {"C:", "616", 1, "ERR: 卷标参数解码失败"},
        {"1:", "6162", 1, "ERR: 无效的驱动器盘符：1:"},
        {"AB", "-", 1, "ERR: 无效的驱动器盘符：AB"},
        {"C:", "6162", 1, "ERR: " + kWineUnchanged},
        {"c", "2020", 0, "OK"},  // only blanks: the label is removed, and C: has none
        {" c:\\ ", "-", 0, "OK"},
    };
    for (const auto& c : cases) {
        test::ScratchDir dir("vollabel");
        const std::string result = dir.file("result.txt");
        // The file starts with other text, so the exact comparison below also proves that the
        // child replaced it.
        ASSERT_TRUE(writeFileAtomic(result, "stale"));
        auto r = test::runTarvok({"--set-vol-label", c.letter, c.hexLabel, result}, 30000);
        const std::string label = std::string(c.letter) + " " + c.hexLabel;
        ASSERT_FALSE(r.timedOut) << label;
        EXPECT_EQ(r.exitCode, c.exitCode) << label;
        EXPECT_EQ(test::readText(result), c.result) << label;
        // The child reports through the result file and the exit code; both output streams must
        // stay empty.
        EXPECT_EQ(r.out, "") << label;
        EXPECT_EQ(r.err, "") << label;
    }
    // A missing drive: the system's own refusal.
    test::ScratchDir dir("vollabel");
    auto r = test::runTarvok({"--set-vol-label", "Q", "6162", dir.file("result.txt")}, 30000);
    EXPECT_EQ(r.exitCode, 1u);
    // Just the start is compared, since the rest is the system's own wording.
    EXPECT_TRUE(test::readText(dir.file("result.txt")).starts_with("ERR: 设置 Q:\\ 卷标失败：")) << test::readText(dir.file("result.txt"));
}

TEST(VolumeLabelChild, UsageThroughTheRoleTable) {
    // One argument short: wrong usage ends with exit code 2 and a text on stderr, while a failed
    // label change ends with 1.
    auto r = test::runTarvok({"--set-vol-label", "C:", "6162"}, 30000);
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_EQ(r.err, "--set-vol-label 需要 3 个参数：<盘符> <卷标hex> <结果文件>\n");
}

// ---- the page's rename ---------------------------------------------------------------------

TEST_F(VolumeLabels, RenameDriveReportsWhatReallyHappened) {
    webshell::MethodTable t = makeFileServiceTable();
    bindDriveMethods(t, std::make_shared<LocalDrives>(), nullptr);
    // The method is looked up as the page would call it, by name to id and by id to the callable,
    // and it takes its arguments as a JSON array.
    const auto* rename = t.byId(t.idOf("RenameDrive"));
    ASSERT_NE(rename, nullptr);
    struct Case {
        const char* letter;
        const char* label;
        std::string error;  // empty: success
    };
    const Case cases[] = {
        {"c:", "Tarvok", kWineUnchanged},
        {"12", "x", "无效的驱动器盘符：12"},
        {"C:\\", "   ", ""},
    };
    for (const auto& c : cases) {
        auto r = (*rename)(webshell::Json::array({c.letter, c.label}));
        if (c.error.empty()) {
            // The streamed text is evaluated just when the check fails, so r.error() is not asked
            // of a success.
            EXPECT_TRUE(r) << c.letter << " " << r.error().message();
        } else {
            ASSERT_FALSE(r) << c.letter;
            EXPECT_EQ(r.error().message(), c.error);
        }
    }
    // Refused without lack of rights: never elevated, so no result folder was made.
    EXPECT_TRUE(vollabelFolders().empty());
}

// ---- the elevated road ----------------------------------------------------------------------

TEST_F(VolumeLabels, ElevatedChildCarriesTheLabelUnchanged) {
    // Quotes, blanks and characters outside ASCII would be split or changed on a plain command
    // line, so this label shows that the hex form brings them through.
    const std::string label = "a \"b\" 卷 标";
    Status s = setVolumeLabelElevatedWith(test::tarvokExe(), "C", label, shellExecuteRunAsWait);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), kWineUnchanged);
    // Wine keeps the label it was handed in a file in the drive's root: the child got it whole.
    EXPECT_EQ(trim(test::readText("C:\\.windows-label")), label);
    EXPECT_TRUE(vollabelFolders().empty());

    // Removing the label succeeds because C: has none, so the label read back matches the one
    // asked for.
    EXPECT_TRUE(setVolumeLabelElevatedWith(test::tarvokExe(), "C", "", shellExecuteRunAsWait));
    EXPECT_TRUE(vollabelFolders().empty());
}

// A function takes the place of the elevated start, so each mix of start error, exit code and
// result file can be played without a real prompt.
TEST(VolumeLabelElevation, JudgesTheStartAndTheResultFile) {
    struct Case {
        const char* label;
        // A plain function pointer is enough, because the lambdas in the table capture nothing;
        // what they need comes in as the result file's path.
        Result<unsigned long> (*child)(const std::string& resultFile);
        std::string error;  // empty: success
    };
    const Case cases[] = {
        {"declined", [](const std::string&) -> Result<unsigned long> {
             // The tag, not the text, marks a declined prompt; an untagged start error such as the
             // next one is reported as a failed start with its text added.
             return fail(Error(win32Message(ERROR_CANCELLED), &errElevationCancelledTag));
         }, "已取消：修改磁盘卷标需要管理员权限"},
        {"start failed", [](const std::string&) -> Result<unsigned long> { return fail("找不到程序"); },
         "提权启动失败：找不到程序"},
        {"child message", [](const std::string& f) -> Result<unsigned long> {
             // The prefix, the blanks and the line end around the message are cut off, which
             // leaves "拒绝访问".
             writeFileAtomic(f, "ERR:  拒绝访问 \r\n");
             return 1;
         }, "拒绝访问"},
        {"empty message", [](const std::string& f) -> Result<unsigned long> {
             writeFileAtomic(f, "ERR: ");
             return 1;
         }, "提权写入卷标失败"},
        {"OK but failed", [](const std::string& f) -> Result<unsigned long> {
             // The exit code outweighs the file: "OK" with exit code 3 is still a failure.
             writeFileAtomic(f, "OK");
             return 3;
         }, "提权写入 C: 卷标失败（退出码 3）"},
        {"no result", [](const std::string&) -> Result<unsigned long> { return 1; },
         "提权进程未回传结果（可能被安全软件拦截）"},
        {"exit 0", [](const std::string&) -> Result<unsigned long> { return 0; }, ""},
    };
    for (const auto& c : cases) {
        std::string params, workDir;
        std::chrono::milliseconds limit{};
        bool resultWasEmpty = false;
        auto start = [&](const std::string& program, const std::string& p, const std::string& dir,
                         std::chrono::milliseconds l) {
            EXPECT_EQ(program, "Z:\\app\\Tarvok.exe");
            params = p;
            workDir = dir;
            limit = l;
            const std::string result = joinPath(dir, "result.txt");
            // This is read before the child writes. A missing file gives "x", so the check passes
            // just when the file is already there and empty.
            resultWasEmpty = readFile(result).value_or("x").empty();
            return c.child(result);
        };
        Status s = setVolumeLabelElevatedWith("Z:\\app\\Tarvok.exe", "C", " x", start);
        if (c.error.empty()) {
            EXPECT_TRUE(s) << c.label << ": " << s.error().message();
        } else {
            ASSERT_FALSE(s) << c.label;
            EXPECT_EQ(s.error().message(), c.error) << c.label;
        }
        EXPECT_TRUE(workDir.starts_with(tempDir() + "\\tarvok-vollabel")) << workDir;
        // 20 is the blank and 78 the "x", so the leading blank of the label is kept. The path is
        // quoted because the temp directory may contain blanks.
        EXPECT_EQ(params, "--set-vol-label C 2078 \"" + workDir + "\\result.txt\"") << c.label;
        EXPECT_EQ(limit, 180s);
        EXPECT_TRUE(resultWasEmpty) << c.label;
        // The folder must be gone after each outcome, the declined and failed starts included.
        EXPECT_FALSE(pathExists(workDir)) << c.label;
    }
    // An empty label travels as "-".
    std::string params;
    setVolumeLabelElevatedWith("Z:\\app\\Tarvok.exe", "D", "", [&](auto&, const std::string& p, auto&, auto) {
        params = p;
        return Result<unsigned long>(0ul);
    });
    EXPECT_TRUE(params.starts_with("--set-vol-label D - \"")) << params;
}

TEST(VolumeLabelElevation, ElevatedStartPassesTheExitCode) {
    auto code = shellExecuteRunAsWait("C:\\windows\\system32\\cmd.exe", "/c exit 7", ".", 30s);
    ASSERT_TRUE(code) << code.error().message();
    // A non-zero exit code is a value here, not an error; an error means that the program could
    // not be started, as in the next call.
    EXPECT_EQ(*code, 7u);
    auto missing = shellExecuteRunAsWait("C:\\no\\such\\program.exe", "", "", 30s);
    EXPECT_FALSE(missing);
    // Minutes and seconds are written even when they are zero once a larger unit is shown.
    // Fractions lose their trailing zeros, so 1500ms gives "1.5s", and less than a second is given
    // in ms.
    EXPECT_EQ(formatDuration(180s), "3m0s");
    EXPECT_EQ(formatDuration(25s), "25s");
    EXPECT_EQ(formatDuration(1234ms), "1.234s");
    EXPECT_EQ(formatDuration(1500ms), "1.5s");
    EXPECT_EQ(formatDuration(250ms), "250ms");
    EXPECT_EQ(formatDuration(3600s), "1h0m0s");
}

// ---- the result file never goes through a link ------------------------------------------------

struct LinkFixture {
    // dir must stay the first member, since the two paths below are built from it while the
    // members are initialized in order.
    test::ScratchDir dir{"links"};
    std::string realFolder = dir.file("real");
    std::string precious = dir.file("real\\result.txt");
    LinkFixture() {
        createDirs(realFolder);
        writeFileAtomic(precious, "precious");
    }
};

TEST(ResultFile, PlainFileRoundTrip) {
    test::ScratchDir dir("plain");
    const std::string f = dir.file("result.txt");
    ASSERT_TRUE(replacePlainFile(f, "a longer first text"));
    ASSERT_TRUE(replacePlainFile(f, "OK"));
    auto r = readPlainFile(f);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "OK");  // replaced whole, nothing of the longer text left
    // A missing file is an error, not an empty text.
    EXPECT_FALSE(readPlainFile(dir.file("missing.txt")));
    EXPECT_FALSE(replacePlainFile(dir.path(), "x"));  // a folder
}

TEST(ResultFile, FolderLinkRefused) {
    LinkFixture fx;
    const std::string link = fx.dir.file("linked");
    ASSERT_TRUE(test::makeSymbolicLink(fx.realFolder, link, true));
    // Without this check the refusals below could pass for another reason than the link.
    ASSERT_TRUE(test::showsAsReparsePoint(link));
    const std::string through = link + "\\result.txt";

    // The link is a folder in the middle of the path, not the file itself, and the error names
    // that folder.
    Status w = replacePlainFile(through, "OK");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), "拒绝使用链接或联接点：" + link);
    auto r = readPlainFile(through);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "拒绝使用链接或联接点：" + link);

    // The elevated child run as the real program leaves the link's target alone.
    auto child = test::runTarvok({"--set-vol-label", "1:", "-", through}, 30000);
    EXPECT_EQ(child.exitCode, 1u);
    EXPECT_EQ(test::readText(fx.precious), "precious");
}

TEST(ResultFile, SecondHardLinkNameRefused) {
    LinkFixture fx;
    const std::string second = fx.dir.file("result.txt");
    // Both names stand for the same file, and a hard link is no reparse point, so the refusal has
    // to come from the number of names.
    ASSERT_TRUE(CreateHardLinkW(toWide(second).c_str(), toWide(fx.precious).c_str(), nullptr));
    Status w = replacePlainFile(second, "OK");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), "拒绝使用有多个链接名的文件：" + second);
    EXPECT_FALSE(readPlainFile(second));
    auto child = test::runTarvok({"--set-vol-label", "1:", "-", second}, 30000);
    EXPECT_EQ(child.exitCode, 1u);
    EXPECT_EQ(test::readText(fx.precious), "precious");
}

}  // namespace
