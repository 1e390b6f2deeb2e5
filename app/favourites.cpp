#include "app/favourites.h"

#include "app/tab_documents.h"
#include "base/document_file.h"
#include "base/paths.h"

namespace tarvok {

namespace {

using OJson = nlohmann::ordered_json;
using Json = nlohmann::json;

DocumentFile favouritesFile;

}  // namespace

void to_json(OJson& j, const FavouriteTab& f) {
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

Result<std::string> encodeFavourites(const std::vector<FavouriteTab>& list) { return tabdoc::dump(OJson(list), "常用标签"); }

std::string favouriteTabsPathIn(const std::string& configDir) {
    return tabdoc::productFileIn(configDir, "favourite-tabs.json");
}

Result<std::string> favouriteTabsPath() { return tabdoc::productFile("favourite-tabs.json"); }

std::vector<FavouriteTab> loadFavouritesAt(const std::string& path) {
    auto bytes = favouritesFile.read(path);
    if (!bytes) return {};
    return decodeFavourites(*bytes);
}

Status saveFavouritesAt(const std::string& path, const std::vector<FavouriteTab>& list) {
    auto text = encodeFavourites(list);
    if (!text) return fail(text.error());
    return favouritesFile.write(path, *text);
}

Result<std::vector<FavouriteTab>> GetFavouriteTabs() {
    auto path = favouriteTabsPath();
    if (!path) return fail(path.error());
    return loadFavouritesAt(*path);
}

Status SaveFavouriteTabs(const std::vector<FavouriteTab>& list) {
    auto path = favouriteTabsPath();
    if (!path) return fail(path.error());
    return saveFavouritesAt(*path, list);
}

}  // namespace tarvok
