// The page's opening and launching methods: open an item, start a path as a double click does,
// start a bare command in a folder, run a file as administrator.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>

#include "base/cmdline_windows.h"
#include "base/extension.h"
#include "base/paths.h"
#include "base/quoted_text.h"
#include "base/text.h"
#include "fs/location_owner.h"
#include "fs/paths.h"
#include "shell/openpath_windows.h"
#include "shell/procprobe_windows.h"
#include "shell/runas_windows.h"

namespace tarvok {

namespace {

// The item's attributes, or the system's error of the existence test.
Result<DWORD> attributesOf(const std::string& path) {
    const DWORD a = GetFileAttributesW(toWide(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return fail(Error(win32Message(GetLastError())));
    return a;
}

bool isFile(const std::string& path) {
    const DWORD a = GetFileAttributesW(toWide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> splitList(const std::string& s) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= s.size()) {
        size_t end = s.find(';', pos);
        if (end == std::string::npos) end = s.size();
        std::string part = trim(std::string_view(s).substr(pos, end - pos));
        if (!part.empty()) out.push_back(std::move(part));
        pos = end + 1;
    }
    return out;
}

bool isAbsoluteDir(const std::string& d) {
    return (d.size() >= 3 && d[1] == ':' && (d[2] == '\\' || d[2] == '/')) || d.starts_with("\\\\");
}

// The registered application path of a program name (HKCU first, then HKLM).
std::string registeredAppPath(const std::string& name) {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        for (const std::string& n : {name, name + ".exe"}) {
            const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + toWide(n);
            wchar_t buf[MAX_PATH * 2];
            DWORD size = sizeof buf;
            if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, buf, &size) ==
                ERROR_SUCCESS) {
                std::string p = trim(toUtf8(buf));
                if (p.size() >= 2 && p.front() == '"' && p.back() == '"') p = p.substr(1, p.size() - 2);
                if (isFile(p)) return p;
            }
        }
    }
    return {};
}

}  // namespace

// A bare program name looked up on the program search path alone (absolute entries of PATH, with
// the extensions of PATHEXT when the name has none), then among the registered application paths.
// The working folder is never searched: a file planted there must not run in the program's place.
std::string findProgramOnSearchPath(const std::string& name) {
    std::vector<std::string> exts;
    if (lowerDottedExtension(name).empty()) {
        exts = splitList(envVar("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD"));
    } else {
        exts.push_back("");
    }
    for (const std::string& dir : splitList(envVar("PATH").value_or(""))) {
        std::string d = dir;
        if (d.size() >= 2 && d.front() == '"' && d.back() == '"') d = d.substr(1, d.size() - 2);
        if (!isAbsoluteDir(d)) continue;  // "." and relative entries would name the working folder
        for (const std::string& ext : exts) {
            const std::string candidate = joinPath(d, name + ext);
            if (isFile(candidate)) return candidate;
        }
    }
    return registeredAppPath(name);
}

Status OpenPath(const OpeningHooks& hooks, const LocationOwners& owners, const std::string& rawPath) {
    const std::string path = trim(rawPath);
    const LocationKind kind = locationKindOf(path);
    if (kind == LocationKind::WebDav || kind == LocationKind::ExtFs || kind == LocationKind::Device) {
        auto owner = owners.owner(kind);
        if (!owner) return fail(unsupportedAt(path));
        return owner->items->openItem(path);
    }
    if (path.starts_with("shell:::")) return openShellLocation(path);
    auto resolved = resolvePath(path);
    if (!resolved) return std::unexpected(resolved.error());
    auto attrs = attributesOf(*resolved);
    if (!attrs) return std::unexpected(attrs.error());
    return openWithDefault(hooks, *resolved, (*attrs & FILE_ATTRIBUTE_DIRECTORY) != 0);
}

Status OpenExternal(const OpeningHooks& hooks, const std::string& rawTarget) {
    const std::string target = trim(rawTarget);
    if (target.empty()) return fail("目标为空");
    // An address ("://" anywhere, or a mail address) goes to the URL opener, which hands on web
    // and mail addresses only: another scheme ("file:", "ms-settings:", a program's own) is
    // refused there, never given to whatever program the system has registered for it. Any other
    // text is an item: "shell:startup" or "javascript:…" is no path and fails as one.
    if (target.find("://") != std::string::npos || target.starts_with("mailto:")) return openExternalURL(target);
    auto resolved = resolvePath(target);
    if (!resolved) return std::unexpected(resolved.error());
    auto attrs = attributesOf(*resolved);
    if (!attrs) return std::unexpected(attrs.error());
    return openWithDefault(hooks, *resolved, (*attrs & FILE_ATTRIBUTE_DIRECTORY) != 0);
}

Status LaunchPath(const OpeningHooks& hooks, const std::string& rawPath) {
    // A path names an item as it stands: "%USERNAME%.bat" is that file, never a template whose
    // references are put in (which would start another file, or none).
    const std::string path = trim(rawPath);
    if (path.empty()) return fail("启动：路径为空");
    const DWORD a = GetFileAttributesW(toWide(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return fail("启动：路径不存在（" + path + "）");
    if (a & FILE_ATTRIBUTE_DIRECTORY) {
        auto h = shellExecuteMaskEx("open", path, "", path, kMaskOpenFolder);
        if (!h) return fail("打开目录失败: " + h.error().message());
        return {};
    }
    const std::string dir = parentDir(path);
    const std::string ext = lowerDottedExtension(path);
    if (ext == ".bat" || ext == ".cmd") {
        // The path reaches the interpreter through its environment (see startBatchFile).
        if (startBatchFile(path, dir, hooks.startedProgram)) return {};
    } else if (ext == ".exe" || ext == ".com") {
        const auto sub = peSubsystemOf(path);
        if (sub && *sub == kSubsystemWindowsCui ? bool(startConsoleProgram(path, dir, hooks.startedProgram))
                                                : bool(createProcessDetached(path, "", dir)))
            return {};
    }
    auto h = shellExecuteMaskEx("open", path, "", dir, kMaskOpenFolder);
    if (!h) return fail("启动失败: " + h.error().message());
    return {};
}

Status LaunchCommandIn(const std::string& rawDir, const std::string& rawCommand) {
    const std::string command = trim(rawCommand);
    if (command.empty()) return fail("命令为空");
    if (command.find_first_of("\\/: \t") != std::string::npos) return fail("不是可启动的命令名: " + quotedEscaped(command));
    const std::string dir = trim(rawDir);
    if (dir.empty()) return fail("主页无法启动命令");
    if (dir.starts_with("shell:::") || dir.starts_with("::{") || isWebDavPath(dir) || dir.starts_with("extfs://"))
        return fail("虚拟位置无法启动命令");
    auto resolved = resolvePath(dir);
    if (!resolved) return std::unexpected(resolved.error());
    if (!isDirectory(*resolved)) return fail("工作目录不存在");
    const std::string program = findProgramOnSearchPath(command);
    if (program.empty()) return fail("找不到程序: " + quotedEscaped(command));
    auto h = shellExecuteMaskEx("open", program, "", *resolved, kMaskFlagNoUi);
    if (!h) return std::unexpected(h.error());
    return {};
}

Status RunAsAdmin(const OpeningHooks& hooks, const std::string& rawPath) {
    auto resolved = resolvePath(trim(rawPath));
    if (!resolved) return std::unexpected(resolved.error());
    if (isDirectory(*resolved)) return fail("文件夹不支持以管理员身份运行");
    return runElevatedFile(hooks, *resolved);
}

bool CanRunAsAdmin(const std::string& rawPath) {
    auto resolved = resolvePath(trim(rawPath));
    if (!resolved || isDirectory(*resolved)) return false;
    return runAsExtAllowed(*resolved);
}

}  // namespace tarvok
