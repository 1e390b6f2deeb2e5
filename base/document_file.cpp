/*
 * Reads and writes a document file under a shared mutex, retrying failures after short sleeps.
 */
#include "base/document_file.h"

#include <winsock2.h>
#include <windows.h>

#include <mutex>

#include "base/files.h"
#include "base/paths.h"

namespace tarvok {

Result<std::string> DocumentFile::readOnce(const std::string& path) {
    std::shared_lock lock(mu_);
    return readFile(path);
}

Result<std::string> DocumentFile::read(const std::string& path) {
    Result<std::string> bytes = readOnce(path);
    // At most 11 reads and about 50 ms of sleep; a missing file fails at once. The lock is free
    // during each sleep, so a writer can get in.
    for (int attempt = 0; !bytes && attempt < 10 && pathExists(path); ++attempt) {
        Sleep(5);
        bytes = readOnce(path);
    }
    return bytes;
}

Status DocumentFile::write(const std::string& path, std::string_view text) {
    Status st;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Sleeps before locking, so readers aren't held up between attempts.
        if (attempt) Sleep(10);
        std::unique_lock lock(mu_);
        st = writeFileAtomic(path, text);
        if (st) return st;
    }
    return st;
}

}  // namespace tarvok
