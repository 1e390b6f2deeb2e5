/*
 * Keeps the user's send-to folders in a JSON file and copies an item into a chosen folder. Saving
 * normalises the records, while loading returns them as stored. The copy is handed to the job
 * queue object once the folder has been checked, so a good status means that the job was started,
 * not that it has finished.
 */
#include "shell/sendto_custom.h"

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/file_jobs.h"

namespace tarvok {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::vector<CustomSendTo> normalizeCustomSendTo(std::vector<CustomSendTo> list) {
    std::vector<CustomSendTo> out;
    for (auto& c : list) {
        std::string dir = trim(c.dir);
        // Nothing but separators: no folder at all.
        size_t first = 0, last = dir.size();
        while (first < last && isSeparator(dir[first])) ++first;
        while (last > first && isSeparator(dir[last - 1])) --last;
        // Leading separators are skipped just for this test and stay in the path, so
        // "\\server\share\" becomes "\\server\share".
        if (first == last) continue;
        dir.resize(last);
        // "C:\" was cut to "C:" above, which would mean the current folder of that drive, so the
        // backslash is put back.
        if (dir.size() == 2 && dir[1] == ':') dir += '\\';
        c.dir = dir;
        c.name = trim(c.name);
        // A drive root has no last element to take a name from, so "C:\" is named "C:"; "D:\docs"
        // is named "docs".
        if (c.name.empty()) c.name = dir.size() == 3 && dir[1] == ':' ? dir.substr(0, 2) : baseName(dir);
        out.push_back(std::move(c));
    }
    return out;
}

CustomSendToList::CustomSendToList(Result<std::string> folder) : folder_(std::move(folder)) {}

Result<std::vector<CustomSendTo>> CustomSendToList::load() {
    if (!folder_) return std::unexpected(folder_.error());
    std::vector<CustomSendTo> out;
    auto bytes = file_.read(joinPath(*folder_, "custom-sendto.json"));
    if (!bytes) return out;
    // With the last argument false a malformed text gives a discarded value instead of an
    // exception, and the array test then turns it into an empty list.
    auto doc = nlohmann::ordered_json::parse(*bytes, nullptr, false);
    if (!doc.is_array()) return out;
    for (const auto& r : doc)
        if (r.is_object()) out.push_back(r.get<CustomSendTo>());
    return out;
}

Status CustomSendToList::save(const std::vector<CustomSendTo>& list) {
    if (!folder_) return std::unexpected(folder_.error());
    nlohmann::ordered_json doc = nlohmann::ordered_json::array();
    for (const auto& c : normalizeCustomSendTo(list)) doc.push_back(c);
    return file_.write(joinPath(*folder_, "custom-sendto.json"), doc.dump(2));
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
