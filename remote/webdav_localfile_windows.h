// Local files that a WebDAV download writes: the bytes go to a temporary file beside the target
// and take the target's name only once they are all there, so a broken transfer, a cancel or a
// crash never leaves a half-written file under the target's name, and a file being replaced stays
// whole until its replacement is complete.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "fs/fileop_state.h"
#include "remote/webdav.h"

namespace tarvok {

struct DownloadSink {
    ProgressSink* progress = nullptr;  // none: no byte progress
    CancelToken cancel;
};

// Streams `stream` into `target` (a normalised local path whose folder exists): through a
// temporary file in the same folder, moved over the target at the end (replacing an existing
// file only when `replace`). `mtime` (Unix seconds, 0 for none) becomes the file's last-write
// time. On every failure and on cancel the temporary file is removed and the target is as it was.
Status streamToLocalFile(WebDavStream& stream, const std::string& target, bool replace, int64_t mtime,
                         const DownloadSink& sink);
// The same from any source of bytes (0: the end), such as a plug-in provider's download.
using ByteReader = std::function<Result<size_t>(char* buf, size_t n)>;
Status streamToLocalFile(const ByteReader& read, const std::string& target, bool replace, int64_t mtime,
                         const DownloadSink& sink);

// A file's last-write time as Unix seconds and its size; nothing when it is not a regular file.
struct LocalFileFacts {
    int64_t size = 0;
    int64_t mtime = 0;
};
std::optional<LocalFileFacts> localFileFacts(const std::string& path);

}  // namespace tarvok
