// Portable devices ("mtp://" paths): one `Devices` object holds everything the device code keeps
// for the process (the health guard, the folder identifier cache, the device list cache, the
// fetch locks of the file cache) and the two platform seams it needs, and answers every device
// request of the program: resolution of device paths, the device list, listings, properties and
// icons, file operations, the file cache, open copies, thumbnails and whole-file reads.
//
// The composition root makes it (with the configuration manager and the shell's file-operation
// object, or with the stand-ins of a host-mirrored test device) and hands it to the device owner
// in the location table, and to the drag-out, the clipboard's data object and the drive list,
// which call it through the entry points below.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "fs/drive.h"
#include "fs/entry.h"
#include "fs/fileop_state.h"
#include "transfer/mtp_health.h"
#include "transfer/mtp_paths.h"
#include "transfer/mtp_shell_windows.h"

namespace tarvok {

// ---- seams ------------------------------------------------------------------------------------

// What the configuration manager says of the portable-device class.
struct DeviceClassState {
    bool present = false;
    bool started = false;
    bool certain = false;
};
class DeviceStateSource {
public:
    virtual ~DeviceStateSource() = default;
    virtual DeviceClassState query() = 0;
};
// The configuration manager's present instances of the portable-device setup class and the
// status of their device nodes.
std::shared_ptr<DeviceStateSource> makeConfigManagerDeviceState();

// One side of a transfer request: its shell item, which is all the shell's file-operation object
// takes, and what the program learnt on the way to it, which a stand-in may use in place of asking
// the shell again: for a device item, its absolute list and (below a device root) the folder it
// was found in, bound, with its child identifier; for a local item, its path.
struct DeviceOpItem {
    IShellItem* item = nullptr;
    const ITEMIDLIST* abs = nullptr;
    IShellFolder* parent = nullptr;
    const ITEMIDLIST* child = nullptr;
    std::string localPath;
};

// One request of the shell's file-operation object on shell items: silent, no confirmation, no
// error window, an existing target of the same name replaced. Errors carry the system's message;
// a cancelled request gives `errOpCanceled`.
class DeviceFileOps {
public:
    virtual ~DeviceFileOps() = default;
    // "copy" or "move" of `item` into the folder `dstFolder` under `name`.
    virtual Status transfer(const std::string& op, const DeviceOpItem& item, const DeviceOpItem& dstFolder,
                            const std::string& name) = 0;
    virtual Status remove(IShellItem* item) = 0;
    virtual Status rename(IShellItem* item, const std::string& newName) = 0;
    virtual Status newItem(IShellItem* folder, const std::string& name, bool isFolder) = 0;
};
// The shell's IFileOperation, one object per request, on the calling single-threaded apartment.
std::shared_ptr<DeviceFileOps> makeShellFileOps();

// ---- the device object ------------------------------------------------------------------------

struct DeviceDeps {
    std::shared_ptr<DeviceStateSource> state;
    std::shared_ptr<DeviceFileOps> ops;
    std::shared_ptr<FileOpRegistry> fileOps;  // the program's file-operation registry: the jobs report there
    SteadyNow now;                 // the clock of the health guard and the device list
    std::string cacheDir;          // the device file cache ("mtpcache")
    std::string openDir;           // open copies ("tarvok-mtp-open")
    std::string fetchDir;          // one-off copies of files whose size and date are unknown
    int64_t cacheFileLimit = 256ll << 20;
    int64_t cacheTotalLimit = 512ll << 20;
    std::chrono::milliseconds listBudget{1500};  // for size and date reads of one listing
    std::function<Status(const std::string& localPath)> opener;  // opens a local copy with its default program
};
// The program's defaults: the configuration manager, the shell's file-operation object, the
// steady clock and the per-user folders.
DeviceDeps defaultDeviceDeps();

struct ResolvedItem {
    UniquePidl abs;
    bool isDir = false;
    // What the resolution bound on the way, so that the caller need not walk the namespace from
    // the desktop again: the item itself as a folder (when it is one), and the folder it was
    // found in with its child identifier (none for a device root).
    ShellPtr<IShellFolder> folder;
    ShellPtr<IShellFolder> parent;
    UniquePidl child;
};

// The owned side of a transfer request (what DeviceOpItem shows the executor): the shell item, and
// for a device item what its resolution bound, for a local item its path.
struct OpItem {
    ShellPtr<IShellItem> shell;
    UniquePidl abs;
    ShellPtr<IShellFolder> parent;
    UniquePidl child;
    std::string localPath;

    DeviceOpItem view() const { return {shell.get(), abs.get(), parent.get(), child.get(), localPath}; }
};

// What a run of resolutions in one session keeps of the folders it found its items in, for a
// caller that resolves many items (the sources of a job). An item whose folder is known (from the
// folder identifier cache) is looked up in that folder as bound the first time instead of walking
// down from the desktop again; and in a folder that holds many of the caller's items the names are
// found in one enumeration of it, made at the first lookup, instead of asking the folder for each.
struct ResolveMemo {
    struct Listed {
        UniquePidl child;
        bool isDir = false;
    };
    struct Folder {
        ShellPtr<IShellFolder> bound;
        bool listed = false;
        std::vector<Listed> children;
        std::unordered_map<std::string, size_t> exact;   // full and display names, as spelled
        std::unordered_map<std::wstring, size_t> loose;  // their name keys
    };
    // The folders to enumerate, by their keys in the folder identifier cache.
    std::unordered_set<std::string> listFolders;
    // By the folders' identifier-list bytes.
    std::map<std::string, Folder> folders;
};
// A folder of a device holds this many of a run's items or more: it is enumerated once. Below
// that, asking the folder for each name is the cheaper road on a folder of many items.
inline constexpr size_t kListFolderFrom = 8;
// The memo of a run that resolves `paths`: the folders that hold at least kListFolderFrom of them
// are enumerated.
ResolveMemo resolveMemoFor(const std::vector<std::string>& paths);

inline constexpr int64_t kDeviceReadLimit = 30ll << 20;

class Devices {
public:
    explicit Devices(DeviceDeps deps);

    // -- paths and their resolution (inside a session) --
    // Counted by the health guard when `counted`; refused while device access is paused.
    Result<ResolvedItem> resolve(IShellFolder* desktop, const std::string& path, bool counted, ResolveMemo* memo = nullptr);
    // The absolute list of a device path, in a session of its own.
    Result<UniquePidl> absPidl(const std::string& path);
    std::optional<Error> downErr() const { return health_.downErr(); }
    void noteResult(const Error* err) { health_.note(err); }
    // The devices' state changed: the guard and the folder identifier cache start afresh.
    void resetHealth();
    MtpDirCache& dirCache() { return dirs_; }

    // -- the device list, listings, properties and icons --
    std::vector<Drive> devicesCached();
    std::vector<Drive> enumerate();
    Result<std::vector<Entry>> listDir(const std::string& path);
    Result<FileProps> props(const std::string& path, bool counted);
    std::string icon(const std::string& path, int size, bool isDir);

    // -- file operations --
    // Batch jobs, each registered with the file-operation registry and run on a single-threaded
    // apartment thread of its own; their ids at once.
    int64_t transferAsync(const std::string& op, const std::vector<std::string>& sources, const std::string& dstDir);
    int64_t deleteAsync(const std::vector<std::string>& paths);
    Result<std::string> rename(const std::string& path, const std::string& newName);
    Result<std::string> createFolder(const std::string& dir, const std::string& name);
    Result<std::string> createFile(const std::string& dir, const std::string& name);
    Result<std::string> copyOrMoveOne(const std::string& op, const std::string& source, const std::string& dstDir);

    // -- the file cache, open copies, thumbnails and reads --
    Result<std::string> cachedFile(const std::string& path);
    Result<std::string> openLocalPath(const std::string& path);
    Status open(const std::string& path);
    std::string thumb(const std::string& path, int size);
    Result<std::string> readBytes(const std::string& path);
    void trimCache();

    const DeviceDeps& deps() const { return deps_; }

private:
    struct ListCache {
        std::mutex mu;
        std::vector<Drive> list;
        std::chrono::steady_clock::time_point stored{};
        bool everStored = false;
        bool fresh = false;
        bool present = false;
        bool started = false;
    };

    Result<ResolvedItem> resolveInner(IShellFolder* desktop, const std::string& path, ResolveMemo* memo);
    Status transferOne(IShellFolder* desktop, const std::string& op, const std::string& source,
                       const std::string& dstDir, const std::string& name);
    Result<NameSet> dirNameSet(IShellFolder* desktop, const std::string& dir);
    Result<ShellPtr<IShellItem>> shellItemAny(IShellFolder* desktop, const std::string& path);
    Result<OpItem> opItemAny(IShellFolder* desktop, const std::string& path);
    void runTransferJob(int64_t opId, const CancelToken& token, const std::string& op,
                        const std::vector<std::string>& sources, const std::string& dstDir);
    void runDeleteJob(int64_t opId, const CancelToken& token, const std::vector<std::string>& paths);
    std::shared_ptr<std::mutex> fetchLockFor(const std::string& path);

    DeviceDeps deps_;
    MtpHealth health_;
    MtpDirCache dirs_;
    ListCache listCache_;
    std::mutex fetchLocksMu_;
    std::map<std::string, std::shared_ptr<std::mutex>> fetchLocks_;
};

// Runs `fn` on a single-threaded apartment thread of its own (a fresh one per call) and gives its
// result: the shell's file-operation object expects that apartment.
Status runOnOwnSta(const std::function<Status()>& fn);
// Starts `job` on such a thread and returns at once.
void startOnOwnSta(std::function<void()> job);

// The device entry points of the drag-out, the data object and the drive list, through the
// device object they were handed (without one they fail as a location that is not connected).
std::vector<Drive> mtpDevicesCached(Devices* devices);
Result<std::vector<Entry>> mtpListDir(Devices* devices, const std::string& path);
Result<FileProps> mtpPropsImpl(Devices* devices, const std::string& path, bool counted);
Result<std::string> mtpCopyOrMoveOne(Devices* devices, const std::string& op, const std::string& source,
                                     const std::string& dstDir);
Result<UniquePidl> mtpAbsPidl(Devices* devices, const std::string& path);

}  // namespace tarvok
