// One document of the program on disk ("settings.json", "session.json", ...) with the lock that
// guards its file. Every document is read and written through here: reads share the lock and
// retry a passing refusal; writes hold it alone and go through the one atomic writer
// (`writeFileAtomic`), retried a few times when another program holds the file for a moment.
// The lock guards the file, not a read-modify-write: callers that change a document keep their
// own lock around the whole change.
#pragma once
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvok {

class DocumentFile {
public:
    DocumentFile() = default;
    DocumentFile(const DocumentFile&) = delete;
    DocumentFile& operator=(const DocumentFile&) = delete;

    // The whole document; a document that exists but can't be opened right now is read again a
    // few times before the error is returned.
    Result<std::string> read(const std::string& path);
    // Replaces the document atomically (temporary name, flush, replace), creating its folder.
    Status write(const std::string& path, std::string_view text);

private:
    Result<std::string> readOnce(const std::string& path);
    // Replacing a file fails (access denied) while any handle to it is open, so our own
    // readers hold this shared and the writer holds it alone.
    std::shared_mutex mu_;
};

}  // namespace tarvok
