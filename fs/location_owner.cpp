/*
 * Routes requests on paths that the local file system does not handle to the object that serves
 * their kind. `LocationOwners` keeps one slot per kind, filled at first with a shared
 * `Unsupported` object; `with` returns a copy of the table with one slot replaced. Single-path
 * requests go through `ownerOfPath`, and lists through `ownerOfList` or `ownerOfTransfer`, which
 * also refuse mixtures that no one owner can take. A successful result with a null transfer part
 * means the request is purely local.
 */
#include "fs/location_owner.h"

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
std::string ownedPathOf(const std::vector<Location>& paths, const Location& dstDir) {
    if (!dstDir.local()) return dstDir.sent;
    // With a local destination and the sources "C:\a" and a device item, the device item is named.
    // If everything is local the first source stands in, and an empty list falls back to the
    // destination.
    for (const auto& p : paths)
        if (!p.local()) return p.sent;
    return paths.empty() ? dstDir.sent : paths.front().sent;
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
    // Reached only by a value without a case above; the switch has no default.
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
// locations always name something. Its copies, moves and deletes are operations that failed.
class Unsupported final : public LocationListing, public LocationItems, public LocationContents,
                          public LocationTransfers {
public:
    // `pinnable` is not overridden here, so the refusal in `LocationListing` answers for these
    // locations as well.
    explicit Unsupported(std::shared_ptr<FileOpRegistry> ops) : ops_(std::move(ops)) {}

    Result<std::vector<Entry>> listDir(const std::string& path) override { return fail(unsupportedAt(path)); }
    Result<FileProps> properties(const std::string& path) override { return fail(unsupportedAt(path)); }
    // Answered without looking anything up, so a location with no owner is not reported as gone.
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
    int64_t transfer(const std::string& kind, const std::vector<Location>& paths, const Location& dstDir) override {
        // The interface returns an operation id and has no error result, so the refusal is
        // delivered as a registered operation that has already failed.
        return ops_->startFailed(kind, static_cast<int64_t>(paths.size()),
                                 unsupportedAt(ownedPathOf(paths, dstDir)).message());
    }
    Result<std::string> transferOne(const std::string&, const std::string& path, const std::string& dstDir) override {
        return unsupportedTransferOne(path, dstDir);
    }
    int64_t remove(const std::string& op, const std::vector<std::string>& paths) override {
        // The path is added only when there is one, because `front()` on an empty vector is
        // undefined.
        return ops_->startFailed(op, static_cast<int64_t>(paths.size()),
                                 "该位置的删除功能尚未提供：" + (paths.empty() ? std::string() : paths.front()));
    }

private:
    const std::shared_ptr<FileOpRegistry> ops_;
};

// Every part set: the ones left empty by the owner are those of `none`.
LocationOwner completed(LocationOwner o, const LocationOwner& none) {
    // An owner that sets only `listing` keeps it and gets the other three parts from `none`, so
    // code that takes an owner from the table can call any part without a null test.
    if (!o.listing) o.listing = none.listing;
    if (!o.items) o.items = none.items;
    if (!o.contents) o.contents = none.contents;
    if (!o.transfers) o.transfers = none.transfers;
    return o;
}

// The kinds for which `owner` returns nothing and `with` leaves the table unchanged.
bool ownsNothing(LocationKind kind) { return kind == LocationKind::Local || kind == LocationKind::Blank; }

}  // namespace

Error shellFolderRefusal(const std::string& path) {
    return Error("该位置是系统外壳文件夹，请通过外壳打开，不能在此列出或读取属性：" + path);
}

Error unsupportedAt(const std::string& path) { return Error("该位置不支持此操作：" + path); }

Result<std::string> unsupportedTransferOne(const std::string& path, const std::string& dstDir) {
    // The destination when it is not the file system's own, else the item.
    const std::string named = !localForLists(locationKindOf(dstDir)) ? dstDir : path;
    return fail("该位置不支持单项复制或移动：" + named);
}

LocationOwners::LocationOwners(std::shared_ptr<FileOpRegistry> ops)
    : none_(ownerOffering(std::make_shared<Unsupported>(std::move(ops)))) {
    // The slots for Local and Blank are filled too, but `owner` never hands them out.
    for (auto& o : owners_) o = none_;
}

LocationOwners LocationOwners::with(LocationKind kind, LocationOwner owner) const {
    // This table stays as it was. The copy shares the part objects through their shared pointers,
    // so only the slot for `kind` differs.
    LocationOwners copy = *this;
    if (!ownsNothing(kind)) copy.owners_[static_cast<size_t>(kind)] = completed(std::move(owner), none_);
    return copy;
}

std::optional<LocationOwner> LocationOwners::owner(LocationKind kind) const {
    if (ownsNothing(kind)) return std::nullopt;
    return owners_[static_cast<size_t>(kind)];
}

Result<OwnedPath> LocationOwners::ownerOfPath(std::string_view path) const { return ownerOfPath(locationOf(path)); }

Result<OwnedPath> LocationOwners::ownerOfPath(const Location& loc) const {
    // A path that could not be classified into a usable form returns its own error before any
    // owner is looked up.
    if (!loc.path) return fail(loc.path.error());
    return OwnedPath{loc.kind, owner(loc.kind), *loc.path};
}

std::shared_ptr<LocationTransfers> LocationOwners::transfersOf(LocationKind kind) const {
    auto o = owner(kind);
    // Null for Local and Blank only; other kinds have at least the "not supported" part.
    return o ? o->transfers : nullptr;
}

Result<std::shared_ptr<LocationTransfers>> LocationOwners::ownerOfList(const std::vector<Location>& paths,
                                                                       bool transfer) const {
    bool anyLocal = false;
    bool first = true;
    LocationKind owned = LocationKind::Local;
    for (const auto& p : paths) {
        if (p.local()) {
            anyLocal = true;
            continue;
        }
        // Kinds are compared, not owner objects, so two different kinds are refused even when both
        // slots hold the same "not supported" part. `first` skips the test for the first non-local
        // path, while `owned` still has its starting value.
        if (!first && p.kind != owned) return fail(mixedOwners(owned, p.kind));
        owned = p.kind;
        first = false;
    }
    if (first) return std::shared_ptr<LocationTransfers>();  // all local
    // "C:\a" with a device item passes as a copy or move and goes to the device owner. The same
    // list with `transfer` false is refused, as is a local path beside a WebDAV one.
    if (anyLocal && !(transfer && owned == LocationKind::Device))
        return fail(mixedOwners(LocationKind::Local, owned));
    return transfersOf(owned);
}

Result<std::shared_ptr<LocationTransfers>> LocationOwners::ownerOfTransfer(const std::vector<Location>& paths,
                                                                           const Location& dstDir) const {
    // Settles the sources first: from here on they are all local (null), of one kind, or device
    // items mixed with local ones.
    auto sources = ownerOfList(paths, true);
    if (!sources) return sources;
    // With a local destination the sources' owner decides, and null means that both sides are
    // local.
    if (dstDir.local()) return sources;
    auto dst = transfersOf(dstDir.kind);
    // Here the part objects are compared. Kinds without an owner of their own share one part, so a
    // transfer between two of them passes this test and ends as a failed operation.
    if (*sources && *sources != dst) {
        // A device owner also takes lists whose destination is another owner's location, as
        // before; between two other owners nothing is copied directly.
        if (*sources == transfersOf(LocationKind::Device)) return sources;
        // Covers the opposite direction: items of another owner going to a device are handed to
        // the device's owner.
        if (dstDir.kind == LocationKind::Device) return dst;
        std::string sourcesPlace = placeName(LocationKind::Local);
        // The first non-local source is enough, because `ownerOfList` has already refused lists
        // with two non-local kinds. WebDAV sources with a plug-in destination therefore name those
        // two places.
        for (const auto& p : paths)
            if (!p.local()) {
                sourcesPlace = placeName(p.kind);
                break;
            }
        return fail("不能在" + sourcesPlace + "与" + placeName(dstDir.kind) + "两个位置之间直接复制或移动：" +
                    dstDir.sent);
    }
    // Either the sources are all local or both sides have the same transfer part, so the
    // destination's part takes the request.
    return dst;
}

}  // namespace tarvok
