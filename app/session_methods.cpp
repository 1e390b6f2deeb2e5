// Page methods of the session and the favourite tab groups, and the combined existence test
// the page runs over the folders it is about to restore.
#include <chrono>

#include "app/favourites.h"
#include "app/file_service.h"
#include "app/path_check.h"
#include "app/session.h"
#include "fs/file_service.h"
#include "webshell/method_table.h"

namespace tarvok {

namespace {

using webshell::bindMethod;
using webshell::Json;

// How long the page's start waits for the existence of its stored folders.
constexpr std::chrono::milliseconds kRestoreCheckLimit{2000};

nlohmann::json plain(const Json& j) { return nlohmann::json::parse(j.dump(), nullptr, false); }

}  // namespace

void bindSessionMethods(webshell::MethodTable& table, std::shared_ptr<SessionStore> session,
                        std::shared_ptr<FavouriteTabsStore> favourites,
                        std::shared_ptr<const LocationOwners> locations) {
    bindMethod(table, "LoadSession", [session] { return Json(session->load()); });
    bindMethod(table, "SaveSession", [session](Json s) { return session->save(sessionFromJson(plain(s))); });
    bindMethod(table, "GetFavouriteTabs", [favourites]() -> Result<Json> {
        auto list = favourites->load();
        if (!list) return fail(std::move(list.error()));
        return Json(*list);
    });
    bindMethod(table, "SaveFavouriteTabs",
               [favourites](Json tabs) { return favourites->save(favouritesFromJson(plain(tabs))); });
    bindMethod(table, "PathsExist", [locations](std::vector<std::string> paths) {
        return pathsExistWithin(paths, kRestoreCheckLimit,
                                [locations](const std::string& p) { return PathExists(*locations, p); });
    });
}

}  // namespace tarvok
