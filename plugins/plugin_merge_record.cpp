#include "plugins/plugin_merge_record.h"

#include <charconv>
#include <string_view>

#include "base/files.h"
#include "base/paths.h"
#include "fs/listing_windows.h"

namespace tarvok {

namespace {

constexpr std::string_view kHeader = "tarvok-files 1";

// One field of a line up to the next blank; false when it is not a number.
template <class T>
bool takeNumber(std::string_view& line, T& out) {
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return false;
    auto [end, ec] = std::from_chars(line.data(), line.data() + blank, out);
    if (ec != std::errc() || end != line.data() + blank) return false;
    line.remove_prefix(blank + 1);
    return true;
}

}  // namespace

PluginMergeRecord PluginMergeRecord::load(const std::string& pluginDir) {
    PluginMergeRecord r;
    auto text = readFileLimited(joinPath(pluginDir, kPluginMergeRecordName), 64u << 20);
    if (!text) return r;
    std::string_view rest = *text;
    auto nextLine = [&]() {
        const size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        return line;
    };
    if (nextLine() != kHeader) return r;
    while (!rest.empty()) {
        std::string_view line = nextLine();
        if (line.empty()) continue;
        Line l;
        if (!takeNumber(line, l.writeTime) || !takeNumber(line, l.sum.size) || !takeNumber(line, l.sum.crc) ||
            !takeNumber(line, l.sum.adler) || line.empty())
            return PluginMergeRecord{};  // a damaged record is no record
        l.rel = std::string(line);
        r.lines_[lowerName(l.rel)] = std::move(l);
    }
    return r;
}

const PluginFileSum* PluginMergeRecord::known(const std::string& key, uint64_t size, uint64_t writeTime) const {
    auto it = lines_.find(key);
    if (it == lines_.end() || it->second.sum.size != size || it->second.writeTime != writeTime) return nullptr;
    return &it->second.sum;
}

void PluginMergeRecord::set(const std::string& key, Line line) {
    lines_[key] = std::move(line);
    changed_ = true;
}

Status PluginMergeRecord::save(const std::string& pluginDir) const {
    std::string text(kHeader);
    text += '\n';
    for (const auto& [key, l] : lines_) {
        text += std::to_string(l.writeTime) + ' ' + std::to_string(l.sum.size) + ' ' + std::to_string(l.sum.crc) + ' ' +
                std::to_string(l.sum.adler) + ' ' + l.rel + '\n';
    }
    // Not flushed to the disk: after a crash a record that is cut short or damaged only costs the
    // next merge its byte comparisons (a damaged record is no record, a missing line no shortcut).
    return writeFileAtomic(joinPath(pluginDir, kPluginMergeRecordName), text, FileSync::None);
}

}  // namespace tarvok
