// The copy, move and delete jobs of the program and the page methods that start them, one owner
// made by the program's root: a request goes to the owner of its locations (the table of location
// owners) or runs as a local job registered with the file-operation registry, asking its questions
// there, recording what it did into the undo history and handing what needs an administrator to
// the elevated child program. The copy and move side is in fs/copymove_jobs.cpp, the delete side
// in fs/deleteop.cpp.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "fs/copymove_jobs.h"
#include "fs/deleteop.h"
#include "fs/fileop_state.h"
#include "fs/location_owner.h"
#include "fs/paths.h"
#include "fs/undo.h"

namespace tarvok {

class FileJobs {
public:
    enum class Kind { Copy, Move };

    // `elevatedChild` is the program started with "--fileop-elevated" (a build of this one); empty:
    // this executable.
    FileJobs(std::shared_ptr<const LocationOwners> locations, std::shared_ptr<FileOpRegistry> ops,
             std::shared_ptr<UndoHistory> undo, std::string elevatedChild = {});

    const std::shared_ptr<FileOpRegistry>& ops() const { return ops_; }

    // ---- the page's methods ----------------------------------------------------------------

    // CopyItems and MoveItems: route the request (paths classified where it came in), register its
    // operation and return its id at once (whoever executes it); everything else arrives as events
    // carrying that id.
    Result<int64_t> copyItems(const std::vector<Location>& paths, const Location& dstDir);
    Result<int64_t> moveItems(const std::vector<Location>& paths, const Location& dstDir);
    // CopyItem and MoveItem: one item, synchronously: the new item's path. An existing name gets
    // the next numbered name.
    Result<std::string> copyItem(const std::string& path, const std::string& dstDir);
    Result<std::string> moveItem(const std::string& path, const std::string& dstDir);
    // DeleteItems and PurgeItems: end the undo history with their barrier first ("移到回收站 N 项",
    // "彻底删除 N 项", N the paths sent), then register the operation and return its id at once; the
    // work runs on a task of its own.
    Result<int64_t> deleteItems(const std::vector<std::string>& paths);
    Result<int64_t> purgeItems(const std::vector<std::string>& paths);

    // ---- the local jobs, on the calling task -------------------------------------------------

    // Each registers its operation and ends it once.
    LocalJobResult runCopy(const std::vector<std::string>& paths, const std::string& dstDir);
    LocalJobResult runMove(const std::vector<std::string>& paths, const std::string& dstDir);
    void runDelete(const std::string& op, const std::vector<std::string>& paths);

private:
    Result<int64_t> startTransfer(Kind kind, const std::vector<Location>& paths, const Location& dstDir);
    LocalJobResult runLocal(Kind kind, const FileOpHandle& handle, const std::vector<Location>& paths,
                            const Location& dstDir);
    Result<int64_t> startDelete(const std::string& op, const std::vector<std::string>& sent);
    void runDelete(const FileOpHandle& h, const std::string& op, const std::vector<Location>& paths);
    bool askPermanentDelete(int64_t opId, const DelItem& item, const std::string& reason);
    void recordDeleteBarrier(const std::string& op, int64_t n);

    const std::shared_ptr<const LocationOwners> locations_;
    const std::shared_ptr<FileOpRegistry> ops_;
    const std::shared_ptr<UndoHistory> undo_;
    const std::string elevatedChild_;
};

}  // namespace tarvok
