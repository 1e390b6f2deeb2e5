// The manifest last read from each plug-in folder, reused while its "plugin.json" keeps its size
// and last-write time. An open plug-in page looks its plug-in up at every request; this saves
// the file's read and parse there, at the cost of one look at the file's attributes.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "base/error.h"
#include "plugins/manifest.h"

namespace tarvok {

class ManifestMemo {
public:
    // readManifestIn(pluginDir), or the copy read before when the file has not changed since.
    Result<ActionManifest> read(const std::string& pluginDir);

private:
    struct Entry {
        uint64_t size = 0;
        uint64_t written = 0;
        ActionManifest manifest;
    };
    // Bounded: a folder that is read once is forgotten when the table fills.
    static constexpr size_t kMaxEntries = 256;
    std::mutex mu_;
    std::map<std::string, Entry> entries_;
};

}  // namespace tarvok
