// The browser page surface and the test-mode surface (see page_surface.h).
//
// Under Wine the browser is the host's Chromium, a Unix program: Wine starts it but gives
// no usable process handle, so it is started through /bin/sh, which writes its own pid and
// start time to a file and then becomes the browser (exec), and it is ended with kill(1).
// Process ids come round again within minutes on a busy machine (the host's pid_max is often
// 32768), so a pid is killed only while its start time still matches: a start that handed its
// window to the running browser ended at once, and its number may belong to anyone by now.
// A window's closing shows on its page's event stream (the page server's onDisconnected), not
// through the process: a second start with the same profile hands its window to the running
// browser and exits.
#include "webshell/page_surface.h"

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "base/handles.h"
#include "base/process_information_windows.h"
#include "base/host_program_windows.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "webshell/browser_profile.h"
#include "webshell/page_server.h"

namespace tarvok::webshell {

namespace browser {

std::vector<std::string> flags(const std::string& userDataDir, const std::vector<std::string>& disabledFeatures,
                               bool root) {
    std::vector<std::string> f = {"--user-data-dir=" + userDataDir, "--no-first-run", "--no-default-browser-check",
                                  "--disable-sync", "--disable-background-networking", "--disable-component-update",
                                  // a pinch on a touch screen or pad would zoom the whole interface
                                  "--disable-pinch"};
    if (!disabledFeatures.empty()) {
        std::string joined;
        for (auto& name : disabledFeatures) joined += (joined.empty() ? "" : ",") + name;
        f.push_back("--disable-features=" + joined);
    }
    if (root) {  // Chromium refuses to run as root with its sandbox; --test-type hides the warning bar
        f.push_back("--no-sandbox");
        f.push_back("--test-type");
    }
    return f;
}

std::string shellQuote(const std::string& arg) {
    std::string out = "'";
    for (char c : arg) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

bool runningUnderWine() { return tarvok::runningUnderWine(); }

std::string readSmallFile(const std::wstring& path) {
    UniqueFile f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr));
    if (!f) return {};
    std::string out(8192, '\0');
    DWORD got = 0;
    if (!ReadFile(f.get(), out.data(), static_cast<DWORD>(out.size()), &got, nullptr)) return {};
    out.resize(got);
    return out;
}

bool hostIsRoot() {
    if (!runningUnderWine()) return false;  // Windows: Edge needs no root flags
    // /proc/self is the reading process itself: the Wine process, which runs as the host user.
    std::string status = readSmallFile(L"Z:\\proc\\self\\status");
    auto at = status.find("\nUid:");
    if (at == std::string::npos) return false;
    size_t i = at + 5;
    while (i < status.size() && (status[i] == ' ' || status[i] == '\t')) ++i;
    size_t j = i;
    while (j < status.size() && isdigit(static_cast<unsigned char>(status[j]))) ++j;
    return j > i && status.substr(i, j - i) == "0";  // the real uid
}

std::string unixPath(const std::string& windowsPath) {
    using Fn = char*(CDECL*)(LPCWSTR);
    auto fn = reinterpret_cast<Fn>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
    if (!fn) return {};
    char* p = fn(toWide(windowsPath).c_str());
    if (!p) return {};
    std::string out = p;
    HeapFree(GetProcessHeap(), 0, p);
    return out;
}

}  // namespace browser

namespace {

// ---- the surfaces --------------------------------------------------------------------------

// Commands reach the browser window through its page (the page runtime obeys them).
class CommandSurface : public PageSurface {
public:
    CommandSurface(PageServer& server, uint64_t windowId) : server_(server), windowId_(windowId) {}
    void close() override { server_.sendSurfaceCommand(windowId_, Json{{"op", "close"}}); }
    void focus() override { server_.sendSurfaceCommand(windowId_, Json{{"op", "focus"}}); }
    void resize(int w, int h) override {
        server_.sendSurfaceCommand(windowId_, Json{{"op", "resize"}, {"width", w}, {"height", h}});
    }
    void move(int x, int y) override { server_.sendSurfaceCommand(windowId_, Json{{"op", "move"}, {"x", x}, {"y", y}}); }
    SurfaceCapabilities capabilities() const override { return {}; }  // a browser window: none of them

protected:
    PageServer& server_;
    uint64_t windowId_;
};

class BrowserSurface final : public CommandSurface {
public:
    BrowserSurface(PageServer& server, uint64_t windowId, BrowserHost& host) : CommandSurface(server, windowId), host_(host) {}
    Status open(const std::string& url) override { return host_.launch(url); }
    bool ownsBrowserWindow() const override { return true; }

private:
    BrowserHost& host_;
};

// Test mode: the launch address goes to the file; whoever opens it is the surface.
class UrlFileSurface final : public CommandSurface {
public:
    UrlFileSurface(PageServer& server, uint64_t windowId, std::shared_ptr<LaunchAddressFile> file)
        : CommandSurface(server, windowId), file_(std::move(file)) {}
    Status open(const std::string& url) override { return file_->appendLine(url); }
    bool ownsBrowserWindow() const override { return false; }
    SurfaceCapabilities capabilities() const override {
        SurfaceCapabilities c;
        c.loadsHidden = true;  // the address is written at creation, hidden or not
        return c;
    }

private:
    std::shared_ptr<LaunchAddressFile> file_;
};

// ---- the browser processes -----------------------------------------------------------------

// The profile's preferences before each start. A browser that already runs keeps what it read at
// its own start (these very settings), and a window still opens when they can't be written.
void keepBrowserToolsOff(const std::string& userDataDir) {
    if (auto s = browser::prepareProfile(userDataDir); !s)
        fprintf(stderr, "browser profile: %s\n", s.error().message().c_str());
}

// Under Wine: the host's Chromium through /bin/sh (see the top of this file).
class WineChromiumHost final : public BrowserHost {
public:
    explicit WineChromiumHost(Config c) : cfg_(std::move(c)) {}
    ~WineChromiumHost() override { terminate(); }

    Status launch(const std::string& url) override {
        if (auto s = createDirs(cfg_.userDataDir); !s) return s;
        keepBrowserToolsOff(cfg_.userDataDir);
        std::string profile = browser::unixPath(cfg_.userDataDir);
        if (profile.empty()) return fail("无法取得浏览器配置文件夹的 Unix 路径: " + cfg_.userDataDir);
        std::string pidFile = joinPath(tempDir(), fmt::format("tarvok-browser-{}-{}.pid", GetCurrentProcessId(), ++starts_));
        DeleteFileW(toWide(pidFile).c_str());
        std::string pidUnix = browser::unixPath(pidFile);
        if (pidUnix.empty()) return fail("无法取得临时文件的 Unix 路径: " + pidFile);

        // The shell's pid and start time; exec keeps both for the browser.
        std::string script = "echo $$ $(" + startTimeOf("/proc/$$/stat") + ") > " + browser::shellQuote(pidUnix) +
                             "; exec chromium";
        for (auto& f : browser::flags(profile, cfg_.disabledFeatures, browser::hostIsRoot()))
            script += " " + browser::shellQuote(f);
        script += " " + browser::shellQuote("--app=" + url);
        script += " </dev/null >/dev/null 2>&1";
        if (auto s = runUnix({"/bin/sh", "-c", script}); !s) return s;

        // The pid shows once the shell ran; keep it to watch and end the browser later.
        for (int i = 0; i < 100; ++i) {
            std::string text = trim(readAll(pidFile));
            if (!text.empty()) {
                DeleteFileW(toWide(pidFile).c_str());
                const size_t blank = text.find(' ');
                Started started{text.substr(0, blank), blank == std::string::npos ? "" : text.substr(blank + 1)};
                if (!digitsOnly(started.pid) || !digitsOnly(started.startTime))
                    return fail("浏览器的进程号无法读取: " + text);
                std::lock_guard lock(mu_);
                started_.push_back(std::move(started));
                return {};
            }
            Sleep(20);
        }
        return fail("浏览器没有启动（/bin/sh 没有写出进程号）");
    }

    void terminate() override {
        std::vector<Started> started;
        {
            std::lock_guard lock(mu_);
            started.swap(started_);
        }
        std::string script;
        for (const auto& p : started)
            script += "[ \"$(" + startTimeOf("/proc/" + p.pid + "/stat") + ")\" = " + p.startTime +
                      " ] && kill " + p.pid + " 2>/dev/null; ";
        if (!script.empty()) runUnix({"/bin/sh", "-c", script + "exit 0"});
    }

private:
    // A started browser: its process id and its start time (field 22 of /proc/<pid>/stat).
    struct Started {
        std::string pid, startTime;
    };
    // A shell command printing the start time of the process of a stat file; the fields
    // are counted after the closing parenthesis of the name, which may itself hold blanks.
    static std::string startTimeOf(const std::string& statFile) {
        return "sed 's/.*) //' " + statFile + " 2>/dev/null | cut -d' ' -f20";
    }
    static bool digitsOnly(const std::string& t) {
        return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
    }
    static std::string readAll(const std::string& path) { return browser::readSmallFile(toWide(path)); }
    // Wine starts a Unix program named by its path; there is no handle worth keeping.
    static Status runUnix(const std::vector<std::string>& args) { return startHostProgram(args); }

    Config cfg_;
    std::mutex mu_;
    std::vector<Started> started_;
    std::atomic<unsigned> starts_{0};
};

// On Windows: the system's Edge, found through its App Paths entry.
class EdgeHost final : public BrowserHost {
public:
    explicit EdgeHost(Config c) : cfg_(std::move(c)) {}
    ~EdgeHost() override { terminate(); }

    Status launch(const std::string& url) override {
        std::string edge = edgePath();
        if (edge.empty()) return fail("找不到 Microsoft Edge（App Paths\\msedge.exe）");
        if (auto s = createDirs(cfg_.userDataDir); !s) return s;
        keepBrowserToolsOff(cfg_.userDataDir);
        std::vector<std::string> args = {edge};
        for (auto& f : browser::flags(cfg_.userDataDir, cfg_.disabledFeatures, false)) args.push_back(f);
        args.push_back("--app=" + url);
        std::wstring cmd = toWide(buildCommandLine(args));
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(toWide(edge).c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return fail(lastError("启动 Microsoft Edge"));
        CreatedProcess created = adoptProcessInformation(pi);
        std::lock_guard lock(mu_);
        processes_.push_back(std::move(created.process));
        return {};
    }

    void terminate() override {
        std::vector<UniqueHandle> procs;
        {
            std::lock_guard lock(mu_);
            procs.swap(processes_);
        }
        for (auto& p : procs) {
            if (WaitForSingleObject(p.get(), 0) == WAIT_TIMEOUT) TerminateProcess(p.get(), 0);
        }
    }

private:
    static std::string edgePath() {
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            wchar_t buf[MAX_PATH * 2];
            DWORD size = sizeof buf;
            if (RegGetValueW(root, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe", nullptr,
                             RRF_RT_REG_SZ, nullptr, buf, &size) == ERROR_SUCCESS) {
                std::string p = toUtf8(buf);
                if (p.size() > 2 && p.front() == '"' && p.back() == '"') p = p.substr(1, p.size() - 2);
                if (!p.empty()) return p;
            }
        }
        return {};
    }

    Config cfg_;
    std::mutex mu_;
    std::vector<UniqueHandle> processes_;
};

}  // namespace

std::unique_ptr<BrowserHost> BrowserHost::create(Config config) {
    if (browser::runningUnderWine()) return std::make_unique<WineChromiumHost>(std::move(config));
    return std::make_unique<EdgeHost>(std::move(config));
}

Status LaunchAddressFile::appendLine(const std::string& line) {
    std::lock_guard lock(mu_);
    UniqueFile f(CreateFileW(toWide(path_).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return fail(lastError("打开地址文件 " + path_));
    const std::string text = line + "\n";
    DWORD wrote = 0;
    if (!WriteFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) || wrote != text.size())
        return fail(lastError("写入地址文件 " + path_));
    return {};
}

std::unique_ptr<PageSurface> makePageSurface(PageServer& server, uint64_t windowId,
                                             std::shared_ptr<LaunchAddressFile> urlFile, BrowserHost* browser) {
    if (urlFile) return std::make_unique<UrlFileSurface>(server, windowId, std::move(urlFile));
    return std::make_unique<BrowserSurface>(server, windowId, *browser);
}

}  // namespace tarvok::webshell
