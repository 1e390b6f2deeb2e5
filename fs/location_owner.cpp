#include "fs/location_owner.h"

#include <utility>

#include "fs/fileop_state.h"
#include "fs/fs_links.h"

namespace tarvok {

const ErrorTag errRemoteUnavailableTag{"remoteUnavailable"};

namespace {

// Local, blank and bare-server paths are file-system paths for copies, moves and deletes (a bare
// server's owner only lists its shares).
bool localForLists(LocationKind kind) {
    return kind == LocationKind::Local || kind == LocationKind::Blank || kind == LocationKind::BareServer;
}

// The path of a request that names the owner's location: the destination when it is the owner's,
// else the first source that is.
std::string ownedPathOf(const std::vector<std::string>& paths, const std::string& dstDir) {
    if (!localForLists(locationKindOf(dstDir))) return dstDir;
    for (const auto& p : paths)
        if (!localForLists(locationKindOf(p))) return p;
    return paths.empty() ? dstDir : paths.front();
}

// The kind of a location in the messages of refused requests.
std::string placeName(LocationKind kind) {
    switch (kind) {
        case LocationKind::Device: return "便携设备";
        case LocationKind::WebDav: return "WebDAV";
        case LocationKind::ExtFs: return "插件文件系统";
        case LocationKind::NetworkFolder: return "网络";
        case LocationKind::ShellNamespace: return "系统外壳文件夹";
        case LocationKind::BareServer: return "网络服务器";
        case LocationKind::Blank:
        case LocationKind::Local: return "本地";
    }
    return "?";
}

Error mixedOwners(LocationKind a, LocationKind b) {
    return Error("所选项目分属不同的位置（" + placeName(a) + "与" + placeName(b) + "），不能在一次操作中处理");
}

}  // namespace

Status LocationListing::pinnable(const std::string& path) {
    return fail(Error("此类位置暂不支持固定到侧边栏：" + path, &errRemoteUnavailableTag));
}

namespace {

// The parts of an owner that offers nothing: every request answers "not supported", and its
// locations always name something.
class Unsupported final : public LocationListing, public LocationItems, public LocationContents,
                          public LocationTransfers {
public:
    Result<std::vector<Entry>> listDir(const std::string& path) override { return fail(unsupportedAt(path)); }
    Result<FileProps> properties(const std::string& path) override { return fail(unsupportedAt(path)); }
    bool exists(const std::string&) override { return true; }
    Status openItem(const std::string& path) override { return fail(unsupportedAt(path)); }
    Result<std::string> createFolder(const std::string& dir, const std::string&) override {
        return fail(unsupportedAt(dir));
    }
    Result<std::string> createFile(const std::string& dir, const std::string&) override {
        return fail(unsupportedAt(dir));
    }
    Result<std::string> rename(const std::string& path, const std::string&) override {
        return fail(unsupportedAt(path));
    }
    Result<std::string> icon(const std::string& path, int, bool) override { return fail(unsupportedAt(path)); }
    Result<std::string> readBytes(const std::string& path, int64_t) override { return fail(unsupportedAt(path)); }
    Status writeText(const std::string& path, const std::string&, const std::string&) override {
        return fail(unsupportedAt(path));
    }
    std::string imageDataURL(const std::string&) override { return {}; }
    Result<std::string> localCopy(const std::string& path) override { return fail(unsupportedAt(path)); }
    std::string shellThumb(const std::string&, int) override { return {}; }
    int64_t transfer(const std::string& kind, const std::vector<std::string>& paths,
                     const std::string& dstDir) override {
        return unsupportedTransfer(kind, paths, dstDir);
    }
    Result<std::string> transferOne(const std::string&, const std::string& path, const std::string& dstDir) override {
        return unsupportedTransferOne(path, dstDir);
    }
    int64_t remove(const std::string& op, const std::vector<std::string>& paths) override {
        return unsupportedRemove(op, paths);
    }
};

const std::shared_ptr<Unsupported>& unsupportedParts() {
    static const auto parts = std::make_shared<Unsupported>();
    return parts;
}

// Every part set: the ones left empty by the owner answer "not supported".
LocationOwner completed(LocationOwner o) {
    const auto& none = unsupportedParts();
    if (!o.listing) o.listing = none;
    if (!o.items) o.items = none;
    if (!o.contents) o.contents = none;
    if (!o.transfers) o.transfers = none;
    return o;
}

bool ownsNothing(LocationKind kind) { return kind == LocationKind::Local || kind == LocationKind::Blank; }

}  // namespace

Error shellFolderRefusal(const std::string& path) {
    return Error("该位置是系统外壳文件夹，请通过外壳打开，不能在此列出或读取属性：" + path);
}

Error unsupportedAt(const std::string& path) { return Error("该位置不支持此操作：" + path); }

int64_t unsupportedTransfer(const std::string& kind, const std::vector<std::string>& paths, const std::string& dstDir) {
    return startFailedFileOp(kind, static_cast<int64_t>(paths.size()),
                             unsupportedAt(ownedPathOf(paths, dstDir)).message());
}

Result<std::string> unsupportedTransferOne(const std::string& path, const std::string& dstDir) {
    return fail("该位置不支持单项复制或移动：" + ownedPathOf({path}, dstDir));
}

int64_t unsupportedRemove(const std::string& op, const std::vector<std::string>& paths) {
    return startFailedFileOp(op, static_cast<int64_t>(paths.size()),
                             "该位置的删除功能尚未提供：" + (paths.empty() ? std::string() : paths.front()));
}

LocationOwners::LocationOwners() {
    for (auto& o : owners_) o = completed({});
}

LocationOwners LocationOwners::with(LocationKind kind, LocationOwner owner) const {
    LocationOwners copy = *this;
    if (!ownsNothing(kind)) copy.owners_[static_cast<size_t>(kind)] = completed(std::move(owner));
    return copy;
}

std::optional<LocationOwner> LocationOwners::owner(LocationKind kind) const {
    if (ownsNothing(kind)) return std::nullopt;
    return owners_[static_cast<size_t>(kind)];
}

std::optional<LocationOwner> locationOwner(LocationKind kind) {
    if (ownsNothing(kind)) return std::nullopt;
    if (auto table = fileSystemLinks()->locations) return table->owner(kind);
    return LocationOwners().owner(kind);
}

Result<OwnedPath> ownerOfPath(std::string_view raw) {
    const LocationKind kind = locationKindOf(raw);
    if (kind != LocationKind::Local && kind != LocationKind::Blank && kind != LocationKind::BareServer)
        return OwnedPath{kind, locationOwner(kind), std::string(raw)};
    auto resolved = resolvePath(raw);
    if (!resolved) return fail(std::move(resolved.error()));
    const LocationKind local = locationKindOf(*resolved);  // Local or BareServer
    return OwnedPath{local, locationOwner(local), std::move(*resolved)};
}

namespace {
std::shared_ptr<LocationTransfers> transfersOf(LocationKind kind) {
    auto owner = locationOwner(kind);
    return owner ? owner->transfers : nullptr;
}
}  // namespace

Result<std::shared_ptr<LocationTransfers>> ownerOfList(const std::vector<std::string>& paths, bool transfer) {
    bool anyLocal = false;
    bool first = true;
    LocationKind owned = LocationKind::Local;
    for (const auto& p : paths) {
        const LocationKind kind = locationKindOf(p);
        if (localForLists(kind)) {
            anyLocal = true;
            continue;
        }
        if (!first && kind != owned) return fail(mixedOwners(owned, kind));
        owned = kind;
        first = false;
    }
    if (first) return std::shared_ptr<LocationTransfers>();  // all local
    if (anyLocal && !(transfer && owned == LocationKind::Device))
        return fail(mixedOwners(LocationKind::Local, owned));
    return transfersOf(owned);
}

Result<std::shared_ptr<LocationTransfers>> ownerOfTransfer(const std::vector<std::string>& paths,
                                                           const std::string& dstDir) {
    auto sources = ownerOfList(paths, true);
    if (!sources) return sources;
    const LocationKind dstKind = locationKindOf(dstDir);
    if (localForLists(dstKind)) return sources;
    auto dst = transfersOf(dstKind);
    if (*sources && *sources != dst) {
        // A device owner also takes lists whose destination is another owner's location, as
        // before; between two other owners nothing is copied directly.
        if (*sources == transfersOf(LocationKind::Device)) return sources;
        if (dstKind == LocationKind::Device) return dst;
        return fail("不能在" + placeName(locationKindOf(ownedPathOf(paths, ""))) + "与" + placeName(dstKind) +
                    "两个位置之间直接复制或移动：" + dstDir);
    }
    return dst;
}

}  // namespace tarvok
