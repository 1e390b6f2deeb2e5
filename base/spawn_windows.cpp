#include "base/spawn_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <thread>

#include "base/process_information_windows.h"
#include "base/text.h"

namespace tarvok {

const ErrorTag errElevationRequiredTag{"elevationRequired"};

namespace {

bool sameEnvName(std::wstring_view entry, std::wstring_view name) {
    if (entry.size() <= name.size() || entry[name.size()] != L'=') return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (std::towupper(entry[i]) != std::towupper(name[i])) return false;
    }
    return true;
}

}  // namespace

std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::pair<std::wstring, std::wstring>> add;
    for (const auto& [n, v] : extra) add.emplace_back(toWide(n), toWide(v));
    std::wstring block;
    if (LPWCH env = GetEnvironmentStringsW()) {
        for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
            std::wstring_view entry(p);
            bool replaced = false;
            for (const auto& a : add) replaced = replaced || sameEnvName(entry, a.first);
            if (replaced) continue;
            block.append(entry);
            block.push_back(L'\0');
        }
        FreeEnvironmentStringsW(env);
    }
    for (const auto& [n, v] : add) {
        block += n + L"=" + v;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

namespace {

// The start's texts as CreateProcessW takes them: null where the start leaves a part to the system.
struct WideStart {
    explicit WideStart(const ProcessStart& start)
        : app(toWide(start.application)), cmd(toWide(start.commandLine)), dir(toWide(start.workDir)),
          useDir(!(start.workDir.empty() || start.workDir == ".")) {
        if (!start.env.empty()) env = environmentBlock(start.env);
    }
    const wchar_t* application() const { return app.empty() ? nullptr : app.c_str(); }
    wchar_t* commandLine() { return cmd.data(); }
    void* environment() { return env.empty() ? nullptr : env.data(); }
    const wchar_t* workDir() const { return useDir ? dir.c_str() : nullptr; }
    DWORD environmentFlag() const { return env.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT; }

    std::wstring app, cmd, dir, env;
    bool useDir;
};

Error startFailure(DWORD code) {
    return Error(win32Message(code), code == 740 /* ERROR_ELEVATION_REQUIRED */ ? &errElevationRequiredTag : nullptr);
}

// Creates the process with its standard streams on the given handles, which are the only ones it
// inherits (the handle list). Answers the process and its id; the thread handle is closed.
Result<StartedProcess> createWithStdHandles(const ProcessStart& start, HANDLE in, HANDLE out, HANDLE err, bool hidden) {
    std::vector<HANDLE> inherit;
    for (HANDLE h : {in, out, err})
        if (h && std::find(inherit.begin(), inherit.end(), h) == inherit.end()) inherit.push_back(h);
    SIZE_T attrSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
    std::vector<unsigned char> attrBuf(attrSize);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)) return fail(lastError("进程属性"));
    UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(), inherit.size() * sizeof(HANDLE),
                              nullptr, nullptr);

    WideStart w(start);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | (hidden ? STARTF_USESHOWWINDOW : 0);
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = err;
    si.lpAttributeList = attrs;
    PROCESS_INFORMATION pi{};
    const DWORD flags = start.creationFlags | EXTENDED_STARTUPINFO_PRESENT | w.environmentFlag();
    const BOOL ok = CreateProcessW(w.application(), w.commandLine(), nullptr, nullptr, TRUE, flags, w.environment(),
                                   w.workDir(), &si.StartupInfo, &pi);
    const DWORD code = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    if (!ok) return fail(startFailure(code));
    CreatedProcess created = adoptProcessInformation(pi);
    StartedProcess started;
    started.process = std::move(created.process);
    started.pid = created.pid;
    return started;
}

}  // namespace

Result<StartedProcess> startProcess(const ProcessStart& start) {
    WideStart w(start);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const DWORD flags = start.creationFlags | w.environmentFlag();
    if (!CreateProcessW(w.application(), w.commandLine(), nullptr, nullptr, FALSE, flags, w.environment(), w.workDir(),
                        &si, &pi))
        return fail(startFailure(GetLastError()));
    CreatedProcess created = adoptProcessInformation(pi);
    StartedProcess out;
    out.process = std::move(created.process);
    out.pid = created.pid;
    return out;
}

Result<FinishedProcess> runToEnd(const ProcessStart& start, unsigned long timeoutMs) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE rd = nullptr, wr = nullptr;
    if (!CreatePipe(&rd, &wr, &sa, 0)) return fail(lastError("创建管道"));
    UniqueFile readEnd(rd), writeEnd(wr);
    SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);

    auto started = createWithStdHandles(start, nullptr, wr, wr, false);
    if (!started) return fail(started.error());
    UniqueHandle process = std::move(started->process);
    writeEnd.reset();  // the child holds the only write end now: reading ends when it does

    FinishedProcess out;
    std::thread reader([&] {
        char buf[4096];
        DWORD got = 0;
        while (ReadFile(readEnd.get(), buf, sizeof buf, &got, nullptr) && got) out.output.append(buf, got);
    });
    if (WaitForSingleObject(process.get(), timeoutMs) == WAIT_TIMEOUT) {
        out.timedOut = true;
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), 5000);
    }
    reader.join();
    DWORD exitCode = 0;
    GetExitCodeProcess(process.get(), &exitCode);
    out.exitCode = exitCode;
    return out;
}

Result<PipedProcess> startPiped(const ProcessStart& start, bool pipeErrors) {
    // Our ends are never inheritable; the child's ends are, and the handle list passes only them.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    PipedProcess out;
    UniqueFile childIn, childOut, childErr;
    if (!CreatePipe(childIn.put(), out.input.put(), &sa, 0) || !CreatePipe(out.output.put(), childOut.put(), &sa, 0))
        return fail(lastError("创建管道"));
    SetHandleInformation(out.input.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out.output.get(), HANDLE_FLAG_INHERIT, 0);
    if (pipeErrors) {
        if (!CreatePipe(out.errors.put(), childErr.put(), &sa, 0)) return fail(lastError("创建管道"));
        SetHandleInformation(out.errors.get(), HANDLE_FLAG_INHERIT, 0);
    } else {
        childErr.reset(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    }

    auto started = createWithStdHandles(start, childIn.get(), childOut.get(), childErr ? childErr.get() : nullptr, true);
    if (!started) return fail(started.error());
    out.process = std::move(started->process);
    out.pid = started->pid;
    return out;  // the child's ends close here: the pipes end when the child's copies do
}

}  // namespace tarvok
