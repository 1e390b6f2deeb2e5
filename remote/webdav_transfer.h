// The copy, move and delete jobs of "webdav://" items: each runs on a task of its own as one
// registered file operation, with name-conflict questions, byte progress and cancel.
//
// Copies and moves take the road that fits their two sides: up (local to server), down (server
// to local), on the server itself (COPY or MOVE between two places of one server), or between two
// servers (down into a private staging folder, then up). What a move leaves behind is only what
// did not arrive: a source entry is removed once its copy is complete, and a folder only when
// everything under it arrived. A remote name that no local file can carry is cleaned
// (localNameForRemote) or, when it cannot be, skipped and reported; nothing is ever written
// outside the target folder, and remote folder trees are walked to a bounded depth.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fs/fileop_state.h"
#include "fs/paths.h"
#include "remote/webdav_files.h"

namespace tarvok {

// The deepest remote folder tree a download walks.
inline constexpr int kWebDavMaxTreeDepth = 64;

class WebDavTransfers {
public:
    // The jobs are registered with `ops`.
    WebDavTransfers(std::shared_ptr<WebDavFiles> files, std::shared_ptr<FileOpRegistry> ops);

    // op "copy" or "move" (the paths as the request classified them); returns the operation's id
    // at once.
    int64_t transferAsync(const std::string& op, const std::vector<Location>& sources, const Location& dstDir);
    // op "delete" or "purge" (both delete on the server); returns the operation's id at once.
    int64_t deleteAsync(const std::string& op, const std::vector<std::string>& paths);

    // The jobs themselves, on the calling task, for an operation registered by the caller; each
    // ends it with its "fileOpDone" and returns what it sent.
    FileOpOutcome runTransfer(const FileOpHandle& h, const std::string& op, const std::vector<Location>& sources,
                              const Location& dstDir);
    FileOpOutcome runDelete(const FileOpHandle& h, const std::string& op, const std::vector<std::string>& paths);

    // How long a delete waits for other operations to end before it gives up.
    void setDrainWait(std::chrono::milliseconds wait) { drainWait_ = wait; }

private:
    std::shared_ptr<WebDavFiles> files_;
    std::shared_ptr<FileOpRegistry> ops_;
    std::chrono::milliseconds drainWait_{5000};
};

}  // namespace tarvok
