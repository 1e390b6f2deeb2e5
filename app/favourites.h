// The user's favourite tab groups: "favourite-tabs.json" in the program's configuration
// folder, a JSON array that the page reads and replaces as a whole.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarvok {

struct FavouriteTab {
    std::string name;
    std::vector<std::string> paths;  // one folder per pane; empty is the home view
    std::string splitDir;
    int splitRatio = 0;
    int64_t created = 0;  // as the page gives it
    bool operator==(const FavouriteTab&) const = default;
};

void to_json(nlohmann::ordered_json& j, const FavouriteTab& f);
// Lenient: elements that are not objects are skipped, keys of the wrong type read as absent.
std::vector<FavouriteTab> favouritesFromJson(const nlohmann::json& j);
// A missing or undecodable document gives an empty list.
std::vector<FavouriteTab> decodeFavourites(std::string_view bytes);
Result<std::string> encodeFavourites(const std::vector<FavouriteTab>& list);

Result<std::string> favouriteTabsPath();
// A missing or damaged document is an empty list; the unknown configuration folder is the only error.
Result<std::vector<FavouriteTab>> GetFavouriteTabs();
Status SaveFavouriteTabs(const std::vector<FavouriteTab>& list);

}  // namespace tarvok
