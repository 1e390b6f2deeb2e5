/*
 * Turns dragged paths into `DragItem` records, one per path or with folders flattened into the
 * files below them. The flat form starts from the plain one, then walks each folder depth first,
 * carrying the relative name down and adding to a single list. The first path or folder that
 * cannot be read ends the call with an error, so a caller never receives a partly filled list.
 * Limits on depth, name length and item count keep the walk bounded.
 */
#include "transfer/drag_items.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
#include "fs/entry.h"
#include "fs/listing_windows.h"
#include "fs/paths.h"
#include "transfer/mtpdev_windows.h"

namespace tarvok {

namespace {

// Trailing separators go first, so "C:\a\b\" gives "b". A drive root "C:\" becomes "C:", which has
// no separator left and is returned whole.
std::string lastElement(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
    const size_t at = p.find_last_of("\\/");
    return at == std::string::npos ? p : p.substr(at + 1);
}

Result<DragItem> localItem(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(longPathW(path).c_str(), GetFileExInfoStandard, &data))
        return fail(lastError(path));
    DragItem item;
    item.path = path;
    item.name = lastElement(path);
    item.isDir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Windows reports the size in two 32-bit halves; high 1 and low 0 make 4294967296 bytes. The
    // high half is widened before the shift so that its bits are kept.
    item.size = item.isDir ? 0 : static_cast<int64_t>((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    item.mtime = unixSecondsFromFileTime((uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                         data.ftLastWriteTime.dwLowDateTime);
    return item;
}

struct Listing {
    std::vector<DragItem> items;
    // False means the folder cannot be listed at all, which is different from a listing that is
    // empty.
    bool expandable = true;
};

Result<Listing> listForExpansion(Devices* devices, const std::string& folder) {
    Listing out;
    if (isMtpPath(folder)) {
        auto entries = mtpListDir(devices, folder);
        if (!entries) return fail(entries.error());
        for (const auto& e : *entries) out.items.push_back({e.path, e.name, e.size, e.modified, e.isDir});
        return out;
    }
    if (isVirtualPath(folder)) {
        out.expandable = false;
        return out;
    }
    auto entries = readLocalDir(folder);
    if (!entries) return fail(entries.error());
    // Local entries are put in name order so the same folder gives the same sequence each time;
    // device entries keep the order the device listing gave.
    std::sort(entries->begin(), entries->end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (const auto& e : *entries) out.items.push_back({joinPath(folder, e.name), e.name, e.size, e.modified, e.isDir});
    return out;
}

Status expandDirInto(Devices* devices, std::vector<DragItem>& list, const std::string& folder, const std::string& rel,
                     int depth) {
    // The dragged folder itself is depth 1, so 32 nested levels pass and the 33rd fails.
    if (depth > kExpandMaxDepth) return fail(fmt::format("文件夹层级过深（超过 {} 层）：{}", kExpandMaxDepth, rel));
    auto listing = listForExpansion(devices, folder);
    if (!listing) return fail(Error::wrap(fmt::format("读取文件夹内容失败（{}）：{}", rel, listing.error().message()), listing.error()));
    if (!listing->expandable) return {};
    if (listing->items.empty()) {
        // No file name would mention an empty folder, so it gets an entry of its own; a folder
        // with contents is implied by its children's names.
        list.push_back({folder, rel, 0, 0, true});
        return {};
    }
    for (const auto& e : listing->items) {
        const std::string childRel = rel + "\\" + e.name;
        // The whole relative path is measured in UTF-16 units, as the 260-unit name field of a
        // FILEDESCRIPTORW is; 240 stays below that.
        if (toWide(childRel).size() > kExpandMaxNameUnits)
            return fail(fmt::format("文件夹层级过深或名字过长，超出系统上限：{}", childRel));
        if (!e.isDir) {
            list.push_back({e.path, childRel, e.size, e.mtime, false});
            // Checking after each file stops the walk at item 20001 instead of reading the rest of
            // a huge tree.
            if (list.size() > kExpandMaxItems)
                return fail(fmt::format("文件夹内项目过多（超过 {} 项），请分批复制，或先复制到本地磁盘", kExpandMaxItems));
            continue;
        }
        if (auto st = expandDirInto(devices, list, e.path, childRel, depth + 1); !st) return st;
    }
    return {};
}

}  // namespace

Result<std::vector<DragItem>> buildDragItems(Devices* devices, const std::vector<std::string>& paths) {
    std::vector<DragItem> items;
    for (const auto& p : paths) {
        if (isMtpPath(p)) {
            auto props = mtpPropsImpl(devices, p, true);
            if (!props)
                return fail(Error::wrap(fmt::format("读取设备条目信息失败（{}）：{}", p, props.error().message()), props.error()));
            items.push_back({p, props->name, props->size, props->modified, props->isDir});
            continue;
        }
        auto item = localItem(p);
        if (!item) return fail(item.error());
        items.push_back(std::move(*item));
    }
    return items;
}

Result<std::vector<DragItem>> expandDragItems(Devices* devices, const std::vector<std::string>& paths) {
    auto top = buildDragItems(devices, paths);
    if (!top) return top;
    std::vector<DragItem> list;
    for (const auto& item : *top) {
        if (!item.isDir) {
            list.push_back(item);
            continue;
        }
        const size_t before = list.size();
        if (auto st = expandDirInto(devices, list, item.path, item.name, 1); !st) return fail(st.error());
        // Nothing was added, as for a folder that cannot be listed, so the folder itself goes in
        // and the dragged item is not lost.
        if (list.size() == before) list.push_back(item);
    }
    // Counts what the check inside the walk does not: plain files dragged directly and entries for
    // empty folders.
    if (list.size() > kExpandMaxItems) return fail(fmt::format("项目过多（超过 {} 项），请分批复制", kExpandMaxItems));
    return list;
}

}  // namespace tarvok
