// Owners of the paths that are not plain local files: portable devices, WebDAV
// servers, plug-in locations, the Network folder and bare servers, shell
// folders. An owner offers up to four parts, each a small interface of its own
// users: the listing of its folders (the browse methods), actions on one item
// (opening, new items, renames, icons), whole-file contents (the viewers, the
// editor, thumbnails) and transfers (copies, moves and deletes as operations).
// A part an owner does not offer answers "not supported".
//
// The owners live above the file system and include it; the file system never
// includes them. The program's root builds one `LocationOwners` table with every
// owner at start-up and hands it to what serves paths (the browse, item, content
// and pin methods, the copy, move and delete jobs, the shell's openers and icons);
// they look the owner of a path up there instead of testing path kinds themselves.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "fs/entry.h"
#include "fs/paths.h"

namespace tarvok {

class FileOpRegistry;

extern const ErrorTag errRemoteUnavailableTag;  // an owner's location cannot be reached (shared by the owners)

// Shell namespace paths (the Network folder among them) are opened through the shell; they hold no
// files to list or examine here.
Error shellFolderRefusal(const std::string& path);

// The listing of one of the owner's folders and one item's properties; `path` as the page sent it
// (blanks and letter case kept) for device, WebDAV and plug-in paths.
class LocationListing {
public:
    virtual ~LocationListing() = default;
    virtual Result<std::vector<Entry>> listDir(const std::string& path) = 0;
    virtual Result<FileProps> properties(const std::string& path) = 0;
    // Whether a stored tab's path still names something.
    virtual bool exists(const std::string& path) = 0;
    // Whether the folder at `path` may be pinned to the sidebar: nothing, or the refusal. An owner
    // whose folders cannot be pinned keeps this answer, "此类位置暂不支持固定到侧边栏：" + the path.
    virtual Status pinnable(const std::string& path);
};

// Opening an item with its program, new folders and files, renaming, and the item's icon.
class LocationItems {
public:
    virtual ~LocationItems() = default;
    virtual Status openItem(const std::string& path) = 0;
    virtual Result<std::string> createFolder(const std::string& dir, const std::string& name) = 0;
    virtual Result<std::string> createFile(const std::string& dir, const std::string& name) = 0;
    virtual Result<std::string> rename(const std::string& path, const std::string& newName) = 0;
    // The icon for the caller's folder flag of the item (owners that draw folders and files without
    // looking at the item take the flag).
    virtual Result<std::string> icon(const std::string& path, int size, bool isDir) = 0;
};

// Whole-file reads and writes for the viewers and the text editor.
class LocationContents {
public:
    virtual ~LocationContents() = default;
    // The bytes of a file of at most `limit` bytes (0: no limit of the caller's own).
    virtual Result<std::string> readBytes(const std::string& path, int64_t limit) = 0;
    // A text written in one of the editor's encodings ("utf8", "utf16le", "utf16be", "gb18030").
    virtual Status writeText(const std::string& path, const std::string& content, const std::string& encoding) = 0;
    // An image file as a data URL (plug-in locations decode their own images); "" for none.
    virtual std::string imageDataURL(const std::string& path) = 0;
    // A local copy of the item that the local readers can open (portable devices keep a cache).
    virtual Result<std::string> localCopy(const std::string& path) = 0;
    // The owner's own thumbnail of the item as bare Base64 PNG of at most `size` pixels; "" for none.
    virtual std::string shellThumb(const std::string& path, int size) = 0;
};

// Copies, moves and deletes of the owner's items.
class LocationTransfers {
public:
    virtual ~LocationTransfers() = default;
    // Copies or moves ("copy" or "move") items out of or into the owner's locations as a
    // registered operation of its own; returns the operation's id at once, before its events.
    // The paths come classified as the page's request sent them.
    virtual int64_t transfer(const std::string& kind, const std::vector<Location>& paths, const Location& dstDir) = 0;
    // One item copied or moved synchronously; the new item's path.
    virtual Result<std::string> transferOne(const std::string& kind, const std::string& path,
                                            const std::string& dstDir) = 0;
    // Deletes ("delete" to a recycle place, "purge" for good) as a registered operation; its id.
    virtual int64_t remove(const std::string& op, const std::vector<std::string>& paths) = 0;
};

// The answers of what a location does not offer, for owners that offer a part only in part.
Error unsupportedAt(const std::string& path);
Result<std::string> unsupportedTransferOne(const std::string& path, const std::string& dstDir);

// The parts one owner offers. In a table every part is set: those an owner leaves empty answer
// "not supported" (exists: true).
struct LocationOwner {
    std::shared_ptr<LocationListing> listing;
    std::shared_ptr<LocationItems> items;
    std::shared_ptr<LocationContents> contents;
    std::shared_ptr<LocationTransfers> transfers;
};

// The owner made of every part `impl` implements.
template <class T>
LocationOwner ownerOffering(const std::shared_ptr<T>& impl) {
    LocationOwner o;
    if constexpr (std::is_base_of_v<LocationListing, T>) o.listing = impl;
    if constexpr (std::is_base_of_v<LocationItems, T>) o.items = impl;
    if constexpr (std::is_base_of_v<LocationContents, T>) o.contents = impl;
    if constexpr (std::is_base_of_v<LocationTransfers, T>) o.transfers = impl;
    return o;
}

// Where a request over one path goes: the owner and the path it is handed (device, WebDAV,
// plug-in and shell paths exactly as sent; others normalised first, which finds bare servers
// spelled with forward slashes or in the long form), or no owner and the normalised local path.
struct OwnedPath {
    LocationKind kind = LocationKind::Local;
    std::optional<LocationOwner> owner;  // none: a local path
    std::string path;
};

// The owners of the path kinds, fixed when the table is made (Local and Blank paths have none: the
// file system handles them). A kind with no owner has one that answers "not supported"; its copies,
// moves and deletes are registered with `ops` as operations that failed.
class LocationOwners {
public:
    explicit LocationOwners(std::shared_ptr<FileOpRegistry> ops);
    // A copy with `owner` for the paths of `kind` (tests put fakes in this way).
    LocationOwners with(LocationKind kind, LocationOwner owner) const;

    // The owner of a path kind, every part set; none for Local and Blank.
    std::optional<LocationOwner> owner(LocationKind kind) const;

    // The owner of one path as sent.
    Result<OwnedPath> ownerOfPath(std::string_view path) const;
    Result<OwnedPath> ownerOfPath(const Location& path) const;

    // The transfer part of the one owner of a request over several paths. Local (and blank) paths
    // have none (nullptr). The paths of one request share one owner; local paths may come with
    // device paths in a copy or move (the device owner takes the whole list, as a paste of a
    // clipboard that holds both needs). Any other mix is refused with a message that says so.
    Result<std::shared_ptr<LocationTransfers>> ownerOfList(const std::vector<Location>& paths, bool transfer) const;
    // A copy or move: the owner of the sources and the destination's owner; when one side is
    // local the other side's owner takes it; two different owners are refused.
    Result<std::shared_ptr<LocationTransfers>> ownerOfTransfer(const std::vector<Location>& paths,
                                                               const Location& dstDir) const;

private:
    std::shared_ptr<LocationTransfers> transfersOf(LocationKind kind) const;

    static constexpr size_t kKinds = static_cast<size_t>(LocationKind::Local) + 1;
    LocationOwner none_;  // every part answers "not supported"
    std::array<LocationOwner, kKinds> owners_;
};

}  // namespace tarvok
