#include "tests/standins/host_mirror_windows.h"

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/copy_file_windows.h"
#include "fs/entry.h"
#include "fs/file_identity_windows.h"
#include "fs/movecopy.h"
#include "fs/tree_walk_windows.h"

namespace tarvok {

namespace {

constexpr size_t kItemGetDisplayName = 5;
// Host folders remembered by the identifier lists of their device folders; emptied beyond this.
constexpr size_t kHostFolderMemo = 256;

class FixedDeviceState final : public DeviceStateSource {
public:
    explicit FixedDeviceState(DeviceClassState s) : s_(s) {}
    DeviceClassState query() override { return s_; }

private:
    DeviceClassState s_;
};

class HostMirrorFileOps final : public DeviceFileOps {
public:
    explicit HostMirrorFileOps(std::vector<HostMirror> mirrors) : mirrors_(std::move(mirrors)) {}

    Status transfer(const std::string& op, const DeviceOpItem& item, const DeviceOpItem& dstFolder,
                    const std::string& name) override {
        auto dst = hostPath(dstFolder);
        if (!dst) return fail(dst.error());
        // A device file copied to a local folder comes through its stream, as a device gives it.
        if (op != "move" && item.parent && item.child && !dstFolder.localPath.empty() &&
            shellChildAttrs(item.parent, item.child) == 0)
            return copyStream(item.parent, item.child, joinPath(*dst, name));
        auto src = hostPath(item);
        if (!src) return fail(src.error());
        Status st = op == "move" ? moveItem(*src, *dst, name, 0, IfTargetExists::Replace, nullptr, {})
                                 : copyItem(*src, *dst, name, IfTargetExists::Replace, nullptr, {});
        if (!st) return fail(Error::wrap(fmt::format("{}失败：{}", op == "move" ? "移动" : "复制", st.error().message()), st.error()));
        return {};
    }
    Status remove(IShellItem* item) override {
        auto path = hostPath(item);
        if (!path) return fail(path.error());
        if (Status st = removeTree(*path); !st) return fail("删除失败：" + st.error().message());
        return {};
    }
    Status rename(IShellItem* item, const std::string& newName) override {
        auto path = hostPath(item);
        if (!path) return fail(path.error());
        const std::string target = joinPath(parentDir(*path), newName);
        auto move = [](const std::string& from, const std::string& to) -> Status {
            if (!MoveFileExW(longPathW(from).c_str(), longPathW(to).c_str(), 0))
                return fail("重命名失败：" + win32Message(GetLastError()));
            return {};
        };
        // A change of letter case alone goes through a temporary name: the file system takes the
        // new name for the item itself and changes nothing.
        if (nameFoldKey(baseName(*path)) == nameFoldKey(newName)) {
            const std::string tmp = target + ".tarvok-ren";
            if (Status st = move(*path, tmp); !st) return st;
            if (Status st = move(tmp, target); !st) {
                (void)move(tmp, *path);
                return st;
            }
            return {};
        }
        return move(*path, target);
    }
    Status newItem(IShellItem* folder, const std::string& name, bool isFolder) override {
        auto dir = hostPath(folder);
        if (!dir) return fail(dir.error());
        const std::wstring target = longPathW(joinPath(*dir, name));
        if (isFolder) {
            if (!CreateDirectoryW(target.c_str(), nullptr)) return fail("新建失败：" + win32Message(GetLastError()));
            return {};
        }
        UniqueFile made(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!made) return fail("新建失败：" + win32Message(GetLastError()));
        return {};
    }

private:
    // The item's bytes written to `target`, an existing file replaced.
    Status copyStream(IShellFolder* parent, const ITEMIDLIST* child, const std::string& target) {
        auto stream = shellChildStream(parent, child);
        if (!stream) return fail("复制失败：" + stream.error().message());
        ShellPtr<IStream> owned(*stream);
        const ItemDetails d = shellFolderDetails(parent, child, false);
        // The copy keeps the device file's date, as the system's copy does.
        Status st = copyStreamToFile([&](char* buf, size_t n) { return shellStreamRead(owned.get(), buf, n); },
                                     d.size > 0 ? d.size : -1, target, IfTargetExists::Replace, nullptr, {},
                                     d.modified > 0 ? fileTimeFromUnixSeconds(d.modified) : 0);
        if (!st) return fail(Error::wrap("复制失败：" + st.error().message(), st.error()));
        return {};
    }

    // The host path of one side of a request: a local item's own path; a device item below a
    // folder found by the resolution, that folder's host folder (looked up once per folder) and
    // the item's own parsing name in it; otherwise the item's desktop parsing name mapped.
    Result<std::string> hostPath(const DeviceOpItem& side) {
        if (!side.localPath.empty()) return side.localPath;
        if (side.abs && side.parent && side.child) {
            UniquePidl parentAbs(ILCloneFull(reinterpret_cast<PCIDLIST_ABSOLUTE>(side.abs)));
            if (parentAbs && ILRemoveLastID(parentAbs.get())) {
                auto folder = hostFolderOf(parentAbs.get());
                if (!folder) return fail(folder.error());
                const std::string name = shellPidlDisplayName(side.parent, side.child, kNameInFolder | kNameParsing);
                if (name.empty()) return fail("无法取得条目的解析名");
                return joinPath(*folder, name);
            }
        }
        if (side.abs) return hostFolderOf(side.abs);
        return hostPath(side.item);
    }

    // The host folder of a device folder's absolute list. The list names the folder for good (the
    // fixture's lists carry each level's name), so what it maps to is remembered.
    Result<std::string> hostFolderOf(const ITEMIDLIST* abs) {
        const std::string key = pidlToBytes(abs);
        {
            std::lock_guard lock(memoMu_);
            if (auto it = hostFolders_.find(key); it != hostFolders_.end()) return it->second;
        }
        wchar_t* name = nullptr;
        const uint32_t hr = guardedCall(&SHGetNameFromIDList, abs, uintptr_t(SIGDN_DESKTOPABSOLUTEPARSING), &name);
        if (hr != 0 || !name) return fail(fmt::format("无法取得条目的解析名 (hr=0x{:08X})", hr));
        const std::string parsing = toUtf8(name);
        CoTaskMemFree(name);
        auto mapped = hostPathOfParsing(parsing);
        if (mapped && !key.empty()) {
            std::lock_guard lock(memoMu_);
            if (hostFolders_.size() >= kHostFolderMemo) hostFolders_.clear();
            hostFolders_[key] = *mapped;
        }
        return mapped;
    }

    // The host path of a shell item: its desktop parsing name below a mirrored root, or itself.
    Result<std::string> hostPath(IShellItem* item) {
        wchar_t* name = nullptr;
        const uint32_t hr = guardedCall(comSlot(item, kItemGetDisplayName), item, uintptr_t(SIGDN_DESKTOPABSOLUTEPARSING), &name);
        if (hr != 0 || !name) return fail(fmt::format("无法取得条目的解析名 (hr=0x{:08X})", hr));
        const std::string parsing = toUtf8(name);
        CoTaskMemFree(name);
        return hostPathOfParsing(parsing);
    }

    Result<std::string> hostPathOfParsing(const std::string& parsing) {
        for (const auto& m : mirrors_) {
            if (!iequalsAscii(parsing.substr(0, m.parsingName.size()), m.parsingName)) continue;
            std::string rest = parsing.substr(m.parsingName.size());
            if (rest.empty()) return m.folder;
            if (rest.front() != '\\') continue;
            return joinPath(m.folder, rest.substr(1));
        }
        if (isMtpPath(parsing) || parsing.starts_with("\\\\?\\usb#")) return fail("该设备没有对应的本地目录：" + parsing);
        return parsing;
    }

    std::vector<HostMirror> mirrors_;
    std::mutex memoMu_;
    std::map<std::string, std::string> hostFolders_;
};

}  // namespace

std::shared_ptr<DeviceFileOps> makeHostMirrorFileOps(std::vector<HostMirror> mirrors) {
    return std::make_shared<HostMirrorFileOps>(std::move(mirrors));
}

std::shared_ptr<DeviceStateSource> makeFixedDeviceState(DeviceClassState state) {
    return std::make_shared<FixedDeviceState>(state);
}

std::optional<std::vector<HostMirror>> hostMirrorsFromFile(const std::string& file) {
    auto text = readFile(file);
    if (!text) return std::nullopt;
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (!doc.is_array()) return std::nullopt;
    std::vector<HostMirror> out;
    for (const auto& m : doc) {
        if (!m.is_object() || !m.contains("parsing") || !m.contains("folder")) continue;
        out.push_back({m["parsing"].get<std::string>(), m["folder"].get<std::string>()});
    }
    return out;
}

}  // namespace tarvok
