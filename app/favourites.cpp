/*
 * Converts favourite tab groups between structs and JSON, and loads and saves them through one
 * document store at file scope. The store is given the decoder and encoder defined here, so
 * reading stays lenient element by element while saving takes the whole list.
 */
#include "app/favourites.h"

#include "app/tab_documents.h"

namespace tarvok {

namespace {

using OJson = nlohmann::ordered_json;
using Json = nlohmann::json;

tabdoc::Store<std::vector<FavouriteTab>> favouritesDocument("favourite-tabs.json", decodeFavourites, encodeFavourites);

}  // namespace

void to_json(OJson& j, const FavouriteTab& f) {
    // The ordered JSON type keeps insertion order, so the keys are written in the order assigned
    // here.
    j = OJson::object();
    j["name"] = f.name;
    j["paths"] = f.paths;
    j["splitDir"] = f.splitDir;
    j["splitRatio"] = f.splitRatio;
    j["created"] = f.created;
}

std::vector<FavouriteTab> favouritesFromJson(const Json& doc) {
    std::vector<FavouriteTab> out;
    if (!doc.is_array()) return out;
    for (const auto& v : doc) {
        // For [3, {"name":"a"}] the 3 is dropped and one favourite remains.
        if (!v.is_object()) continue;
        FavouriteTab f;
        f.name = tabdoc::text(v, "name");
        f.paths = tabdoc::texts(v, "paths");
        f.splitDir = tabdoc::text(v, "splitDir");
        f.splitRatio = tabdoc::integer(v, "splitRatio");
        f.created = tabdoc::integer64(v, "created");
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<FavouriteTab> decodeFavourites(std::string_view bytes) {
    return favouritesFromJson(tabdoc::parse(bytes));
}

// OJson(list) converts each element through to_json, found by argument-dependent lookup, so that
// overload must stay in FavouriteTab's namespace.
Result<std::string> encodeFavourites(const std::vector<FavouriteTab>& list) { return tabdoc::dump(OJson(list), "常用标签"); }

Result<std::string> favouriteTabsPath() { return favouritesDocument.path(); }

Result<std::vector<FavouriteTab>> GetFavouriteTabs() { return favouritesDocument.load(); }

Status SaveFavouriteTabs(const std::vector<FavouriteTab>& list) { return favouritesDocument.save(list); }

}  // namespace tarvok
