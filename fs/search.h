// Name search: the items below a folder (or on the whole volume of that folder) whose names
// contain a text, found by one walk of the tree (fs/tree_walk_windows) in its order. A search
// is bounded by a result count and a time budget; a search that stops at either says so.
#pragma once
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/error.h"
#include "fs/entry.h"

namespace tarvok {

inline constexpr int kDefaultSearchLimit = 300;
inline constexpr std::chrono::seconds kSearchBudget{10};

// Why a search ended before the walk was through.
enum class SearchStop {
    None,   // the whole tree was walked: the list is complete
    Limit,  // more matches exist than the limit let through
    Time,   // the time budget ran out; the rest of the tree was not looked at
};

struct SearchResult {
    std::vector<Entry> entries;  // in walk order, at most the limit
    SearchStop stop = SearchStop::None;
};

using SearchClock = std::function<std::chrono::steady_clock::time_point()>;

// `root`: a drive or UNC folder; `scope` "volume" searches from the root of its drive ("C:\"), a
// UNC path from the path as sent; any other scope from the folder itself. `limit` <= 0 means
// kDefaultSearchLimit. The query is trimmed and lower-cased; a blank one gives an empty complete
// list without walking. Fails only with "搜索路径为空" (blank root), "不支持在虚拟路径中递归搜索"
// (device, WebDAV, plug-in and shell paths) and the path checks' own refusals; unreadable folders
// are passed over. Links are neither matched nor entered (a root that is a link to a folder is
// entered: it is the folder the user is in); the per-folder icons document is never matched.
// `clock` (the steady clock when empty) is read before each visited item against kSearchBudget.
Result<SearchResult> searchFiles(const std::string& root, const std::string& query, const std::string& scope,
                                 int limit, const SearchClock& clock = {});

// The page's form of a result: {entries: [Entry...], cutShort, stoppedBy: "" | "limit" | "time"}.
nlohmann::ordered_json searchResultJson(SearchResult&& result);

}  // namespace tarvok
