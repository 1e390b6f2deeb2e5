/*
 * Walks a folder tree once and collects the items whose lower-cased name contains the lower-cased
 * query. searchRoot first turns the request into a starting folder or refuses it. The callback
 * given to walkTree then decides for each item whether to skip it, add it or stop the walk, noting
 * the cause in `stop`, which searchResultJson later passes to the page.
 */
#include "fs/search.h"

#include <winsock2.h>
#include <windows.h>

#include "base/paths.h"
#include "base/text.h"
#include "fs/file_service.h"
#include "fs/listing_windows.h"
#include "fs/paths.h"
#include "fs/tree_walk_windows.h"

namespace tarvok {

namespace {

// The folder a search starts from.
Result<std::string> searchRoot(const std::string& root, const std::string& scope) {
    const std::string trimmed = trim(root);
    if (trimmed.empty()) return fail("搜索路径为空");
    if (trimmed.find("://") != std::string::npos || isVirtualPath(trimmed)) return fail("不支持在虚拟路径中递归搜索");
    auto resolved = resolvePath(trimmed);
    if (!resolved) return resolved;
    // "C:\Users\me" becomes "C:\"; a UNC path has a backslash, not a colon, at index 1 and is kept
    // whole.
    if (scope == "volume" && resolved->size() >= 2 && (*resolved)[1] == ':') return resolved->substr(0, 2) + "\\";
    return resolved;
}

}  // namespace

Result<SearchResult> searchFiles(const std::string& root, const std::string& query, const std::string& scope,
                                 int limit, const SearchClock& clock) {
    SearchResult out;
    const std::string needle = lowerName(trimView(query));
    if (needle.empty()) return out;
    auto start = searchRoot(root, scope);
    if (!start) return fail(std::move(start.error()));
    const size_t cap = static_cast<size_t>(limit > 0 ? limit : kDefaultSearchLimit);
    const auto now = [&] { return clock ? clock() : std::chrono::steady_clock::now(); };
    const auto deadline = now() + kSearchBudget;

    // One match past the limit tells a list that was cut from one that is complete.
    walkTree(*start, WalkRoot::FollowLink, {}, [&](const WalkEntry& e, const Error* error) {
        if (error) return WalkStep::Continue;  // an unreadable folder is passed over with its contents
        if (now() > deadline) {
            out.stop = SearchStop::Time;
            return WalkStep::Stop;
        }
        if (e.isLink()) return WalkStep::Continue;
        // Below the root the walk's path is the folder's path, a backslash and the name.
        std::string name = e.rel == "." ? baseName(e.path) : e.path.substr(e.path.rfind('\\') + 1);
        if (isDirIconsFile(name) || lowerName(name).find(needle) == std::string::npos) return WalkStep::Continue;
        // Reached only by a match, before it is added: with a cap of 300, exactly 300 matches end
        // as complete, and the 301st sets Limit and is dropped.
        if (out.entries.size() == cap) {
            out.stop = SearchStop::Limit;
            return WalkStep::Stop;
        }
        Entry entry;
        // Must come before `name` is moved into the entry on the next line.
        entry.extension = std::string(extensionOf(name));
        entry.name = std::move(name);
        entry.path = e.path;
        entry.isDir = e.isDir();
        entry.size = e.size;
        entry.modified = unixSecondsFromFileTime(static_cast<uint64_t>(e.modifiedNs));
        entry.hidden = (e.attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
        out.entries.push_back(std::move(entry));
        return WalkStep::Continue;
    });
    return out;
}

nlohmann::ordered_json searchResultJson(SearchResult&& result) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    // Moves only the entries out, so `stop` can still be read below.
    j["entries"] = listingJson(std::move(result.entries));
    j["cutShort"] = result.stop != SearchStop::None;
    j["stoppedBy"] = result.stop == SearchStop::Limit ? "limit" : result.stop == SearchStop::Time ? "time" : "";
    return j;
}

}  // namespace tarvok
