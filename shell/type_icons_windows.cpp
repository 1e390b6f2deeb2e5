/*
 * Decides whether one icon can serve all files of an extension. The extension comes from the path
 * and the file is checked on disk; then a mutex-guarded cache answers, or, on a miss, the registry
 * classes that could supply the icon are gathered and searched. One class that draws per file is
 * enough to settle the answer as not shared.
 */
#include "shell/type_icons_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <vector>

#include "base/extension.h"
#include "base/handles.h"
#include "base/text.h"
#include "fs/paths.h"
#include "shell/regread_windows.h"
#include "shell/shell_windows.h"

namespace tarvok {

namespace {

bool keyExists(HKEY root, const std::string& sub) {
    UniqueHKey key;
    return RegOpenKeyExW(root, toWide(sub).c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// A class that draws each of its files itself.
bool drawsEachFile(const std::string& cls) {
    const std::string base = "Software\\Classes\\" + cls;
    for (HKEY root : userThenMachine()) {
        // The shell puts the file's own path in place of "%1", so such an icon comes from the file
        // and differs from one to the next.
        if (auto icon = regText(root, base + "\\DefaultIcon", ""); icon && icon->find("%1") != std::string::npos) return true;
        if (keyExists(root, base + "\\shellex\\IconHandler")) return true;
    }
    return false;
}

bool typeSharesIcon(const std::string& ext) {
    if (ext == ".lnk" || ext == ".url" || ext == ".cur" || ext == ".ani" || mayHoldIconResources(toWide(ext))) return false;
    std::vector<std::string> classes{ext, "SystemFileAssociations\\" + ext};
    if (std::string progId = regTextFirst("Software\\Classes\\" + ext, ""); !progId.empty()) {
        classes.push_back(progId);
        if (std::string cur = regTextFirst("Software\\Classes\\" + progId + "\\CurVer", ""); !cur.empty()) classes.push_back(cur);
    }
    const std::string choice = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\" + ext + "\\UserChoice";
    if (auto chosen = regText(HKEY_CURRENT_USER, choice, "ProgId"); chosen && !trimView(*chosen).empty())
        classes.push_back(trim(*chosen));
    if (std::string perceived = regTextFirst("Software\\Classes\\" + ext, "PerceivedType"); !perceived.empty())
        classes.push_back("SystemFileAssociations\\" + perceived);
    for (const std::string& cls : classes)
        if (drawsEachFile(cls)) return false;
    return true;
}

}  // namespace

std::string SharedIconTypes::typeOf(const std::string& path) {
    const std::string ext = lowerText(lowerDottedExtension(path));
    // No extension, or a lone dot, leaves fewer than two characters.
    if (ext.size() < 2) return {};
    // Only a file that is there: what is missing, or a folder of such a name, has no type's icon.
    const DWORD attrs = GetFileAttributesW(longPathW(path).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
    {
        std::lock_guard lock(mu_);
        if (auto it = sharedByExt_.find(ext); it != sharedByExt_.end()) return it->second ? ext : std::string();
    }
    // The registry is read with the mutex released, so a slow lookup does not hold up callers
    // whose extension is cached. Two threads may miss on the same extension; both then read it and
    // the later store replaces the earlier.
    const bool shared = typeSharesIcon(ext);
    std::lock_guard lock(mu_);
    sharedByExt_[ext] = shared;
    return shared ? ext : std::string();
}

void SharedIconTypes::forget() {
    std::lock_guard lock(mu_);
    sharedByExt_.clear();
}

}  // namespace tarvok
