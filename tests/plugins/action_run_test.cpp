// Actions run for real with the fixture program: the template and standard-input forms, hostile
// names through a program and a batch file, the time limit ending the whole tree, the output cap,
// the decoding, and where the program and the working folder come from.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/paths.h"
#include "plugins/action_run.h"
#include "plugins/action_service.h"
#include "tests/plugins/plugin_test_support.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace tarvok::test;

namespace {

// An action manifest in `dir` running `cmd` with `args`.
ActionManifest action(const std::string& dir, const std::string& cmd, std::vector<std::string> args,
                      const std::string& input = "argv") {
    // The id, type and label are fixed; the timeout keeps the manifest's own default, so a test
    // that cares about it sets it afterwards. `dir` stands for the plug-in folder: it is what
    // "%plugin%" becomes and where a relative `cmd` is looked up first.
    ActionManifest m;
    m.id = "t";
    m.type = "action";
    m.label = "L";
    m.cmd = cmd;
    m.args = std::move(args);
    m.input = input;
    m.dir = dir;
    return m;
}

// Gives null when the file is absent and, because the parser is told not to throw, a discarded
// value when the text is not JSON. Neither is an object, which `argsOf` relies on.
nlohmann::json readDump(const std::string& path) {
    auto text = readFile(path);
    if (!text) return nullptr;
    return nlohmann::json::parse(*text, nullptr, false);
}

// A dump that is missing or unreadable gives an empty list, so the comparison in the test fails
// with a readable difference instead of an exception. An object must hold "args".
std::vector<std::string> argsOf(const nlohmann::json& dump) {
    std::vector<std::string> out;
    if (dump.is_object())
        for (const auto& a : dump["args"]) out.push_back(a.get<std::string>());
    return out;
}

// `files` keeps two cases apart: `nullopt` means no list was given and an empty vector means a
// list with nothing in it. The standard-input form writes them as null and [].
ActionRunInput inputOf(const std::string& cwd, std::optional<std::vector<std::string>> files, const std::string& text = {},
                       const std::string& cwd2 = {}) {
    ActionRunInput in;
    in.cwd = cwd;
    in.cwd2 = cwd2;
    in.files = std::move(files);
    in.text = text;
    return in;
}

// No handle counts as gone, since a process that has fully ended can no longer be opened. Pid 0
// cannot be opened either, so callers first check that `pidIn` gave a real pid. The wait allows up
// to 20 seconds for an ending that is still under way.
bool processGone(unsigned long pid) {
    UniqueHandle h(OpenProcess(SYNCHRONIZE, FALSE, pid));
    return !h || WaitForSingleObject(h.get(), 20000) == WAIT_OBJECT_0;
}

// 0 means the program never wrote its pid file.
unsigned long pidIn(const std::string& path) {
    auto t = readFile(path);
    return t ? std::stoul(*t) : 0;
}

// The placeholders are filled into the arguments and nothing goes to standard input. The dump file
// the fixture writes shows what actually arrived.
TEST(ActionRun, TemplateFormArguments) {
    ScratchDir scratch("actargv");
    const std::string dump = scratch.file("dump.json");
    const std::string a = scratch.file("one.txt"), b = scratch.file("two words.txt");
    // "%files%" as a whole argument becomes one argument per file, so two files add two entries
    // and "two words.txt" stays in one piece. Inside a longer argument, as in "x%files%", it is
    // left as written. The other placeholders are filled anywhere in an argument, several at a
    // time.
    auto m = action(scratch.path(), actionfixExe(), {"--dump", dump, "-s", "%files%", "x%files%", "-d", "%dir%\\sub", "%dir2%|%text%|%plugin%"});
    auto out = runActionProcess(inputOf(scratch.path(), std::vector<std::string>{a, b}, "sel", "D2"), m, {}, std::chrono::seconds(30));
    ASSERT_TRUE(out) << out.error().message();
    const auto d = readDump(dump);
    EXPECT_EQ(argsOf(d), (std::vector<std::string>{"--dump", dump, "-s", a, b, "x%files%", "-d", scratch.path() + "\\sub",
                                                   "D2|sel|" + scratch.path()}));
    // Compared without case because the folder is the one the started process reports, and Windows
    // paths do not depend on case.
    EXPECT_TRUE(iequalsAscii(d["cwd"].get<std::string>(), scratch.path()));
    EXPECT_EQ(d["stdin"], "");
    EXPECT_EQ(*out, "");
    // One pass: a value that holds a placeholder is not filled again.
    auto again = runActionProcess(inputOf(scratch.path(), std::nullopt, "%dir%", "%text%"),
                                  action(scratch.path(), actionfixExe(), {"--dump", dump, "%text%/%dir2%"}), {}, std::chrono::seconds(30));
    ASSERT_TRUE(again);
    // The text is "%dir%" and the second folder is "%text%", so "%text%/%dir2%" becomes
    // "%dir%/%text%". A second pass would have put the scratch folder in place of "%dir%".
    EXPECT_EQ(argsOf(readDump(dump)), (std::vector<std::string>{"--dump", dump, "%dir%/%text%"}));
}

TEST(ActionRun, StandardInputForm) {
    ScratchDir scratch("actstdin");
    const std::string dump = scratch.file("dump.json");
    // The path climbs out of the plug-in folder and back into it by name, so it reaches fix.exe
    // only if "%plugin%" is filled in `cmd` too.
    auto m = action(scratch.path(), "%plugin%\\..\\" + baseName(scratch.path()) + "\\fix.exe", {"--dump", dump, "%plugin%", "%files%"}, "stdin-json");
    ASSERT_TRUE(CopyFileW(toWide(actionfixExe()).c_str(), toWide(scratch.file("fix.exe")).c_str(), FALSE));
    const struct {
        std::optional<std::vector<std::string>> files;
        const char* line;
    } cases[] = {
        {std::nullopt, R"({"cwd":"CWD","cwd2":"<&>","files":null,"text":"a\"b\n"})"},
        {std::vector<std::string>{}, R"({"cwd":"CWD","cwd2":"<&>","files":[],"text":"a\"b\n"})"},
        {std::vector<std::string>{"C:\\x & y.txt"}, R"({"cwd":"CWD","cwd2":"<&>","files":["C:\\x \u0026 y.txt"],"text":"a\"b\n"})"},
    };
    for (const auto& c : cases) {
        auto out = runActionProcess(inputOf(scratch.path(), c.files, "a\"b\n", "<&>"), m, {}, std::chrono::seconds(30));
        ASSERT_TRUE(out) << out.error().message();
        const auto d = readDump(dump);
        std::string line = c.line;
        // Dumping the path as JSON doubles its backslashes and adds the quotes, which is why the
        // text replaced below is the five characters "CWD" with its quotes.
        std::string cwdJson = nlohmann::json(scratch.path()).dump();
        line.replace(line.find("\"CWD\""), 5, cwdJson);
        line = std::regex_replace(line, std::regex("<&>"), "\\u003c\\u0026\\u003e");
        // The program gets one line of JSON ended by a single newline.
        EXPECT_EQ(d["stdin"].get<std::string>(), line + "\n");
        // In this form "%plugin%" is still filled in the arguments, but "%files%" stays as
        // written, because the files travel in the JSON.
        EXPECT_EQ(argsOf(d), (std::vector<std::string>{"--dump", dump, scratch.path(), "%files%"}));
    }
}

// Names that the command line or the interpreter would act on reach the program as they are,
// through a program and through a batch file (values through the environment). Wine's
// interpreter expands a "%" again in text it has just put in, so through the batch file those
// names are checked to stay out of the line instead.
TEST(ActionRun, HostileNamesReachTheProgramUnchanged) {
    ScratchDir scratch("acthostile");
    // The folder name is hostile as well, so the working folder, the batch file's own path and the
    // dump path are tested along with the file names.
    const std::string dir = joinPath(scratch.path(), "dir & ^ it's (x)");
    const char* names[] = {"a&b.txt", "x^y^^z.txt", "100% sure.txt", "%PATH%.txt", "%files%.txt", "it's.txt",
                           "(paren) !bang! semi;comma,eq=.txt", "文件 名.txt"};
    std::vector<std::string> files, plain;
    for (const char* n : names) {
        files.push_back(joinPath(dir, n));
        // Five of the eight names have no "%"; those are the ones sent through the batch file.
        if (!std::string(n).contains('%')) plain.push_back(files.back());
        writeBytes(files.back(), "");
    }
    const std::string dump = joinPath(dir, "dump & it's.json");
    const std::string batch = joinPath(dir, "run & it's.bat");
    // "%*" hands the batch file's arguments on to the fixture, so the interpreter reads them a
    // second time on that line.
    writeBytes(batch, "@\"" + actionfixExe() + "\" %*\r\n");

    auto direct = runActionProcess(inputOf(dir, files), action(dir, actionfixExe(), {"--dump", dump, "%files%", "t:%text%"}),
                                   {}, std::chrono::seconds(30));
    ASSERT_TRUE(direct) << direct.error().message();
    std::vector<std::string> want{"--dump", dump};
    want.insert(want.end(), files.begin(), files.end());
    // "t:%text%" with an empty text still arrives as the argument "t:"; it is not dropped.
    want.push_back("t:");
    EXPECT_EQ(argsOf(readDump(dump)), want);

    auto viaBatch = runActionProcess(inputOf(dir, plain, "a & b | c"), action(dir, "run & it's.bat", {"--dump", dump, "%files%", "%text%"}),
                                     {}, std::chrono::seconds(30));
    ASSERT_TRUE(viaBatch) << viaBatch.error().message();
    want = {"--dump", dump};
    want.insert(want.end(), plain.begin(), plain.end());
    want.push_back("a & b | c");
    EXPECT_EQ(argsOf(readDump(dump)), want);

    ActionRunInput pct = inputOf(dir, files);
    auto m = action(dir, "run & it's.bat", {"%files%"});
    // Builds the command without running it, so names with "%" can be checked without depending on
    // how an interpreter expands them.
    auto cmd = buildActionCmd(pct, m, {});
    ASSERT_TRUE(cmd);
    // No file's name may appear in the command line, with or without "%", because the values go
    // through the environment.
    for (const auto& f : files) EXPECT_EQ(cmd->commandLine.find(baseName(f)), std::string::npos) << cmd->commandLine;
    // A text no quoting carries through the interpreter is refused, not run.
    auto refused = runActionProcess(inputOf(dir, std::nullopt, "a\" & echo x > pwned \""), action(dir, "run & it's.bat", {"%text%"}),
                                    {}, std::chrono::seconds(30));
    // The quote in the text would close the quoted argument, and the interpreter would then take
    // "& echo x > pwned" as a command of its own.
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("启动失败：")) << refused.error().message();
    // The redirect would have written into the working folder, which is `dir`, so a missing file
    // shows the command did not run.
    EXPECT_FALSE(exists(joinPath(dir, "pwned")));
}

TEST(ActionRun, TimeLimitEndsTheWholeTree) {
    ScratchDir scratch("acttimeout");
    const std::string kid = scratch.file("kid.pid"), grand = scratch.file("grand.pid");
    // The program records its own pid, starts a second process that records another, prints
    // "early" and then sleeps well past the limit.
    auto m = action(scratch.path(), actionfixExe(), {"--pidfile", kid, "--grandchild", grand, "--print", "early", "--sleep", "60000"});
    m.timeout = 0;
    // Long enough for both starts on a loaded machine (a start under Wine can take seconds).
    m.menus.push_back(ActionMenu{.key = "slow", .timeout = 15});
    // The key is matched with the blanks around it removed. The menu entry's 15 seconds replace
    // the manifest's timeout in the copy returned, while `m` itself, with 0, still gives the
    // default of 30.
    const ActionManifest applied = applyActionMenu(" slow ", m);
    EXPECT_EQ(actionTimeLimit(applied), std::chrono::seconds(15));
    EXPECT_EQ(actionTimeLimit(m), std::chrono::seconds(30));
    const RawActionRun raw = runActionProcessRaw(inputOf(scratch.path(), std::nullopt), applied, {}, actionTimeLimit(applied));
    ASSERT_TRUE(raw.error);
    EXPECT_EQ(raw.error->message(), "执行超时（15 秒）已终止");
    // What was printed before the limit is kept next to the error; the exit code is -1 because the
    // program did not end by itself.
    EXPECT_EQ(raw.out, "early");
    EXPECT_EQ(raw.exitCode, -1);
    // Both pids must be real before the checks below, since `processGone` would also answer true
    // for pid 0.
    ASSERT_NE(pidIn(kid), 0u);
    ASSERT_NE(pidIn(grand), 0u);
    EXPECT_TRUE(processGone(pidIn(kid)));
    EXPECT_TRUE(processGone(pidIn(grand)));
}

TEST(ActionRun, WhatAFinishedActionStartedRunsOn) {
    // The action ends by itself and leaves a program running that holds its streams (as an editor
    // it opened would): the run answers without waiting for that program, which is not ended.
    ScratchDir scratch("actleftover");
    const std::string grand = scratch.file("grand.pid");
    auto m = action(scratch.path(), actionfixExe(), {"--grandchild", grand, "--print", "done"});
    const RawActionRun raw = runActionProcessRaw(inputOf(scratch.path(), std::nullopt), m, {}, std::chrono::seconds(120));
    // The message is streamed only when the check fails, which is exactly when there is an error
    // to read.
    EXPECT_FALSE(raw.error) << raw.error->message();
    EXPECT_EQ(raw.out, "done");
    EXPECT_EQ(raw.exitCode, 0);
    ASSERT_NE(pidIn(grand), 0u);
    // Opened with the right to wait, for the check below, and the right to terminate, for the
    // clean-up.
    UniqueHandle left(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pidIn(grand)));
    ASSERT_TRUE(left);
    // A wait of zero that times out means the process is still running.
    EXPECT_EQ(WaitForSingleObject(left.get(), 0), DWORD(WAIT_TIMEOUT));
    // The run leaves this process alone, so the test has to end it.
    TerminateProcess(left.get(), 0);
}

TEST(ActionRun, OutputIsCappedAndDecoded) {
    ScratchDir scratch("actoutput");
    // Uses EXPECT and an empty result on failure, because an ASSERT cannot be used in a lambda
    // that returns a value.
    auto run = [&](std::vector<std::string> args, const std::string& encoding = {}) {
        auto m = action(scratch.path(), actionfixExe(), std::move(args));
        m.encoding = encoding;
        auto r = runActionProcess(inputOf(scratch.path(), std::nullopt), m, {}, std::chrono::seconds(60));
        EXPECT_TRUE(r) << (r ? "" : r.error().message());
        return r ? *r : std::string();
    };
    // 9u << 20 is 9437184 bytes, more than the cap. The result must be exactly `kActionOutputMax`
    // letters, then a newline and the note, so the note is added on top of the cap.
    const std::string flood = run({"--flood", std::to_string((9u << 20))});
    EXPECT_EQ(flood, std::string(kActionOutputMax, 'x') + "\n" + kOutputCutNote);

    // Bytes d6 d0 ce c4 are two GB18030 characters. In d6 d0 e4 the last byte starts a character
    // that never ends, so the whole output counts as not GB18030 and becomes three replacement
    // characters, one per byte, even though the first pair would decode.
    const struct {
        std::vector<std::string> args;
        const char* encoding;
        std::string want;
    } cases[] = {
        {{"--hex", "d6d0cec4"}, "", "中文"},                          // not UTF-8: read as GB18030
        {{"--hex", "d6d0cec4"}, "GBK", "中文"},
        {{"--print", "中文"}, "", "中文"},                            // valid UTF-8 stays UTF-8
        {{"--hex", "d6d0e4"}, "gbk", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // not GB18030 either: made valid
        {{"--print", "out", "--stderr", " \r\n\t "}, "", "out"},    // blank standard error adds nothing
        {{"--print", "out", "--stderr", "bad"}, "", "out\n--- stderr ---\nbad"},
        {{"--hex", "ff"}, "", "\xEF\xBF\xBD"},                         // neither: never invalid text
        {{"--exit", "3", "--print", "failed"}, "", "failed"},           // any exit code is a result
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.args, c.encoding), c.want) << c.args[1];
}

// The order checked here is the plug-in folder, the shared "_host" folder under the built-in root,
// the fallbacks and then PATH. If none has the program, the answer is still a path in the plug-in
// folder, which then fails to start.
TEST(ActionRun, ProgramAndWorkingFolder) {
    ScratchDir scratch("actexe");
    const std::string plugin = joinPath(scratch.path(), "plugin"), host = joinPath(scratch.path(), "builtin\\_host");
    const std::string onPath = joinPath(scratch.path(), "onpath"), cwd = joinPath(scratch.path(), "cwd");
    for (const auto& d : {plugin, host, onPath, cwd}) ASSERT_TRUE(createDirs(d));
    auto copy = [](const std::string& to) { ASSERT_TRUE(CopyFileW(toWide(actionfixExe()).c_str(), toWide(to).c_str(), FALSE)); };
    copy(joinPath(plugin, "own.exe"));
    copy(joinPath(host, "shared.exe"));
    copy(joinPath(plugin, "fallback.exe"));
    copy(joinPath(onPath, "tool.exe"));
    copy(joinPath(cwd, "cwdonly.exe"));
    const std::string builtin = joinPath(scratch.path(), "builtin");
    const std::string oldPath = envVar("PATH").value_or("");
    // PATH, the extra variable and the current folder belong to the whole process, so they are set
    // back before the working-folder checks. The relative entry put first must not stop the search
    // from reaching `onPath`.
    SetEnvironmentVariableW(L"PATH", toWide("relative\\dir;" + onPath + ";" + oldPath).c_str());
    SetEnvironmentVariableW(L"ACTFIX_SUB", L"own");
    // Makes cwdonly.exe reachable through the current folder, so the check below can show that
    // this folder is not searched.
    SetCurrentDirectoryW(toWide(cwd).c_str());

    auto m = action(plugin, "own.exe", {});
    EXPECT_EQ(resolveActionExe(m, builtin), joinPath(plugin, "own.exe"));
    // The variable name ends at the dot, so this gives "own.exe", the same as the %NAME% form
    // next.
    m.cmd = "$ACTFIX_SUB.exe";
    EXPECT_EQ(resolveActionExe(m, builtin), joinPath(plugin, "own.exe"));
    m.cmd = "%ACTFIX_SUB%.exe";
    EXPECT_EQ(resolveActionExe(m, builtin), joinPath(plugin, "own.exe"));
    m.cmd = "shared.exe";
    EXPECT_EQ(resolveActionExe(m, builtin), joinPath(host, "shared.exe"));
    m.cmd = "missing.exe";
    // Fallbacks are tried in order: nope.exe exists nowhere, so fallback.exe is taken.
    m.cmdFallbacks = {"nope.exe", "fallback.exe"};
    EXPECT_EQ(resolveActionExe(m, builtin), joinPath(plugin, "fallback.exe"));
    m.cmdFallbacks.clear();
    m.cmd = "sub/tool";
    // There is no "sub" folder, so the last part of the name is looked for on PATH, with ".exe"
    // added.
    EXPECT_EQ(resolveActionExe(m, builtin), joinPath(onPath, "tool.exe"));
    m.cmd = "cwdonly";
    // The program exists in the current folder alone, yet the answer points into the plug-in
    // folder, where there is no such file. The run below therefore fails to start.
    EXPECT_EQ(resolveActionExe(m, builtin), joinPath(plugin, "cwdonly"));
    auto started = runActionProcess(inputOf(cwd, std::nullopt), m, builtin, std::chrono::seconds(30));
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().message().starts_with("启动失败：")) << started.error().message();

    SetEnvironmentVariableW(L"PATH", toWide(oldPath).c_str());
    SetEnvironmentVariableW(L"ACTFIX_SUB", nullptr);
    SetCurrentDirectoryW(toWide(scratch.path()).c_str());

    auto home = homeFolder();
    ASSERT_TRUE(home);
    const std::string file = joinPath(cwd, "f.txt");
    // With no folder given, the first file's folder is used, and without files the home folder. A
    // given folder that does not exist also leads to home, not to the file's folder; one that
    // exists wins over the files.
    EXPECT_EQ(normalizeActionCwd("", {file}), cwd);
    EXPECT_EQ(normalizeActionCwd("", {}), *home);
    EXPECT_EQ(normalizeActionCwd(joinPath(scratch.path(), "gone"), {file}), *home);
    EXPECT_EQ(normalizeActionCwd(plugin, {file}), plugin);
}

TEST(ActionRun, MenuEntriesAndLabels) {
    ActionManifest m;
    m.label = "base";
    m.args = std::vector<std::string>{"a"};
    m.chrome = true;
    // `chrome` is false here while the plug-in has true: an entry's false must override, not be
    // taken as unset.
    m.menus = {ActionMenu{.key = "k", .label = "entry", .args = {"b"}, .chrome = false, .width = 0, .timeout = 0}};
    const ActionManifest e = applyActionMenu("k", m);
    EXPECT_EQ(e.label, "entry");
    EXPECT_EQ(e.args, std::optional<std::vector<std::string>>(std::vector<std::string>{"b"}));
    EXPECT_EQ(e.chrome, std::optional<bool>(false));
    // Keys are matched with case, and an unknown or empty key leaves the manifest as it is.
    EXPECT_EQ(applyActionMenu("K", m).label, "base");
    EXPECT_EQ(applyActionMenu("", m).label, "base");

    // "%name%" is the single file's name without its last extension, so a.tar.gz gives a.tar,
    // while the leading dot of .profile starts no extension. Several files give a fixed phrase and
    // no files leave the placeholder. Long names are cut and end in "…": 45 letters keep 40, and
    // Chinese names keep fewer characters.
    const struct {
        const char* label;
        std::vector<std::string> files;
        std::string want;
    } cases[] = {
        {"解压到 %name%", {"C:\\d\\a.tar.gz"}, "解压到 a.tar"},
        {"解压到 %name%", {"C:\\d\\a.txt", "C:\\d\\b.txt"}, "解压到 各自同名目录"},
        {"解压到 %name%", {}, "解压到 %name%"},
        {"%name%|%name%", {"C:\\d\\.profile"}, ".profile|.profile"},
        {"%name%", {"C:\\d\\" + std::string(45, 'a') + ".txt"}, std::string(40, 'a') + "…"},
        {"%name%", {"C:\\d\\" + std::string("中文中文中文中文中文中文中文中文中文中文中文") + ".txt"},
         std::string("中文中文中文中文中文中文中文中文中文中文") + "…"},
    };
    for (const auto& c : cases) EXPECT_EQ(actionMenuLabelText(c.label, c.files), c.want) << c.label;
}

// Goes through the service call, which takes the plug-in's id, the files as JSON text and the menu
// key, and has to find the manifest on disk by itself.
TEST(ActionRun, ServiceMethodFindsAndParses) {
    ScratchDir scratch("actservice");
    const std::string dump = scratch.file("dump.json");
    // "ARGV" in capitals must still select the template form, which the filled "%files%" argument
    // below shows.
    writePlugin(scratch.path(), "p", nlohmann::json{{"id", "p"}, {"type", "action"}, {"label", "L"}, {"cmd", actionfixExe()},
                                                    {"input", "ARGV"}, {"args", {"--dump", dump, "%files%"}},
                                                    {"menus", {{{"key", "m"}, {"args", {"--print", "from menu"}}}}}}
                                                        .dump());
    auto folders = foldersOf(scratch.path(), "builtin");
    // The braces make a JSON array with one string, the shape the files text must have.
    const std::string files = nlohmann::json{scratch.file("x.txt")}.dump();
    auto out = actionRun(folders, "", "p", "", "", files, "", "");
    ASSERT_TRUE(out) << out.error().message();
    const auto d = readDump(dump);
    EXPECT_EQ(argsOf(d), (std::vector<std::string>{"--dump", dump, scratch.file("x.txt")}));
    EXPECT_TRUE(iequalsAscii(d["cwd"].get<std::string>(), scratch.path()));  // the first file's folder
    // The last argument is the menu key; the entry's arguments replace the plug-in's. An empty
    // files text means no list and is not a parse error.
    EXPECT_EQ(actionRun(folders, "", "p", "", "", "", "", "m").value_or("?"), "from menu");
    EXPECT_EQ(actionRun(folders, "", "q", "", "", "", "", "").error().message(), "动作插件不存在：q");
    // Cut-off JSON, an array holding something other than strings, and an object instead of an
    // array are all refused with the same opening words.
    for (const char* bad : {"{", "[1]", "{}"}) {
        auto r = actionRun(folders, "", "p", "", "", bad, "", "");
        ASSERT_FALSE(r) << bad;
        EXPECT_TRUE(r.error().message().starts_with("文件列表解析失败：")) << r.error().message();
    }
}

}  // namespace
