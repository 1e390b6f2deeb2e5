#include "fs/location_owner.h"

#include <array>
#include <mutex>
#include <utility>

#include "fs/fileop_state.h"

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

constexpr size_t kKinds = static_cast<size_t>(LocationKind::Local) + 1;

struct OwnerTable {
    std::mutex mu;  // guards `owners`; never held while an owner is called
    std::array<std::shared_ptr<LocationOwner>, kKinds> owners;
};

OwnerTable& table() {
    static OwnerTable t;
    return t;
}

const std::shared_ptr<LocationOwner>& unsupportedOwner() {
    static const std::shared_ptr<LocationOwner> owner = std::make_shared<LocationOwner>();
    return owner;
}

}  // namespace

Error shellFolderRefusal(const std::string& path) {
    return Error("该位置是系统外壳文件夹，请通过外壳打开，不能在此列出或读取属性：" + path);
}

Error LocationOwner::unsupported(const std::string& path) { return Error("该位置不支持此操作：" + path); }

Result<std::vector<Entry>> LocationOwner::listDir(const std::string& path) { return fail(unsupported(path)); }
Result<FileProps> LocationOwner::properties(const std::string& path) { return fail(unsupported(path)); }
bool LocationOwner::exists(const std::string&) { return true; }
Status LocationOwner::openItem(const std::string& path) { return fail(unsupported(path)); }
Result<std::string> LocationOwner::createFolder(const std::string& dir, const std::string&) {
    return fail(unsupported(dir));
}
Result<std::string> LocationOwner::createFile(const std::string& dir, const std::string&) {
    return fail(unsupported(dir));
}
Result<std::string> LocationOwner::rename(const std::string& path, const std::string&) {
    return fail(unsupported(path));
}
Result<std::string> LocationOwner::icon(const std::string& path, int) { return fail(unsupported(path)); }
Result<std::string> LocationOwner::iconOf(const std::string& path, int size, bool) { return icon(path, size); }
Result<std::string> LocationOwner::readBytes(const std::string& path, int64_t) { return fail(unsupported(path)); }
Status LocationOwner::writeText(const std::string& path, const std::string&, const std::string&) {
    return fail(unsupported(path));
}
std::string LocationOwner::imageDataURL(const std::string&) { return {}; }
Result<std::string> LocationOwner::localCopy(const std::string& path) { return fail(unsupported(path)); }
std::string LocationOwner::shellThumb(const std::string&, int) { return {}; }

int64_t LocationOwner::transfer(const std::string& kind, const std::vector<std::string>& paths,
                                const std::string& dstDir) {
    return startFailedFileOp(kind, static_cast<int64_t>(paths.size()),
                             unsupported(ownedPathOf(paths, dstDir)).message());
}

Result<std::string> LocationOwner::transferOne(const std::string&, const std::string& path,
                                               const std::string& dstDir) {
    return fail("该位置不支持单项复制或移动：" + ownedPathOf({path}, dstDir));
}

int64_t LocationOwner::remove(const std::string& op, const std::vector<std::string>& paths) {
    return startFailedFileOp(op, static_cast<int64_t>(paths.size()),
                             "该位置的删除功能尚未提供：" + (paths.empty() ? std::string() : paths.front()));
}

std::shared_ptr<LocationOwner> registerLocationOwner(LocationKind kind, std::shared_ptr<LocationOwner> owner) {
    auto& t = table();
    std::lock_guard lock(t.mu);
    return std::exchange(t.owners[static_cast<size_t>(kind)], std::move(owner));
}

std::shared_ptr<LocationOwner> locationOwner(LocationKind kind) {
    if (kind == LocationKind::Local || kind == LocationKind::Blank) return nullptr;
    auto& t = table();
    std::lock_guard lock(t.mu);
    const auto& owner = t.owners[static_cast<size_t>(kind)];
    return owner ? owner : unsupportedOwner();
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

Result<std::shared_ptr<LocationOwner>> ownerOfList(const std::vector<std::string>& paths, bool transfer) {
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
    if (first) return std::shared_ptr<LocationOwner>();  // all local
    if (anyLocal && !(transfer && owned == LocationKind::Device))
        return fail(mixedOwners(LocationKind::Local, owned));
    return locationOwner(owned);
}

Result<std::shared_ptr<LocationOwner>> ownerOfTransfer(const std::vector<std::string>& paths,
                                                       const std::string& dstDir) {
    auto sources = ownerOfList(paths, true);
    if (!sources) return sources;
    const LocationKind dstKind = locationKindOf(dstDir);
    if (localForLists(dstKind)) return sources;
    auto dst = locationOwner(dstKind);
    if (*sources && *sources != dst) {
        // A device owner also takes lists whose destination is another owner's location, as
        // before; between two other owners nothing is copied directly.
        if (*sources == locationOwner(LocationKind::Device)) return sources;
        if (dstKind == LocationKind::Device) return dst;
        return fail("不能在" + placeName(locationKindOf(ownedPathOf(paths, ""))) + "与" + placeName(dstKind) +
                    "两个位置之间直接复制或移动：" + dstDir);
    }
    return dst;
}

}  // namespace tarvok
