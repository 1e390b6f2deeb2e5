/*
 * Makes scratch folders and runs child programs with their output captured. runProcess hands the
 * child the write ends of two pipes, closes its own copies and reads both pipes on threads while
 * it waits, so a child that writes a lot to either one doesn't stall on a full pipe. runTarvok is
 * the same call with the path chosen by tarvokExe.
 */
#include "tests/support/test_support.h"

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "base/handles.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"

namespace tarvok::test {

ScratchDir::ScratchDir(const std::string& tag) {
    // Tells apart folders made by this process within the same clock tick.
    static std::atomic<int> counter{0};
    path_ = tempDir() + "\\tarvok-test-" + tag + "-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(counter++) + "-" + std::to_string(GetTickCount64());
    createDirs(path_);
}

ScratchDir::~ScratchDir() { removeTree(path_); }

// Reads until the pipe breaks, which happens when its last write end is closed. The caller must
// therefore have closed its own write end, or this never returns.
static void drain(HANDLE h, std::string& out) {
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) out.append(buf, got);
}

ProcessResult runProcess(const std::string& exe, const std::vector<std::string>& args, unsigned timeoutMs,
                         const std::vector<std::string>& extraEnv) {
    ProcessResult r;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE outR, outW, errR, errW;
    CreatePipe(&outR, &outW, &sa, 0);
    CreatePipe(&errR, &errW, &sa, 0);
    UniqueFile outRead(outR), outWrite(outW), errRead(errR), errWrite(errW);
    // The pipes are made inheritable at both ends; the read ends are taken out again so that the
    // child gets just the ends it writes to.
    SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errR, HANDLE_FLAG_INHERIT, 0);

    std::vector<std::string> all{exe};
    all.insert(all.end(), args.begin(), args.end());
    // Kept in a variable of its own because CreateProcessW may write into the command line buffer.
    std::wstring cmd = toWide(buildCommandLine(all));

    std::wstring env;
    // Without extra entries env stays empty and the child inherits the environment as it is.
    // Otherwise the block is copied entry by entry, since a given block replaces the inherited
    // one: "A=1" and "B=2" become A=1\0B=2\0\0.
    if (!extraEnv.empty()) {
        wchar_t* block = GetEnvironmentStringsW();
        for (wchar_t* p = block; *p; p += wcslen(p) + 1) env.append(p).push_back(L'\0');
        FreeEnvironmentStringsW(block);
        for (auto& e : extraEnv) env.append(toWide(e)).push_back(L'\0');
        env.push_back(L'\0');
    }

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = outW;
    si.hStdError = errW;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(toWide(exe).c_str(), cmd.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.empty() ? nullptr : env.data(), nullptr, &si, &pi)) {
        r.exitCode = 0xFFFFFFFF;
        // The error is read before the handles are closed below, as those calls could change it.
        r.err = "CreateProcess failed: " + std::to_string(GetLastError());
        // A child that died while it started (under Wine, its loader) may have said why.
        outWrite.reset();
        errWrite.reset();
        std::string said;
        drain(outR, said);
        drain(errR, said);
        if (!said.empty()) r.err += "\n" + said;
        return r;
    }
    UniqueHandle proc(pi.hProcess), thread(pi.hThread);
    // Must come before the readers are joined: with a write end still open here, they would wait
    // for ever.
    outWrite.reset();
    errWrite.reset();
    std::thread readOut([&] { drain(outR, r.out); });
    std::thread readErr([&] { drain(errR, r.err); });
    if (WaitForSingleObject(proc.get(), timeoutMs) == WAIT_TIMEOUT) {
        r.timedOut = true;
        TerminateProcess(proc.get(), 99);
        // TerminateProcess only starts the ending, so the process gets up to 5 seconds to be gone
        // before its exit code, then 99, is read.
        WaitForSingleObject(proc.get(), 5000);
    }
    readOut.join();
    readErr.join();
    GetExitCodeProcess(proc.get(), &r.exitCode);
    return r;
}

namespace {

std::string windowsForm(std::string path) {
    for (auto& c : path)
        if (c == '/') c = '\\';
    return path;
}

}  // namespace

std::string tarvokExe() {
    // A variable that is set but empty counts as not set, and the path from the build is used.
    if (auto e = envVar("TARVOK_EXE"); e && !e->empty()) return *e;
    return windowsForm(TARVOK_EXE_PATH);
}

std::string tarvokTestBuildExe() { return windowsForm(TARVOK_TEST_BUILD_PATH); }

ProcessResult runTarvok(const std::vector<std::string>& args, unsigned timeoutMs, const std::vector<std::string>& extraEnv) {
    return runProcess(tarvokExe(), args, timeoutMs, extraEnv);
}

}  // namespace tarvok::test
