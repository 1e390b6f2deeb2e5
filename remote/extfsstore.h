// The file operations on "extfs://" paths: listing, properties, whole-file reads, image data,
// opening through a local cache, new folders and files, renaming, deleting, and copying trees out
// of a provider into a local folder and from local folders into a provider, with conflict
// questions, progress and cancel through the file-operation registry. Every operation goes
// through the provider sessions (remote/fsprovider); writes only for plug-ins marked writable.
//
// Listings leave out the entries whose names the name rule refuses (the folder itself as "" or
// ".", its parent as "..", names holding a slash). A copy out never trusts the provider's names:
// each one is cleaned for a local folder (or the entry is skipped and reported), every write is
// checked to stay inside its target, folder trees are walked to a bounded depth, and files are
// streamed to a temporary file that takes the target's name only once complete. A copy in follows
// local links and stops at one that leads back to a folder it is uploading. Cached copies are
// reused only while the provider reports the same size and modification time.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "fs/entry.h"
#include "fs/fileop_state.h"
#include "fs/paths.h"
#include "fs/extfs_paths.h"
#include "remote/fsprovider.h"

namespace tarvok {

struct FileIdentity;

inline constexpr int kExtFsMaxTreeDepth = 64;

struct ExtFsDeps {
    std::shared_ptr<FsProviderHost> providers;
    std::function<std::string(const std::string& source)> locationName;    // a location root's name
    std::function<std::string(const std::string& dirName)> providerIcon;   // a data URL, or empty
    std::string cacheRoot;                                                 // "Corvane\extfs-cache"
    std::function<Status(const std::string& localPath)> opener;            // opens with the default program
    std::shared_ptr<FileOpRegistry> fileOps;                               // where the jobs are registered
    std::function<std::string(const std::string& dottedExt)> typeIcon;     // a file type's icon, or empty
};

class ExtFsStore {
public:
    explicit ExtFsStore(ExtFsDeps deps);

    Result<std::vector<Entry>> listDir(const std::string& path);
    Result<FileProps> props(const std::string& path);
    Result<std::string> readBytes(const std::string& path, int64_t limit);
    std::string imageDataURL(const std::string& path);
    Status openFile(const std::string& path);
    Result<std::string> extractToCache(const std::string& dirName, const std::string& source, const std::string& rel);
    Result<std::string> cachePath(const std::string& dirName, const std::string& token, const std::string& rel) const;
    Result<std::string> createFolder(const std::string& parent, const std::string& name);
    Result<std::string> createFile(const std::string& parent, const std::string& name);
    Result<std::string> renameItem(const std::string& path, const std::string& newName);
    std::string icon(const std::string& path, int size, bool isDir);
    bool pathsWritable(const std::vector<std::string>& paths);

    // The jobs; the *Async forms register the operation and run the job on a task of its own. The
    // paths of a copy come as the request classified them.
    int64_t copyOutAsync(const std::vector<Location>& sources, const Location& dstDir);
    int64_t copyInAsync(const std::vector<Location>& sources, const Location& dstDir);
    int64_t deleteAsync(const std::string& op, const std::vector<std::string>& paths);
    FileOpOutcome runCopyOut(const FileOpHandle& h, const std::vector<Location>& sources, const Location& dstDir);
    FileOpOutcome runCopyIn(const FileOpHandle& h, const std::vector<Location>& sources, const Location& dstDir);
    FileOpOutcome runDelete(const FileOpHandle& h, const std::string& op, const std::vector<std::string>& paths);

    FsProviderHost& providers() { return *deps_.providers; }

private:
    struct Job;
    Status copyTree(Job& job, const ExtFsPath& src, const FsEntry& item, const std::string& target, int depth);
    // `above`: the folders being uploaded around `local`, by identity.
    Status putTree(Job& job, const ExtFsPath& dst, const std::string& rel, const std::string& local,
                   std::vector<FileIdentity>& above);
    Status putFile(Job& job, const ExtFsPath& dst, const std::string& rel, const std::string& local, int64_t size);
    Status downloadTo(Job* job, const std::string& dirName, const std::string& source, const FsEntry& item,
                      const std::string& target, bool replace);
    std::string uniqueRel(const std::string& dirName, const std::string& source, const std::string& parentRel,
                          const std::string& name);
    Result<ExtFsPath> writableTarget(const std::string& path);

    ExtFsDeps deps_;
};

// "非法名称：" with the trimmed name (40 characters at most, then "…") for an empty, ".", ".." or
// slash-holding name; the trimmed name otherwise.
Result<std::string> fsValidateName(const std::string& name);
// Whether a provider's entry name passes that rule: listings leave out the others.
bool fsEntryNameUsable(const std::string& name);

}  // namespace tarvok
