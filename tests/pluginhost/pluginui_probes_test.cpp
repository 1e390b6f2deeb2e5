// The self-tests of the plug-in routes, run by the real program ("--action-probe uiserve |
// uiwrite | uitask | uitaskcancel") against plug-in folders beside a copy of it, with the fixture
// action program as the plug-ins' program: what each prints, its exit code, and what it leaves
// behind.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "tests/plugins/plugin_test_support.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace tarvok::test;
using nlohmann::json;

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The names in a folder that begin with `prefix`.
std::vector<std::string> namesStarting(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(toWide(joinPath(dir, prefix + "*")).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = toUtf8(fd.cFileName);
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return names;
}

// A page whose 120th byte falls inside a character: 43 bytes, then characters of 3 bytes.
const std::string kIndexStart = "<!doctype html><title>探针</title><body>x";
const std::string kIndex = kIndexStart + [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "页";
    return s;
}() + "</body>";

class PluginProbes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch = new ScratchDir("uiprobe");
        const std::string app = joinPath(scratch->path(), "app");
        ASSERT_TRUE(createDirs(app));
        exe = joinPath(app, "Tarvok.exe");
        ASSERT_TRUE(CopyFileW(toWide(tarvokExe()).c_str(), toWide(exe).c_str(), FALSE));
        const std::string plugins = joinPath(app, "plugins");
        auto manifest = [](const std::string& folder, const json& extra) {
            json m = {{"id", "cv.action." + folder}, {"name", folder}, {"type", "action"}, {"label", folder},
                      {"ui", "index.html"}, {"cmd", actionfixExe()}, {"args", json::array()}, {"input", "argv"}};
            m.update(extra);
            return m.dump();
        };
        // The program prints the bound file's path.
        writeBytes(joinPath(writePlugin(plugins, "probe", manifest("probe", {{"args", {"--print", "%files%"}}})), "index.html"),
                   kIndex);
        // The program does what the task's arguments say.
        writePlugin(plugins, "tasker", manifest("tasker", json::object()));
        writePlugin(plugins, "broken", manifest("broken", {{"cmd", joinPath(app, "missing.exe")}}));
        // Its manifest names another id than the folder's.
        writePlugin(plugins, "stray", json{{"id", "someone.else"}, {"type", "action"}, {"label", "s"}, {"cmd", actionfixExe()}}.dump());
        // Runs far longer than the probe's client waits for the run route.
        slowPid = joinPath(scratch->path(), "slow.pid");
        writePlugin(plugins, "slow", manifest("slow", {{"timeout", 900}, {"args", {"--pidfile", slowPid, "--sleep", "600000"}}}));

        work = joinPath(scratch->path(), "work");
        logFile = joinPath(work, "日志 文件.txt");
        writeBytes(logFile, "log");
    }
    static void TearDownTestSuite() {
        delete scratch;
        scratch = nullptr;
    }

    static ProcessResult probe(const std::vector<std::string>& args, unsigned timeoutMs = 120000) {
        std::vector<std::string> all = {"--action-probe"};
        all.insert(all.end(), args.begin(), args.end());
        auto r = runProcess(exe, all, timeoutMs);
        EXPECT_FALSE(r.timedOut);
        return r;
    }
    static std::string files(const std::vector<std::string>& paths) { return json(paths).dump(); }

    static inline ScratchDir* scratch = nullptr;
    static inline std::string exe, work, logFile, slowPid;
};

TEST_F(PluginProbes, ServeFetchesThePageTheSessionAndOneRun) {
    auto r = probe({"uiserve", "", "probe", files({logFile})});
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(r.err, "");
    const auto lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    // The page's first bytes, cut before the character the 120th byte falls in.
    ASSERT_EQ(kIndexStart.size(), 43u);
    const std::string head = kIndex.substr(0, 118);
    EXPECT_EQ(lines[0], "STATIC 200 OK head=\"" + head + "\"");
    ASSERT_EQ(lines[1].rfind("SESSION 200 OK {", 0), 0u) << lines[1];
    const json session = json::parse(lines[1].substr(std::string("SESSION 200 OK ").size()));
    EXPECT_EQ(session["id"], "cv.action.probe");
    EXPECT_EQ(session["files"], json::array({logFile}));
    EXPECT_EQ(session["cwd"], work);  // the first file's folder
    EXPECT_EQ(session["cmd"], actionfixExe());
    EXPECT_EQ(lines[2], "RUN 200 OK code=0 stdout_len=" + std::to_string(logFile.size()) +
                            " entries_has_chinese=true stderr_len=0 err=\"\"");

    // Without the file the program prints nothing of it.
    r = probe({"uiserve", "", "probe", "[]"});
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_NE(r.out.find("entries_has_chinese=false"), std::string::npos) << r.out;
}

TEST_F(PluginProbes, ServeOfAFolderWhoseIdIsAnother) {
    // The session's id comes from the folder name; a manifest that names another id is not found.
    auto r = probe({"uiserve", "", "stray", "[]"});
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    const auto lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0].rfind("STATIC 404 Not Found head=", 0), 0u) << lines[0];  // the folder has no page
    EXPECT_EQ(lines[2], "RUN 404 Not Found code=0 stdout_len=0 entries_has_chinese=false stderr_len=0 "
                        "err=\"动作插件不存在：cv.action.stray\"");
}

TEST_F(PluginProbes, RefusedSetUps) {
    struct Case {
        std::vector<std::string> args;
        std::string err;  // the start of standard error
    };
    const Case cases[] = {
        {{"uiserve", "", "nosuch", "[]"}, "ERR: 插件目录不存在：nosuch\n"},
        {{"uiserve", "", "..", "[]"}, "ERR: 插件目录不存在：..\n"},
        {{"uiserve", "", "probe\\..\\tasker", "[]"}, "ERR: 插件目录不存在：probe\\..\\tasker\n"},
        {{"uiwrite", "", "nosuch", "-"}, "ERR: 插件目录不存在：nosuch\n"},
        {{"uitask", "", "nosuch", "[]", "[]"}, "ERR: 插件目录不存在：nosuch\n"},
        {{"uiserve", "", "probe", "[1,"}, "ERR: 文件列表解析失败："},
        {{"uitask", "", "tasker", "[]", "{\"a\":1}"}, "ERR: 参数列表解析失败："},
        {{"uiwrite", "", "probe", "[]"}, "ERR: 文件列表为空：需要一个绑定的文件\n"},
    };
    for (const auto& c : cases) {
        auto r = probe(c.args);
        EXPECT_EQ(r.exitCode, 1u) << c.args[2];
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "") << c.args[2];
    }
}

TEST_F(PluginProbes, TooFewArguments) {
    struct Case {
        std::vector<std::string> args;
        std::string usage;
    };
    const Case cases[] = {
        {{"uiserve", "", "probe"}, "用法：--action-probe uiserve <插件目录> <插件文件夹名> <文件列表JSON>\n"},
        {{"uiwrite", ""}, "用法：--action-probe uiwrite <插件目录> <插件文件夹名> <文件列表JSON|->\n"},
        {{"uitask", "", "tasker", "[]"}, "用法：--action-probe uitask <插件目录> <插件文件夹名> <文件列表JSON> <参数JSON>\n"},
        {{"uitaskcancel", "", "tasker", "[]"},
         "用法：--action-probe uitaskcancel <插件目录> <插件文件夹名> <文件列表JSON> <参数JSON>\n"},
    };
    for (const auto& c : cases) {
        auto r = probe(c.args);
        EXPECT_EQ(r.exitCode, 2u) << c.usage;
        EXPECT_EQ(r.err, c.usage);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(PluginProbes, WriteInsideOutsideAndOntoContent) {
    const std::string expected = "WRITE inside=200 body={\"bytes\":9,\"ok\":true} content=\"probe-写\"\n"
                                 "WRITE outside=403 (期望 403)\n"
                                 "WRITE nonempty=409 (期望 409) 原内容=\"原有内容\"\n"
                                 "WRITEPROBE OK\n";
    // A file of its own temporary folder, removed at the end.
    const auto before = namesStarting(tempDir(), "tv-writeprobe");
    auto r = probe({"uiwrite", "", "probe", "-"});
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(namesStarting(tempDir(), "tv-writeprobe"), before);

    // The file given: the probe's two files beside it are gone again.
    const std::string dir = joinPath(scratch->path(), "writes");
    const std::string bound = joinPath(dir, "bound.txt");
    writeBytes(bound, "b");
    r = probe({"uiwrite", "", "probe", files({bound})});
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(namesStarting(dir, ""), std::vector<std::string>{"bound.txt"});
}

TEST_F(PluginProbes, WriteProbeFailsWhenTheOutsideWriteGoesThrough) {
    // A file bound in the temporary folder itself: the "outside" file is beside it, so the write
    // is allowed, the probe reports the failure and removes what the write made.
    const std::string bound = joinPath(tempDir(), "tv-probe-bound-" + std::to_string(GetCurrentProcessId()) + ".txt");
    writeBytes(bound, "b");
    const std::string outside = joinPath(tempDir(), "tv-writeprobe-outside.txt");
    ASSERT_FALSE(pathExists(outside));
    auto r = probe({"uiwrite", "", "probe", files({bound})});
    DeleteFileW(toWide(bound).c_str());
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_NE(r.out.find("WRITE outside=200 (期望 403)\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("WRITEPROBE OK"), std::string::npos);
    EXPECT_EQ(r.err, "WRITEPROBE FAILED\n");
    EXPECT_FALSE(pathExists(outside));
}

TEST_F(PluginProbes, TaskReportsProgressAndItsEnd) {
    std::string longErr;
    for (int i = 0; i < 250; ++i) longErr += i < 50 ? "前" : "后";
    const json args = {"--print", "10%", "--sleep", "500", "--print", " 50%", "--sleep", "500", "--print", " 100% fertig",
                       "--stderr", longErr, "--exit", "3"};
    auto r = probe({"uitask", "", "tasker", files({logFile}), args.dump()});
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(r.err, "");
    auto lines = linesOf(r.out);
    ASSERT_GE(lines.size(), 3u) << r.out;
    EXPECT_TRUE(std::regex_match(lines.front(), std::regex("RUNSTART 200 OK task=t[0-9]+-[0-9]+ err=\"\""))) << lines.front();
    std::string tail;
    for (int i = 0; i < 200; ++i) tail += "后";
    EXPECT_EQ(lines.back(), "DONE code=3 err=\"\" stdout_len=" + std::to_string(std::string("10% 50% 100% fertig").size()) +
                                " stderr=\"…" + tail + "\"");
    // Progress lines: each a change, in the program's order, the last one its final percentage
    // (how many of the earlier ones a poll catches depends on the polls' timing).
    std::vector<std::string> progress(lines.begin() + 1, lines.end() - 1);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), "progress: 100%");
    const std::vector<std::string> order = {"progress: 10%", "progress: 50%", "progress: 100%"};
    size_t at = 0;
    for (const auto& p : progress) {
        while (at < order.size() && order[at] != p) ++at;
        EXPECT_LT(at, order.size()) << p;
        ++at;
    }
}

TEST_F(PluginProbes, TaskOfAProgramThatCannotStartOrOfNoPlugin) {
    auto r = probe({"uitask", "", "broken", "[]", "[]"});
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    auto lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0].rfind("RUNSTART 200 OK task=t", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("DONE code=-1 err=\"启动失败：", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("stdout_len=0 stderr=\"\""), std::string::npos) << lines[1];

    // No task: its start was refused.
    r = probe({"uitask", "", "stray", "[]", "[]"});
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(r.out, "RUNSTART 404 Not Found task= err=\"动作插件不存在：cv.action.stray\"\n");
    r = probe({"uitaskcancel", "", "stray", "[]", "[]"});
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "no task: 动作插件不存在：cv.action.stray\n");
}

TEST_F(PluginProbes, CancelEndsTheTask) {
    // The program would end with 0 after ten minutes: its other code is the cancel's.
    auto r = probe({"uitaskcancel", "", "tasker", "[]", json{"--sleep", "600000"}.dump()});
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(r.err, "");
    const auto lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], "CANCEL 200 OK");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("DONE after cancel: code=-?[1-9][0-9]* killed=true"))) << lines[1];
}

TEST_F(PluginProbes, TransportFailureNamesTheStep) {
    // The run route would answer only when the program ends: after the client's 60 s the request
    // fails on the way, and the program ends with the probe.
    auto r = probe({"uiserve", "", "slow", "[]"}, 200000);
    EXPECT_EQ(r.exitCode, 1u);
    const auto lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[1].rfind("SESSION 200 OK ", 0), 0u);
    EXPECT_EQ(r.err, "run ERR: 请求超时\n");
    auto pid = readFile(slowPid);
    ASSERT_TRUE(pid && !pid->empty());
    HANDLE program = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(*pid));
    if (program) {  // else it has gone already
        EXPECT_EQ(WaitForSingleObject(program, 10000), WAIT_OBJECT_0);
        CloseHandle(program);
    }
}

}  // namespace
