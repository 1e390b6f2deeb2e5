#include "shell/sendto_custom.h"

#include <mutex>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/file_jobs.h"

namespace tarvok {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::mutex& customSendToLock() {
    static std::mutex mu;
    return mu;
}

Result<std::string> customSendToFile(const std::string& dir) {
    if (!dir.empty()) return joinPath(dir, "custom-sendto.json");
    auto cfg = productConfigDir();
    if (!cfg) return std::unexpected(cfg.error());
    return joinPath(*cfg, "custom-sendto.json");
}

}  // namespace

std::vector<CustomSendTo> normalizeCustomSendTo(std::vector<CustomSendTo> list) {
    std::vector<CustomSendTo> out;
    for (auto& c : list) {
        std::string dir = trim(c.dir);
        // Nothing but separators: no folder at all.
        size_t first = 0, last = dir.size();
        while (first < last && isSeparator(dir[first])) ++first;
        while (last > first && isSeparator(dir[last - 1])) --last;
        if (first == last) continue;
        dir.resize(last);
        if (dir.size() == 2 && dir[1] == ':') dir += '\\';
        c.dir = dir;
        c.name = trim(c.name);
        if (c.name.empty()) c.name = dir.size() == 3 && dir[1] == ':' ? dir.substr(0, 2) : baseName(dir);
        out.push_back(std::move(c));
    }
    return out;
}

Result<std::vector<CustomSendTo>> loadCustomSendTo(const std::string& dir) {
    auto file = customSendToFile(dir);
    if (!file) return std::unexpected(file.error());
    std::lock_guard lock(customSendToLock());
    std::vector<CustomSendTo> out;
    auto bytes = readFile(*file);
    if (!bytes) return out;
    auto doc = nlohmann::ordered_json::parse(*bytes, nullptr, false);
    if (!doc.is_array()) return out;
    for (const auto& r : doc)
        if (r.is_object()) out.push_back(r.get<CustomSendTo>());
    return out;
}

Status saveCustomSendTo(const std::vector<CustomSendTo>& list, const std::string& dir) {
    auto file = customSendToFile(dir);
    if (!file) return std::unexpected(file.error());
    if (auto made = createDirs(parentDir(*file)); !made) return made;
    nlohmann::ordered_json doc = nlohmann::ordered_json::array();
    for (const auto& c : normalizeCustomSendTo(list)) doc.push_back(c);
    std::lock_guard lock(customSendToLock());
    return writeFileAtomic(*file, doc.dump(2));
}

Status sendToCustomDir(FileJobs& jobs, const std::string& dir, const std::string& item) {
    const std::string folder = trim(dir), path = trim(item);
    if (folder.empty() || path.empty()) return fail("发送到：目录或源路径为空");
    if (!pathExists(folder)) return fail("发送到目录不存在: " + folder);
    if (!isDirectory(folder)) return fail("发送到目标不是目录: " + folder);
    auto started = jobs.copyItems({locationOf(path)}, locationOf(folder));
    if (!started) return std::unexpected(started.error());
    return {};
}

}  // namespace tarvok
