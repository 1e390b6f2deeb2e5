/*
 * Finds an icon for a file extension by trying several sources in turn, and builds the New menu's
 * entries from those icons. Extensions are first normalised to a key, which serves as cache key,
 * registry key name and suffix of a temporary probe file. The cache lock is held only for lookup
 * and store, never while an icon is extracted, so concurrent first requests for one type may each
 * do the work.
 */
#include "shell/newitems_windows.h"

#include <winsock2.h>
#include <windows.h>

#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "shell/icon_front.h"
#include "shell/iconspec_windows.h"
#include "shell/regread_windows.h"
#include "shell/shell_windows.h"

namespace tarvok {

namespace {

// Passed to the icon front with both kinds of query, the folder's and the probe file's.
constexpr auto kIconWait = std::chrono::milliseconds(200);

std::string progIdIcon(const std::string& key) {
    for (HKEY root : userThenMachine()) {
        auto progId = regText(root, "Software\\Classes\\" + key, "");
        if (!progId) continue;
        const std::string id = trim(*progId);
        // An empty value or one starting with "{" isn't used as a class name; the next root is
        // tried instead.
        if (id.empty() || id[0] == '{') continue;
        for (HKEY idRoot : userThenMachine()) {
            const std::string base = "Software\\Classes\\" + id;
            // Within one root DefaultIcon comes before the open command, but both are tried before
            // the next root, so a command in the first root beats a DefaultIcon in the second. A
            // value that yields no icon just falls through.
            if (auto spec = regText(idRoot, base + "\\DefaultIcon", ""); spec && !trim(*spec).empty()) {
                if (std::string icon = iconSpecToBase64(trim(*spec)); !icon.empty()) return icon;
            }
            if (auto cmd = regText(idRoot, base + "\\shell\\open\\command", ""); cmd && !trim(*cmd).empty()) {
                if (std::string icon = commandExeIcon(trim(*cmd)); !icon.empty()) return icon;
            }
        }
    }
    return {};
}

}  // namespace

std::string newTypeKey(const std::string& ext) {
    std::string key = lowerText(trim(ext));
    // "TXT" becomes ".txt", and empty text becomes a lone ".".
    if (key.empty() || key[0] != '.') key.insert(0, ".");
    return key;
}

FileTypeIcons::FileTypeIcons(std::shared_ptr<IconFront> icons) : icons_(std::move(icons)) {}

// The shell's icon of an empty file of the type, made for the moment of the query.
std::string FileTypeIcons::probeFileIcon(const std::string& key) {
    const std::string probe = joinPath(tempDir(), "cv_newicon" + key);
    {
        // The inner scope closes the handle before the icon is asked for: share mode 0 would keep
        // others from opening the file. CREATE_ALWAYS also accepts a probe left over from an
        // earlier run.
        UniqueFile h(CreateFileW(toWide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h) return {};
    }
    std::string icon = icons_->cachedShellIconWait(probe, 32, false, kIconWait);
    DeleteFileW(toWide(probe).c_str());
    return icon;
}

std::string FileTypeIcons::iconFor(const std::string& ext) {
    const std::string key = newTypeKey(ext);
    {
        std::lock_guard lock(mu_);
        if (auto it = kept_.find(key); it != kept_.end()) return it->second;
    }
    // Each later source is asked only when the ones before gave nothing, and the probe, which
    // writes to disk and may wait, comes after the plain registry lookup.
    std::string icon = fileTypeIconBase64(key);
    if (icon.empty()) icon = probeFileIcon(key);
    if (icon.empty()) icon = progIdIcon(key);
    if (icon.empty()) icon = fileTypeIconBase64(".tvunknownext");
    std::lock_guard lock(mu_);
    kept_[key] = icon;
    return icon;
}

std::vector<NewItem> getNewItems(IconFront& icons, FileTypeIcons& types) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {"文本文档", ".txt"},
        {"RTF文本", ".rtf"},
        {"Microsoft Word 文档", ".docx"},
        {"Excel 工作表", ".xlsx"},
        {"PowerPoint 演示文稿", ".pptx"},
    };
    std::vector<NewItem> items;
    // The temporary folder stands in as a sample directory whose icon represents folders in
    // general.
    items.push_back({"文件夹", "", icons.cachedShellIconWait(tempDir(), 32, true, kIconWait)});
    // The suggested name joins label and extension, as in "文本文档.txt". The first call runs the
    // whole icon search for types not yet cached; later ones read the cache.
    for (const auto& [label, ext] : kTypes) items.push_back({label, std::string(label) + ext, types.iconFor(ext)});
    return items;
}

}  // namespace tarvok
