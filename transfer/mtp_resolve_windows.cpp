// Resolution of device paths to absolute item identifier lists: through the folder identifier
// cache when the parent folder is known, else one level at a time from the device root; guarded
// by the health guard.
#include <fmt/format.h>

#include "base/text.h"
#include "transfer/mtpdev_windows.h"

namespace tarvok {

namespace {

const char kCorruptId[] = "设备标识已损坏（请刷新驱动器列表）";

// A child of `folder` named `wanted` found by enumeration. A name spelled exactly as asked (the
// full name or the display name) wins; only when no child has it does a name that differs in
// letter case alone count, so of two names that differ in case the right one is taken.
UniquePidl childByName(IShellFolder* folder, const std::string& wanted) {
    auto en = shellEnumPidl(folder, kEnumAll);
    if (!en) return nullptr;
    const std::string exact = trim(wanted);
    const std::wstring loose = nameKey(wanted);
    UniquePidl looseMatch;
    auto folder2 = shellQuery<IShellFolder2>(folder, IID_IShellFolder2);
    while (auto c = shellNextChildInfo(en.get(), folder, folder2.get(), false)) {
        const std::string display = trim(c->display), real = trim(c->name);
        if (real == exact || display == exact) return std::move(c->child);
        if (!looseMatch && (nameKey(real) == loose || nameKey(display) == loose)) looseMatch = std::move(c->child);
    }
    return looseMatch;
}

// Enumerates `folder` into the memo's entry: each child with its folder flag, found by its full
// and its display name as spelled and by their name keys, the first child of a name winning (the
// order childByName takes them in).
void listFolder(IShellFolder* folder, ResolveMemo::Folder& into) {
    into.listed = true;
    auto en = shellEnumPidl(folder, kEnumAll);
    if (!en) return;
    auto folder2 = shellQuery<IShellFolder2>(folder, IID_IShellFolder2);
    while (auto c = shellNextChildInfo(en.get(), folder, folder2.get(), false)) {
        if (c->display.empty()) continue;
        const size_t at = into.children.size();
        const std::string display = trim(c->display), real = trim(c->name);
        into.exact.try_emplace(real, at);
        into.exact.try_emplace(display, at);
        into.loose.try_emplace(nameKey(real), at);
        into.loose.try_emplace(nameKey(display), at);
        into.children.push_back({std::move(c->child), c->isDir});
    }
}

// The child named `wanted` in a folder's listing: spelled exactly as asked first, else a name
// that differs in letter case alone; none when the listing has neither.
const ResolveMemo::Listed* listedChild(const ResolveMemo::Folder& f, const std::string& wanted) {
    if (auto it = f.exact.find(trim(wanted)); it != f.exact.end()) return &f.children[it->second];
    if (auto it = f.loose.find(nameKey(wanted)); it != f.loose.end()) return &f.children[it->second];
    return nullptr;
}

// Whether the folder's parse found the item spelled exactly as asked (a parse that folds letter
// case may answer a sibling).
bool parsedExactly(IShellFolder* folder, const ITEMIDLIST* child, const std::string& wanted) {
    const std::string display = trim(shellPidlDisplayName(folder, child, kNameInFolder));
    const std::string exact = trim(wanted);
    if (display == exact) return true;
    if (shellChildAttrs(folder, child) != 0) return false;
    return trim(mtpRealName(display, false, shellFolderDetails(folder, child, true).extension)) == exact ||
           trim(shellPidlDisplayName(folder, child, kNameInFolder | kNameParsing)) == exact;
}

// The child `name` of the folder `parent`, bound from the desktop unless the caller has it bound
// already (`bound`, which is then used up).
Result<ResolvedItem> descendOne(IShellFolder* desktop, const ITEMIDLIST* parent, const std::string& name,
                                ShellPtr<IShellFolder> bound = {}) {
    auto folder = bound ? std::move(bound) : shellBindFolder(desktop, parent);
    if (!folder) return fail("无法打开上级目录（设备可能已断开）");
    UniquePidl child = shellParseChild(folder.get(), name);
    if (child && !parsedExactly(folder.get(), child.get(), name)) child.reset();
    if (!child) child = childByName(folder.get(), name);
    if (!child) return fail(fmt::format("设备中找不到「{}」", name));
    UniquePidl joined = pidlConcat(parent, child.get());
    if (!joined) return fail("构造设备路径失败");
    // Whether the item is a folder, asked of the folder it was found in: the same request a bind
    // from the desktop ends in, without walking down from the desktop once more.
    ResolvedItem out;
    out.folder = shellBindFolder(folder.get(), child.get());
    out.isDir = static_cast<bool>(out.folder);
    out.abs = std::move(joined);
    out.parent = std::move(folder);
    out.child = std::move(child);
    return out;
}

// The item of a listed child below `parent` (whose folder is `bound`); a folder is bound as well.
Result<ResolvedItem> itemOfListed(const ITEMIDLIST* parent, IShellFolder* bound, const ResolveMemo::Listed& listed) {
    UniquePidl child(ILClone(listed.child.get()));
    UniquePidl joined = child ? pidlConcat(parent, child.get()) : nullptr;
    if (!joined) return fail("构造设备路径失败");
    ResolvedItem out;
    if (listed.isDir) out.folder = shellBindFolder(bound, child.get());
    out.isDir = static_cast<bool>(out.folder);
    out.abs = std::move(joined);
    out.parent = shellQuery<IShellFolder>(bound, IID_IShellFolder);
    out.child = std::move(child);
    return out;
}

}  // namespace

ResolveMemo resolveMemoFor(const std::vector<std::string>& paths) {
    std::unordered_map<std::string, size_t> perFolder;
    ResolveMemo memo;
    for (const auto& path : paths) {
        if (!isMtpPath(path)) continue;
        auto parts = mtpSplitPath(path);
        if (!parts || parts->names.empty()) continue;
        const std::string key = mtpDirKey(parts->id, parts->names, parts->names.size() - 1);
        if (++perFolder[key] == kListFolderFrom) memo.listFolders.insert(key);
    }
    return memo;
}

Result<ResolvedItem> Devices::resolveInner(IShellFolder* desktop, const std::string& path, ResolveMemo* memo) {
    auto parts = mtpSplitPath(path);
    if (!parts) return fail(parts.error());
    auto bytes = mtpDecodeDeviceId(parts->id);
    if (!bytes) return fail(bytes.error());
    const auto& names = parts->names;
    if (!names.empty()) {
        const std::string parentKey = mtpDirKey(parts->id, names, names.size() - 1);
        if (auto cached = dirs_.get(parentKey)) {
            if (UniquePidl parent = pidlFromBytes(*cached)) {
                ResolveMemo::Folder* known = memo ? &memo->folders[*cached] : nullptr;
                ShellPtr<IShellFolder> bound;
                if (known && known->bound) bound = shellQuery<IShellFolder>(known->bound.get(), IID_IShellFolder);
                if (known && !known->listed && memo->listFolders.contains(parentKey)) {
                    if (!bound) bound = shellBindFolder(desktop, parent.get());
                    if (bound) {
                        listFolder(bound.get(), *known);
                        known->bound = shellQuery<IShellFolder>(bound.get(), IID_IShellFolder);
                    }
                }
                // A name the listing lacks (an item that came after it) is asked of the folder.
                if (const ResolveMemo::Listed* listed = bound && known ? listedChild(*known, names.back()) : nullptr)
                    if (auto item = itemOfListed(parent.get(), bound.get(), *listed)) return item;
                if (auto item = descendOne(desktop, parent.get(), names.back(), std::move(bound))) {
                    if (known && item->parent && !known->bound)
                        known->bound = shellQuery<IShellFolder>(item->parent.get(), IID_IShellFolder);
                    return item;
                }
            }
            if (memo) memo->folders.erase(*cached);
            dirs_.drop(parentKey);
        }
    }
    UniquePidl current = pidlFromBytes(*bytes);
    if (!current) return fail(kCorruptId);
    ShellPtr<IShellFolder> currentFolder;  // `current` bound by the step before, if it was
    if (names.empty()) {
        ResolvedItem root;
        root.folder = shellBindFolder(desktop, current.get());
        root.isDir = static_cast<bool>(root.folder);
        root.abs = std::move(current);
        if (root.isDir) dirs_.put(parts->id + "|", *bytes);
        return root;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        auto next = descendOne(desktop, current.get(), names[i], std::move(currentFolder));
        if (!next) return fail(next.error());
        const bool last = i + 1 == names.size();
        if (!last || next->isDir) dirs_.put(mtpDirKey(parts->id, names, i + 1), pidlToBytes(next->abs.get()));
        if (last) return next;
        current = std::move(next->abs);
        currentFolder = std::move(next->folder);
    }
    return fail(kCorruptId);  // not reached: the loop returns at its last name
}

Result<ResolvedItem> Devices::resolve(IShellFolder* desktop, const std::string& path, bool counted, ResolveMemo* memo) {
    if (auto down = health_.downErr()) return fail(*down);
    // A path that is not a device path, or whose identifier is no item-identifier list, never
    // reaches a device: it says nothing of the device's health (a stale or forged identifier from
    // the page must not pause access to every device).
    auto parts = mtpSplitPath(path);
    if (!parts) return fail(parts.error());
    if (auto bytes = mtpDecodeDeviceId(parts->id); !bytes) return fail(bytes.error());
    auto item = resolveInner(desktop, path, memo);
    if (counted) health_.note(item ? nullptr : &item.error());
    return item;
}

Result<UniquePidl> Devices::absPidl(const std::string& path) {
    UniquePidl out;
    Status st = mtpShellSession([&](IShellFolder* desktop) -> Status {
        auto item = resolve(desktop, path, true);
        if (!item) return fail(item.error());
        out = std::move(item->abs);
        return {};
    });
    if (!st) return fail(st.error());
    if (!out) return fail("无法解析设备路径（请刷新驱动器列表）");
    return out;
}

void Devices::resetHealth() {
    health_.reset();
    dirs_.clear();
}

}  // namespace tarvok
