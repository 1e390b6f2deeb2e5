// The plug-in list and an action's round trip against raw references in the same run:
//   1. ActionList over a plug-in folder of COUNT plug-ins (default 500) against a raw loop that
//      lists the sub-folders and parses each "plugin.json" with the JSON library;
//   2. an action run (the fixture program printing a line, through the runner with its job, pipes
//      and decoding) against starting the same program with CreateProcessW and reading its output
//      from an anonymous pipe.
// Prints the medians of rounds in which the two take turns going first (the raw side in round 1),
// and the ratios.
//
//   plugins_bench.exe <actionfix.exe> [count]
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "bench/bench_clock.h"
#include "plugins/action_run.h"
#include "plugins/plugin_lists.h"

using namespace tarvok;
using bench::nowMs;

namespace {

size_t rawList(const std::string& root) {
    WIN32_FIND_DATAW fd;
    UniqueFind find(FindFirstFileExW(toWide(root + "\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH));
    size_t n = 0;
    if (!find) return 0;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || fd.cFileName[0] == L'.') continue;
        auto bytes = readFile(root + "\\" + toUtf8(fd.cFileName) + "\\plugin.json");
        if (!bytes) continue;
        auto j = nlohmann::json::parse(*bytes, nullptr, false);
        if (!j.is_discarded() && j.contains("id")) ++n;
    } while (FindNextFileW(find.get(), &fd));
    return n;
}

std::string rawRun(const std::string& exe) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE rd = nullptr, wr = nullptr;
    CreatePipe(&rd, &wr, &sa, 0);
    SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = wr;
    si.hStdError = wr;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = toWide(buildCommandLine({exe, "--print", "bench output"}));
    CreateProcessW(toWide(exe).c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    CloseHandle(wr);
    std::string out;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(rd, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(rd);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: plugins_bench.exe <actionfix.exe> [count]\n");
        return 2;
    }
    const std::string exe = toUtf8(argv[1]);
    const int count = argc > 2 ? _wtoi(argv[2]) : 500;
    const std::string root = joinPath(tempDir(), "tarvok-bench-plugins-" + std::to_string(count));
    if (!isDirectory(joinPath(root, "p" + std::to_string(count - 1)))) {
        for (int i = 0; i < count; ++i) {
            nlohmann::json m{{"id", "bench." + std::to_string(i)}, {"name", "插件 " + std::to_string(i)}, {"type", "action"},
                             {"cmd", "tool.exe"}, {"label", "运行 %name%"}, {"ext", "zip,7z"}, {"iconType", "svg"},
                             {"icon", "<svg xmlns='http://www.w3.org/2000/svg'/>"},
                             {"menus", {{{"key", "a"}, {"label", "A"}}, {{"key", "b"}, {"label", "B"}, {"target", "dir"}}}}};
            if (!writeFileAtomic(joinPath(joinPath(root, "p" + std::to_string(i)), "plugin.json"), m.dump(2))) return 1;
        }
    }
    PluginFolders folders(PluginFolderSources{[root] { return root; }, [] { return std::string("builtin"); }});

    constexpr int kRounds = 7;
    double bestScan = 1e18;
    bench::Rounds lists, runs;
    size_t listed = 0, rawCount = 0;
    ActionManifest m;
    m.cmd = exe;
    m.input = "argv";
    m.args = std::vector<std::string>{"--print", "bench output"};
    ActionRunInput in;
    in.cwd = tempDir();
    // The list pair first, then the run pair: a process start leaves the system busy for a while
    // after it, which would weigh on whichever list form came next. Within a pair the two forms
    // alternate which goes first.
    for (int r = 0; r < kRounds; ++r) {
        std::string reply;
        double rawMs = 0, listMs = 0;
        for (int k = 0; k < 2; ++k) {
            const double t0 = nowMs();
            if ((k == 0) == (r % 2 == 0)) {
                rawCount = rawList(root);
                rawMs = nowMs() - t0;
            } else {
                reply = actionListJson(folders, "");
                listMs = nowMs() - t0;
            }
        }
        listed = nlohmann::json::parse(reply)["plugins"].size();
        const double s0 = nowMs();
        (void)folders.scan("").size();
        bestScan = std::min(bestScan, nowMs() - s0);
        lists.ref.push_back(rawMs);
        lists.ours.push_back(listMs);
    }
    for (int r = 0; r < kRounds; ++r) {
        double execMs = 0, actionMs = 0;
        std::string direct;
        Result<std::string> out;
        for (int k = 0; k < 2; ++k) {
            const double t0 = nowMs();
            if ((k == 0) == (r % 2 == 0)) {
                direct = rawRun(exe);
                execMs = nowMs() - t0;
            } else {
                out = runActionProcess(in, m, {}, std::chrono::seconds(30));
                actionMs = nowMs() - t0;
            }
        }
        if (!out || *out != direct || direct != "bench output") {
            std::fprintf(stderr, "the action's output differs: %s / %s\n", out ? out->c_str() : out.error().message().c_str(),
                         direct.c_str());
            return 2;
        }
        runs.ref.push_back(execMs);
        runs.ours.push_back(actionMs);
    }
    const auto fl = bench::timeFigure("plugins", "ActionList of " + std::to_string(listed) + " plug-ins", lists, "<= 1.30");
    const auto fr = bench::timeFigure("plugins", "an action's round trip", runs, "<= 1.20");
    std::printf("plug-ins        %zu listed (%zu parsed by the raw loop) in %s\n", listed, rawCount, root.c_str());
    std::printf("raw loop        %.1f ms (median of %d)\n", fl.ref, kRounds);
    std::printf("ActionList      %.1f ms (median of %d)\n", fl.ours, kRounds);
    std::printf("scan alone      %.1f ms (information only, best)\n", bestScan);
    std::printf("list ratio      %.2f (target <= 1.30) %s\n", fl.ratio, fl.ratio <= 1.3 ? "ok" : "OVER");
    std::printf("raw start+read  %.1f ms (median of %d)\n", fr.ref, kRounds);
    std::printf("action run      %.1f ms (median of %d)\n", fr.ours, kRounds);
    std::printf("run ratio       %.2f (target <= 1.20) %s\n", fr.ratio, fr.ratio <= 1.2 ? "ok" : "OVER");
    std::printf("(the raw side first in round 1, then in turns)\n");
    bench::result(fl);
    bench::result(fr);
    return 0;
}
