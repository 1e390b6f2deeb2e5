// Whole-file reads and the one way every document of the program is written:
// to "<name>.tmp" first, flushed, then moved over the old file, so a crash or a
// concurrent reader never sees a half-written document.
#pragma once
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvok {

Result<std::string> readFile(const std::string& path);
// The same for a file of at most `maxBytes`; a larger one fails with errFileTooLarge (nothing of
// it is read), a folder fails with the system's refusal.
extern const ErrorTag errFileTooLargeTag;
Result<std::string> readFileLimited(const std::string& path, size_t maxBytes);
// Writes `bytes` atomically; creates the folder when missing. Callers hold the document's own lock.
// FileSync::None leaves out waiting for the disk (the flush and the written-through move): for
// cache files, which readers check and whose loss in a crash costs only making them again.
enum class FileSync { Flush, None };
Status writeFileAtomic(const std::string& path, std::string_view bytes, FileSync sync = FileSync::Flush);
// Appends `bytes` in one write (creating the file); used by the logs.
Status appendFile(const std::string& path, std::string_view bytes);

}  // namespace tarvok
