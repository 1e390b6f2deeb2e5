// The copy and move primitives that every local file job moves bytes through,
// and the jobs themselves (fs/copymove_jobs.h). Progress goes to a sink and
// cancellation comes from a token; either may be absent.
#pragma once
#include <cstdint>
#include <string>

#include "base/error.h"
#include "fs/copy_file_windows.h"
#include "fs/fileop_state.h"
#include "fs/free_names.h"

namespace tarvok {

extern const ErrorTag errPartialCopyTag;

// Copies a file or a whole folder to dstDir joined with targetName. A folder is merged into an
// existing target folder; files in it are replaced only when `ifExists` is Replace. A folder copy
// goes on past failed entries and returns "部分文件复制失败（N 项）：..." (a permission error when
// any failure was one); cancellation keeps what was copied and removes the file in progress.
// A folder is never copied into itself or one of its sub-folders.
Status copyItem(const std::string& src, const std::string& dstDir, const std::string& targetName,
                IfTargetExists ifExists, ProgressSink* sink, const CancelToken& token);

// Moves a file or folder to dstDir joined with targetName: a rename, which replaces an existing
// item only when `ifExists` is Replace (`size` bytes are accounted for it); across volumes, or
// into an existing folder being replaced, a copy followed by the removal of the source. A failed
// copy keeps the source whole. A folder is never moved into itself or one of its sub-folders.
Status moveItem(const std::string& src, const std::string& dstDir, const std::string& targetName, int64_t size,
                IfTargetExists ifExists, ProgressSink* sink, const CancelToken& token);

// The size a copy or move of `path` accounts for: fs/tree_walk_windows' treeSize, a link to a
// folder chosen by the user counted as that folder.
Result<int64_t> totalSizeOf(const std::string& path, const CancelToken& token);

}  // namespace tarvok
