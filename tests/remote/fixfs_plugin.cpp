#include "tests/remote/fixfs_plugin.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <sstream>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"

namespace tarvok::test {

FixFsPlugins::FixFsPlugins() {
    createDirs(root());
    const std::string r = root();
    folders_ = std::make_shared<PluginFolders>(PluginFolderSources{[r] { return r; }, [] { return std::string(); }});
}

std::string FixFsPlugins::install(const std::string& dirName, const std::string& capability) {
    const std::string d = dir(dirName);
    createDirs(d);
    CopyFileW(toWide(FIXFS_EXE).c_str(), toWide(d + "\\fixfs.exe").c_str(), FALSE);
    (void)writeFileAtomic(d + "\\plugin.json", R"({"name": "Fix FS", "type": "FileSystem", "cmd": "fixfs.exe", "filesystem": )" +
                                                   capability + "}");
    return d;
}

void FixFsPlugins::setMode(const std::string& dirName, const std::string& lines) const {
    (void)writeFileAtomic(dir(dirName) + "\\fixfs-mode.txt", lines.empty() ? "" : lines + "\n");
}

std::vector<std::string> FixFsPlugins::starts(const std::string& dirName) const {
    std::vector<std::string> out;
    auto text = readFile(dir(dirName) + "\\fixfs-starts.log");
    if (!text) return out;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        // "start PID SOURCE"
        const size_t a = line.find(' '), b = line.find(' ', a + 1);
        if (b != std::string::npos) out.push_back(line.substr(b + 1));
    }
    return out;
}

bool FixFsPlugins::waitForWaiting(const std::string& dirName, size_t count) const {
    for (int i = 0; i < 600; ++i) {
        if (auto text = readFile(dir(dirName) + "\\fixfs-waiting.log");
            text && size_t(std::count(text->begin(), text->end(), '\n')) >= count)
            return true;
        Sleep(100);
    }
    return false;
}

std::string fixfsLocation(const std::string& folder, const std::string& user) {
    std::string f = folder;
    std::replace(f.begin(), f.end(), '\\', '/');
    return "fixfs://" + (user.empty() ? "" : user + "@") + "localhost/" + f;
}

}  // namespace tarvok::test
