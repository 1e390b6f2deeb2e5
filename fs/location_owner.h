// Owners of the paths that are not plain local files: portable devices, WebDAV
// servers, plug-in locations, the Network folder and bare servers, shell
// folders. Each owner implements what it offers of `LocationOwner` (the rest
// answers "not supported") and registers itself for its path kind through a
// function the program calls once at start-up; the file system's methods,
// jobs and path code look the owner of a path up here instead of testing path
// kinds themselves. The owners live above the file system and include it;
// the file system never includes them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fs/entry.h"
#include "fs/paths.h"

namespace tarvok {

extern const ErrorTag errRemoteUnavailableTag;  // an owner's location cannot be reached (shared by the owners)

// Shell namespace paths (the Network folder among them) are opened through the shell; they hold no
// files to list or examine here.
Error shellFolderRefusal(const std::string& path);

class LocationOwner {
public:
    virtual ~LocationOwner() = default;

    // The listing of one of the owner's folders, and one item's properties; `path` as the page
    // sent it (blanks and letter case kept) for device, WebDAV and plug-in paths.
    virtual Result<std::vector<Entry>> listDir(const std::string& path);
    virtual Result<FileProps> properties(const std::string& path);
    // Whether a stored tab's path still names something (the owner's locations do by default).
    virtual bool exists(const std::string& path);
    // Opening an item with its program, new folders and files, renaming, and the item's icon.
    virtual Status openItem(const std::string& path);
    virtual Result<std::string> createFolder(const std::string& dir, const std::string& name);
    virtual Result<std::string> createFile(const std::string& dir, const std::string& name);
    virtual Result<std::string> rename(const std::string& path, const std::string& newName);
    virtual Result<std::string> icon(const std::string& path, int size);
    // The same, for callers that know whether the item is a folder; owners that need to know
    // (their paths do not tell) override it. By default the folder flag is not looked at.
    virtual Result<std::string> iconOf(const std::string& path, int size, bool isDir);
    // Whole-file reads and writes for the viewers and the text editor: the bytes of a file of at
    // most `limit` bytes (0: no limit of the caller's own), and a text written in one of the
    // editor's encodings ("utf8", "utf16le", "utf16be", "gb18030").
    virtual Result<std::string> readBytes(const std::string& path, int64_t limit);
    virtual Status writeText(const std::string& path, const std::string& content, const std::string& encoding);
    // An image file as a data URL (plug-in locations decode their own images); "" for none.
    virtual std::string imageDataURL(const std::string& path);
    // A local copy of the item that the local readers can open (portable devices keep a cache).
    virtual Result<std::string> localCopy(const std::string& path);
    // The owner's own thumbnail of the item as bare Base64 PNG of at most `size` pixels; "" for none.
    virtual std::string shellThumb(const std::string& path, int size);

    // Copies or moves ("copy" or "move") items out of or into the owner's locations as a
    // registered operation of its own; returns the operation's id at once, before its events.
    virtual int64_t transfer(const std::string& kind, const std::vector<std::string>& paths, const std::string& dstDir);
    // One item copied or moved synchronously; the new item's path.
    virtual Result<std::string> transferOne(const std::string& kind, const std::string& path, const std::string& dstDir);
    // Deletes ("delete" to a recycle place, "purge" for good) as a registered operation; its id.
    virtual int64_t remove(const std::string& op, const std::vector<std::string>& paths);

protected:
    // The answer of what an owner does not offer.
    static Error unsupported(const std::string& path);
};

// Registers `owner` for the paths of `kind` (Local and Blank paths have none: the file system
// handles them); gives the owner it replaced. Called at start-up, and by tests with fakes.
std::shared_ptr<LocationOwner> registerLocationOwner(LocationKind kind, std::shared_ptr<LocationOwner> owner);

// The owner of a path kind; an owner that answers "not supported" to everything when none is
// registered; nullptr for Local and Blank.
std::shared_ptr<LocationOwner> locationOwner(LocationKind kind);

// Where a request over one path goes: the owner and the path it is handed (device, WebDAV,
// plug-in and shell paths exactly as sent; others normalised first, which finds bare servers
// spelled with forward slashes or in the long form), or no owner and the normalised local path.
struct OwnedPath {
    LocationKind kind = LocationKind::Local;
    std::shared_ptr<LocationOwner> owner;  // nullptr: a local path
    std::string path;
};
Result<OwnedPath> ownerOfPath(std::string_view path);

// The one owner of a request over several paths. Local (and blank) paths have none. The paths of
// one request share one owner; local paths may come with device paths in a copy or move (the device
// owner takes the whole list, as a paste of a clipboard that holds both needs). Any other mix is
// refused with a message that says so.
Result<std::shared_ptr<LocationOwner>> ownerOfList(const std::vector<std::string>& paths, bool transfer);
// A copy or move: the owner of the sources and the destination's owner; when one side is local
// the other side's owner takes it; two different owners are refused.
Result<std::shared_ptr<LocationOwner>> ownerOfTransfer(const std::vector<std::string>& paths, const std::string& dstDir);

}  // namespace tarvok
