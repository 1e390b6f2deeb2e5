/*
 * Lists the entries of a Send To folder and carries out the one the user picks. An empty folder
 * argument stands for the user's own Send To folder. Listing gives each file a label, its name
 * without the extension, and a display name that desktop.ini may supply; sending finds the entry
 * again by label and chooses the action by its extension. The display names are cached per folder
 * under a mutex, while the folder itself is read anew on each call.
 */
#include "shell/sendto_windows.h"

#include <shlwapi.h>

#include <algorithm>

#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/file_jobs.h"
#include "fs/knownfolders_windows.h"
#include "shell/icon_front.h"
#include "shell/regread_windows.h"
#include "shell/sendto_launch.h"
#include "shell/shortcut_windows.h"
#include "shell/zip_archive.h"

namespace tarvok {

namespace {

// Passed for each entry in turn, so a folder of ten could add up to two seconds when no icon is
// ready.
constexpr auto kIconWait = std::chrono::milliseconds(200);

struct FolderEntry {
    std::string name;
    bool isDir = false;
};

// The folder's entries in file-name order; none when it cannot be read.
std::optional<std::vector<FolderEntry>> readFolder(const std::string& dir) {
    if (dir.empty()) return std::nullopt;
    WIN32_FIND_DATAW fd;
    UniqueFind find(FindFirstFileExW(toWide(joinPath(dir, "*")).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                     nullptr, 0));
    if (!find) {
        // An empty drive root has not even "." to report, so the search finds nothing there; that
        // is an empty list, not a failure.
        if (GetLastError() == ERROR_FILE_NOT_FOUND && isDirectory(dir)) return std::vector<FolderEntry>{};
        return std::nullopt;
    }
    std::vector<FolderEntry> out;
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        out.push_back({toUtf8(name), (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileW(find.get(), &fd));
    // Names compare byte by byte, so "Zip" comes before "apps". sendToFile searches in this order
    // too.
    std::sort(out.begin(), out.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return out;
}

// Cuts at the last dot: "a.b.lnk" gives "a.b", and a name without a dot is returned whole.
std::string stemOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}
std::string extOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : lowerText(name.substr(dot));
}

// Collects the LocalizedFileNames section as a map from lower-cased file name to display text.
// When a name occurs twice, the later line wins.
std::map<std::string, std::string> parseLocalizedNames(const std::string& bytes) {
    std::map<std::string, std::string> names;
    size_t start = 0;
    if (bytes.size() >= 2 && ((uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) ||
                              (uint8_t(bytes[0]) == 0xFE && uint8_t(bytes[1]) == 0xFF)))
        start = 2;
    std::wstring wide;
    // Each pair of bytes makes one character, low byte first: 0x41 0x00 gives "A". A single byte
    // left at the end is dropped.
    for (size_t i = start; i + 1 < bytes.size(); i += 2)
        wide.push_back(wchar_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
    const std::string text = toUtf8(wide);
    bool inSection = false;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        // For the last line this moves one past the end, which is what stops the loop even when
        // the text has no final line break.
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = trim(line);
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            // Any other section header sets this back to false, so its lines are passed over.
            inSection = lowerText(trim(line.substr(1, line.size() - 2))) == "localizedfilenames";
            continue;
        }
        if (!inSection) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // The split is at the first "=", so later ones stay in the value.
        // "Mail.MAPIMail=@x.dll,-4" is stored under "mail.mapimail" with the value "@x.dll,-4".
        names[lowerText(trim(line.substr(0, eq)))] = trim(line.substr(eq + 1));
    }
    return names;
}

// A value that starts with "@" points to a string in a module's resources; other values are
// already the text. When loading fails the result is empty, and the listing falls back to the
// label.
std::string resolveIndirect(const std::string& value) {
    if (value.empty() || value[0] != '@') return value;
    std::wstring buf(1024, L'\0');
    if (FAILED(SHLoadIndirectString(toWide(value).c_str(), buf.data(), UINT(buf.size()), nullptr))) return {};
    buf.resize(wcsnlen(buf.c_str(), buf.size()));
    return toUtf8(buf);
}

std::string resolvedDir(const std::string& dir) { return dir.empty() ? sendToFolder() : dir; }

}  // namespace

// Gives an empty path when APPDATA is missing; readFolder then reports that there is no folder,
// not an empty one.
std::string sendToFolder() {
    auto appData = envVar("APPDATA");
    if (!appData || appData->empty()) return {};
    return joinPath(joinPath(joinPath(*appData, "Microsoft"), "Windows"), "SendTo");
}

SendToMenu::SendToMenu(std::shared_ptr<IconFront> icons) : icons_(std::move(icons)) {}

std::string SendToMenu::localizedName(const std::string& dir, const std::string& fileName) {
    std::string value;
    {
        std::lock_guard lock(mu_);
        auto it = namesByFolder_.find(lowerText(dir));
        // The first lookup in a folder reads desktop.ini. If that fails an empty map is stored, so
        // the following entries don't try the file again.
        if (it == namesByFolder_.end()) {
            auto bytes = readFile(joinPath(dir, "desktop.ini"));
            it = namesByFolder_.emplace(lowerText(dir), bytes ? parseLocalizedNames(*bytes)
                                                               : std::map<std::string, std::string>{}).first;
        }
        auto name = it->second.find(lowerText(fileName));
        if (name == it->second.end()) return {};
        // The text is copied out so that resolveIndirect, which may load a module, runs after the
        // lock is released.
        value = name->second;
    }
    return resolveIndirect(value);
}

std::optional<std::vector<std::string>> getSendToItems(const std::string& dir) {
    auto entries = readFolder(resolvedDir(dir));
    if (!entries) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *entries)
        if (!e.isDir) out.push_back(stemOf(e.name));
    return out;
}

std::optional<std::vector<SendToItem>> SendToMenu::itemsWithIcons(const std::string& dir) {
    const std::string folder = resolvedDir(dir);
    auto entries = readFolder(folder);
    if (!entries) return std::nullopt;
    std::vector<SendToItem> out;
    for (const auto& e : *entries) {
        if (e.isDir || lowerText(e.name) == "desktop.ini") continue;
        SendToItem item;
        // The label must stay the bare stem, since sendToFile compares against exactly that; the
        // display name may be in another language and is no key.
        item.label = stemOf(e.name);
        item.display = localizedName(folder, e.name);
        if (item.display.empty()) item.display = item.label;
        item.icon = icons_->cachedShellIconWait(joinPath(folder, e.name), 32, false, kIconWait);
        out.push_back(std::move(item));
    }
    return out;
}

// Finds the entry by label and acts by its type. For copies and started programs a good status
// means that the action was begun, not completed.
Status sendToFile(FileJobs& jobs, const std::string& label, const std::string& item, const std::string& dir) {
    const std::string folder = resolvedDir(dir);
    const std::string wanted = trim(label), path = trim(item);
    auto entries = readFolder(folder);
    if (!entries) return fail(lastError("发送到文件夹不存在"));
    const FolderEntry* entry = nullptr;
    for (const auto& e : *entries) {
        // When two files share a stem the first in sorted order is taken: "Tool.exe" before
        // "Tool.lnk".
        if (stemOf(e.name) == wanted) {
            entry = &e;
            break;
        }
    }
    if (!entry) return fail("未找到发送到条目: " + wanted);
    const std::string entryPath = joinPath(folder, entry->name);
    const std::string ext = extOf(entry->name);
    if (ext == ".lnk") {
        auto link = readShortcut(entryPath);
        if (!link) return fail(Error::wrap("解析快捷方式失败: " + link.error().message(), link.error()));
        const std::string target = trim(link->target);
        if (target.empty()) return fail("快捷方式目标为空");
        // A shortcut to a folder means copying the item into it; any other target is treated as a
        // program that gets the item as an argument.
        if (isDirectory(target)) {
            auto started = jobs.copyItems({locationOf(path)}, locationOf(target));
            if (!started) return std::unexpected(started.error());
            return {};
        }
        return startSendToProgram(target, link->args, path);
    }
    // This and the next three types are the shell's own Send To entries, which work through drop
    // handlers. Their action is therefore done here instead of opening the entry.
    if (ext == ".mydocs") {
        for (const auto& f : knownFolders()) {
            // The folder is found by the name the known-folder list gives it, so this text must
            // match that list.
            if (f.name != "文档") continue;
            auto started = jobs.copyItems({locationOf(path)}, locationOf(f.path));
            if (!started) return std::unexpected(started.error());
            return {};
        }
        return fail("无法定位系统目录: 文档");
    }
    if (ext == ".desklink") {
        auto made = createShortcutOnDesktop(path);
        if (!made) return std::unexpected(made.error());
        return {};
    }
    if (ext == ".mapimail") return fail("邮件接收者需要系统邮件客户端，当前环境不支持");
    if (ext == ".zfsendtotarget") {
        auto made = compressToZip(path);
        if (!made) return std::unexpected(made.error());
        return {};
    }
    // What is left, such as a program or script placed in the folder itself, is opened by the
    // shell with the item as its parameter.
    return openSendToEntry(entryPath, path);
}

}  // namespace tarvok
