// Copying one file's bytes in 1 MiB chunks with byte progress and cancellation.
// The user's files are never put at risk: a new target is created exclusively
// and removed again if the copy does not complete; an existing target is only
// ever replaced by a complete copy (written beside it under a temporary name and
// renamed over it at the end), and never when it is the source itself under
// another spelling.
#pragma once
#include <string>

#include "base/error.h"
#include "fs/fileop_state.h"

namespace tarvok {

enum class IfTargetExists {
    Fail,     // "已存在同名项目"; nothing is touched
    Replace,  // the user chose to replace it
};

// Copies file `src` to `dst` (both normalised). dst is read-only exactly when src is; times and
// other attributes are not carried over. Returns errOpCanceled when the token is found set before
// a chunk. On every failure and on cancel no partial dst is left and an existing dst is intact.
Status copyFile(const std::string& src, const std::string& dst, IfTargetExists ifExists, ProgressSink* sink,
                const CancelToken& token);

// The name prefix of the temporary files beside a target being replaced.
inline constexpr const char* kCopyTempPrefix = "~tarvok-copy-";

}  // namespace tarvok
