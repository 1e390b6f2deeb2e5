#include "menus/cmdline_interim.h"

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include "base/paths.h"
#include "base/text.h"
#include "shell/elevate_windows.h"

namespace tarvok {

std::string interimExpandWinEnv(const std::string& line) {
    std::wstring w = toWide(line);
    DWORD n = ExpandEnvironmentStringsW(w.c_str(), nullptr, 0);
    if (n == 0) return line;
    std::wstring out(n, L'\0');
    n = ExpandEnvironmentStringsW(w.c_str(), out.data(), n);
    if (n == 0) return line;
    out.resize(n - 1);
    return toUtf8(out);
}

std::pair<std::string, std::string> interimSplitCommandLine(const std::string& line) {
    std::string s = trim(line);
    size_t end;
    if (!s.empty() && s[0] == '"') {
        end = s.find('"', 1);
        end = end == std::string::npos ? s.size() : end + 1;
    } else {
        end = s.find_first_of(" \t");
        if (end == std::string::npos) end = s.size();
    }
    return {s.substr(0, end), trim(std::string_view(s).substr(end))};
}

std::vector<std::string> interimTokenizeArgs(const std::string& args) {
    std::vector<std::string> out;
    if (trim(args).empty()) return out;
    std::wstring line = L"x " + toWide(args);
    int n = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &n);
    if (!argv) return out;
    for (int i = 1; i < n; ++i) out.push_back(toUtf8(argv[i]));
    LocalFree(argv);
    return out;
}

namespace {
void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
}
}  // namespace

std::string interimSubstitutePathPlaceholders(const std::string& line, const std::string& path) {
    const std::string dir = (isDirectory(path) || !pathExists(path)) ? path : parentDir(path);
    std::string s = line;
    for (const char* p : {"1", "L", "V"}) {
        replaceAll(s, std::string("\"%") + p + "\"", "\"" + path + "\"");
        replaceAll(s, std::string("'%") + p + "'", "'" + path + "'");
    }
    replaceAll(s, "\"%W\"", "\"" + dir + "\"");
    replaceAll(s, "'%W'", "'" + dir + "'");
    for (const char* p : {"%1", "%L", "%V"}) replaceAll(s, p, "\"" + path + "\"");
    replaceAll(s, "%W", "\"" + dir + "\"");
    replaceAll(s, "%*", "");
    return s;
}

Status interimRunElevated(const std::string& line, const std::string& workDir) {
    auto [program, args] = interimSplitCommandLine(line);
    if (program.size() >= 2 && program.front() == '"') program = program.substr(1, program.size() - 2);
    std::wstring file = toWide(program), params = toWide(args), dir = toWide(workDir);
    SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof sei;
    sei.fMask = 0x400;
    sei.lpVerb = L"runas";
    sei.lpFile = file.c_str();
    sei.lpParameters = params.empty() ? nullptr : params.c_str();
    sei.lpDirectory = workDir.empty() || workDir == "." ? nullptr : dir.c_str();
    sei.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&sei)) {
        const DWORD code = GetLastError();
        return fail(Error(win32Message(code), code == ERROR_CANCELLED ? &errElevationCancelledTag : nullptr));
    }
    return {};
}

Status comInvokeInChild(const std::string&, const std::string&, uint32_t, const std::vector<std::string>&) {
    return fail("扩展菜单项的执行尚未接入");
}

}  // namespace tarvok
