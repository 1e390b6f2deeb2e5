/*
 * Takes the file's size and time first, compares them with the stored entry under the lock, and
 * reads and parses outside it, so a slow read does not hold up other callers.
 */
#include "plugins/manifest_memo.h"

#include <winsock2.h>
#include <windows.h>

#include "base/paths.h"
#include "base/text.h"
#include "plugins/plugin_folders.h"

namespace tarvok {

Result<ActionManifest> ManifestMemo::read(const std::string& pluginDir) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(toWide(joinPath(pluginDir, "plugin.json")).c_str(), GetFileExInfoStandard, &data))
        return readManifestIn(pluginDir);  // the read gives the error of its own
    const uint64_t size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    const uint64_t written = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    {
        std::lock_guard lock(mu_);
        auto it = entries_.find(pluginDir);
        if (it != entries_.end() && it->second.size == size && it->second.written == written) return it->second.manifest;
    }
    // The stamp was taken before this read, so a file changed in between is stored under its old
    // stamp and read again next time.
    auto m = readManifestIn(pluginDir);
    if (!m) return m;
    std::lock_guard lock(mu_);
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_[pluginDir] = Entry{size, written, *m};
    return m;
}

}  // namespace tarvok
