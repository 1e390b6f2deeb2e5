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

// Sum of the sizes of every entry under path that is not a folder (path itself when it is a file;
// links count with their own size and are not followed). A missing path gives 0.
Result<int64_t> totalSizeOf(const std::string& path, const CancelToken& token);

// Two folder paths name the same folder, cleaned lexically and compared without regard to case.
bool sameDirLoose(const std::string& a, const std::string& b);

}  // namespace tarvok
