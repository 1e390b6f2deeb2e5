// What a merge knows about the files of a plug-in without reading them.
//
// The unpacker reports, per file it wrote into a stage, the size and two checksums of the bytes
// (CRC-32, which the archive declares and the unpacker checks, and Adler-32 over the same bytes).
// A merge that writes a file keeps a line for it in the record ".tarvok-files" of the plug-in
// folder: those checksums and the size and last-write time the written file has. A later merge
// whose stage file has the same size and checksums as the record, over a file whose size and time
// from the folder's listing still match the record, knows the file is unchanged and reads neither;
// one with other sums over such a file is known to differ, also unread. Anything else (no record,
// a file touched since, a stage without checksums) falls back to comparing the bytes.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarvok {

struct PluginFileSum {
    uint64_t size = 0;
    uint32_t crc = 0, adler = 0;
    bool operator==(const PluginFileSum&) const = default;
};
// What the unpacker wrote into a fresh stage: each file's sums, keyed by its path below the stage
// (backslashes, lower-cased: lowerName), and the stage's folders and files as written (each path
// once, as first spelled; folders before their contents), so that a merge of that stage need
// not list it.
struct PluginStageSums {
    struct Entry {
        std::string rel;  // backslashes
        bool isDir = false;
    };
    std::map<std::string, PluginFileSum> files;
    std::vector<Entry> entries;
    bool listed = false;  // `entries` is everything the stage holds

    const PluginFileSum* find(const std::string& key) const {
        auto it = files.find(key);
        return it == files.end() ? nullptr : &it->second;
    }
    void clear() { *this = PluginStageSums{}; }
};

inline constexpr const char* kPluginMergeRecordName = ".tarvok-files";

class PluginMergeRecord {
public:
    struct Line {
        PluginFileSum sum;
        uint64_t writeTime = 0;  // FILETIME ticks of the written file
        std::string rel;         // as the stage spelled it
    };

    // The record of `pluginDir`; a missing, unreadable or malformed record is empty.
    static PluginMergeRecord load(const std::string& pluginDir);

    // The sums of the file at `key` (lower-cased rel) as the record knows them, when the file on
    // disk still has the recorded size and time (`size` and `writeTime`: what the folder's listing
    // shows): the stage's file is unchanged when its sums are these, and differs otherwise. None
    // when the record has no line for it or the file was touched since.
    const PluginFileSum* known(const std::string& key, uint64_t size, uint64_t writeTime) const;
    // The line of `key` whatever the file on disk is now; none when the record has no line for it.
    const Line* line(const std::string& key) const {
        auto it = lines_.find(key);
        return it == lines_.end() ? nullptr : &it->second;
    }
    void set(const std::string& key, Line line);
    bool changed() const { return changed_; }
    // Written whole and atomically.
    Status save(const std::string& pluginDir) const;

private:
    std::map<std::string, Line> lines_;
    bool changed_ = false;
};

}  // namespace tarvok
