// Copying one file's bytes in chunks with byte progress and cancellation.
// The user's files are never put at risk: a new target is created exclusively
// and removed again if the copy does not complete; an existing target is only
// ever replaced by a complete copy (written beside it under a temporary name and
// renamed over it at the end), and never when it is the source itself under
// another spelling. A copy keeps its source's last-write time and attributes
// (read-only, hidden, system, archive, not indexed), as the system's own copy does.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "fs/fileop_state.h"

namespace tarvok {

enum class IfTargetExists {
    Fail,     // "已存在同名项目"; nothing is touched
    Replace,  // the user chose to replace it
};

// Copies file `src` to `dst` (both normalised), with src's last-write time and attributes.
// Returns errOpCanceled when the token is found set before a chunk. On every failure and on
// cancel no partial dst is left and an existing dst is intact; only when the bytes are all
// there but the time or attributes could not be set does dst stay, and that error is returned.
Status copyFile(const std::string& src, const std::string& dst, IfTargetExists ifExists, ProgressSink* sink,
                const CancelToken& token);

// A source of bytes for copyStreamToFile: fills up to `n` bytes of `buf` and gives how many (0 at
// the end), or the source's error.
using ChunkReader = std::function<Result<size_t>(char* buf, size_t n)>;

// Writes the bytes `read` gives (an item stream of a shell folder, say) to `dst` with the same
// care for an existing target as copyFile; dst gets no attributes of a source, and the
// last-write time `writeTime` (file time ticks) unless it is 0. `size`, when known (-1
// otherwise), ends the reading at the last byte without asking the source for its end once more.
Status copyStreamToFile(const ChunkReader& read, int64_t size, const std::string& dst, IfTargetExists ifExists,
                        ProgressSink* sink, const CancelToken& token, uint64_t writeTime = 0);

// Gives folder `dst` the last-write time and attributes of folder `src`; called once the
// folder's contents are in place (adding them would change its time again).
Status keepFolderTimeAndAttributes(const std::string& src, const std::string& dst);

// The name prefix of the temporary files beside a target being replaced.
inline constexpr const char* kCopyTempPrefix = "~tarvok-copy-";

}  // namespace tarvok
