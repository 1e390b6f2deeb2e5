/*
 * Lists the standard folders by walking one fixed table: each entry's path comes from the system
 * or, failing that, from its fallback, and entries left without a path are dropped.
 */
#include "fs/knownfolders_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>

#include "base/paths.h"
#include "base/text.h"
#include "fs/paths.h"

namespace tarvok {

namespace {

// The fallback is a folder name to join to the home folder or, when it starts with shell:::, a
// complete path used as it stands.
struct StandardFolder {
    const KNOWNFOLDERID* id;
    const char* fallback;
    const char* displayName;
};

const StandardFolder kStandardFolders[] = {
    {&FOLDERID_Desktop, "Desktop", "桌面"},
    {&FOLDERID_Downloads, "Downloads", "下载"},
    {&FOLDERID_Documents, "Documents", "文档"},
    {&FOLDERID_Pictures, "Pictures", "图片"},
    {&FOLDERID_Music, "Music", "音乐"},
    {&FOLDERID_Videos, "Videos", "视频"},
    {&FOLDERID_RecycleBinFolder, "shell:::RecycleBinFolder", "回收站"},
};

}  // namespace

std::vector<ShellItem> knownFolders() {
    const auto home = homeFolder();
    std::vector<ShellItem> out;
    for (const auto& f : kStandardFolders) {
        // An error and an empty answer are treated alike: both lead to the fallback.
        std::string path = knownFolderPath(*f.id, false, "").value_or(std::string());
        if (path.empty()) {
            const std::string_view fallback = f.fallback;
            if (fallback.starts_with("shell:::")) {
                path = f.fallback;
            } else if (home) {
                path = joinPath(*home, fallback);
                (void)createDirs(path);
            } else {
                continue;
            }
        }
        out.push_back(ShellItem{f.displayName, path, false, {}});
    }
    return out;
}

}  // namespace tarvok
