// Whole small files for the viewers and the editor: a file opened once, examined
// through that very handle (so the size checked is the size read) and read whole;
// and the replacement of a file's content by a complete copy written beside it
// under a random temporary name, flushed, and moved over the file in one step.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/handles.h"

namespace tarvok {

struct OpenedFile {
    UniqueFile handle;
    bool isDir = false;
    int64_t size = 0;
    int64_t modifiedUnixNs = 0;  // last-write time in Unix nanoseconds
    unsigned long attributes = 0;
};

// Opens a local (normalised) path for reading, a folder included; fails with the system's text.
Result<OpenedFile> openForRead(const std::string& path);
// Reads the opened file whole (its examined size; a file that grew meanwhile is cut there).
Result<std::string> readOpened(OpenedFile& file);
// The first `limit` bytes of the opened file (fewer when it is shorter).
Result<std::string> readHead(OpenedFile& file, size_t limit);

// A temporary name in `dir`: prefix + 16 random hex digits + ".tmp".
std::string randomTempName(const std::string& dir, std::string_view prefix);

// Removes what a run killed during a replacement left in `dir`: files named like randomTempName's
// names with `prefix`, last written at least `minAge` ago, that nobody holds open (a writer holds
// its temporary file open alone until it is complete, and moves it right after closing it). Gives
// the number removed.
inline constexpr int64_t kStaleTempSeconds = 60;
int removeStaleTempFiles(const std::string& dir, std::string_view prefix, int64_t minAgeSeconds = kStaleTempSeconds);

// The steps of a replacement, so that callers can word each failure their own way.
enum class ReplaceStep { Create, Write, Flush, Close, Attributes, Move, Verify };
struct ReplaceFailure {
    ReplaceStep step;
    Error error;  // the system's text
};

// Writes `bytes` to a temporary file beside `path` (prefix as for randomTempName) and moves it over
// `path` (or to it, when `replace` is false and nothing is there), keeping the file's attributes;
// on every failure the temporary file is gone afterwards. After the move the file is examined
// again: a move reported done that left the old content fails with ReplaceStep::Verify. Stale
// temporary files of the same prefix in that folder are removed first (removeStaleTempFiles).
std::expected<void, ReplaceFailure> replaceFileContents(const std::string& path, std::string_view bytes,
                                                        std::string_view tempPrefix, bool replace);

}  // namespace tarvok
