// The browse methods of the page: listing a folder, one item's properties, the
// kind of a typed path and the existence test for restored tabs. Each asks the
// table of location owners it is given (fs/location_owner) for the path's owner
// first and hands the path over (device, WebDAV and plug-in-location paths
// exactly as the page sent them); drive and UNC paths are handled here.
#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/error.h"
#include "fs/entry.h"
#include "fs/listing_windows.h"
#include "fs/location_owner.h"

namespace tarvok {

// Told every successful listing of a local folder by ListDir, in the order returned, on the
// listing's task (longer work goes to a task of its own).
class ListingObserver {
public:
    virtual ~ListingObserver() = default;
    virtual void localListing(const std::vector<Entry>& entries) = 0;
};

// The listing of a folder, sorted (folders first, then by lower-cased name). A local folder that
// is missing, is a file or cannot be read fails with the system's error text; a bare server path
// lists its shares, the Network folder its places. A successful listing of a local folder is shown
// to `listings` when given.
Result<std::vector<Entry>> ListDir(const LocationOwners& owners, const std::string& path,
                                   ListingObserver* listings = nullptr);
// The same, with an observer of the local folder read (see readLocalDir); no listing observer.
Result<std::vector<Entry>> listDirObserved(const LocationOwners& owners, const std::string& path,
                                           const ReadObserver& observer);

// The page's form of a listing: the same records, keys, key order and types as the generic
// conversion of each Entry (to_json), built without looking keys up and with the texts moved
// out of the entries, which for a folder of a hundred thousand items saves most of the time
// the conversion takes.
nlohmann::ordered_json listingJson(std::vector<Entry>&& entries);

Result<FileProps> GetProperties(const LocationOwners& owners, const std::string& path);

// "dir", "file" or "" (missing, unreadable or refused); never fails.
std::string PathKind(const std::string& path);

// Whether a stored tab's path still names something: blank, shell, WebDAV and plug-in-location
// paths always do; a device path while its device is connected; others when their attributes can
// be read.
bool PathExists(const LocationOwners& owners, const std::string& path);

}  // namespace tarvok
