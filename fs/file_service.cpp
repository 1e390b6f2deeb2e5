/*
 * Answers browse requests by asking the owners table who holds a path, then either passing the
 * path the table returns to that owner's listing object or reading the local file system directly.
 * An error from the table goes back to the caller, except in PathExists, which turns it into
 * false. PathKind takes no table and works from the path's text and its attributes.
 */
#include "fs/file_service.h"

#include <winsock2.h>
#include <windows.h>

#include "base/text.h"
#include "fs/itemprops_windows.h"
#include "fs/location_owner.h"
#include "fs/paths.h"

namespace tarvok {

Result<std::vector<Entry>> listDirObserved(const LocationOwners& owners, const std::string& path,
                                           const ReadObserver& observer) {
    auto owned = owners.ownerOfPath(path);
    if (!owned) return fail(std::move(owned.error()));
    // A path with an owner never reaches `observer`; it is given only to the local read below.
    if (owned->owner) return owned->owner->listing->listDir(owned->path);

    auto entries = readLocalDir(owned->path, observer);
    if (!entries) return entries;
    sortEntries(*entries);
    return entries;
}

Result<std::vector<Entry>> ListDir(const LocationOwners& owners, const std::string& path, ListingObserver* listings) {
    auto owned = owners.ownerOfPath(path);
    if (!owned) return fail(std::move(owned.error()));
    if (owned->owner) return owned->owner->listing->listDir(owned->path);
    auto entries = readLocalDir(owned->path, {});
    if (!entries) return entries;
    sortEntries(*entries);
    // Called after the sort, so the observer sees the order the caller gets. Failed listings and
    // those of an owner have already returned.
    if (listings) listings->localListing(*entries);
    return entries;
}

nlohmann::ordered_json listingJson(std::vector<Entry>&& entries) {
    nlohmann::ordered_json::array_t items;
    items.reserve(entries.size());
    for (Entry& e : entries) {
        // The keys of to_json(Entry), in its order, appended to a record sized for them.
        nlohmann::ordered_json::object_t record;
        // An ordered object keeps its pairs in a vector, so room for seven avoids regrowth, and
        // emplace_back appends without searching for an equal key. A key added to the generic
        // conversion must be added here too, in the same position.
        record.reserve(7);
        record.emplace_back("name", std::move(e.name));
        record.emplace_back("path", std::move(e.path));
        record.emplace_back("isDir", e.isDir);
        record.emplace_back("size", e.size);
        record.emplace_back("modified", e.modified);
        record.emplace_back("extension", std::move(e.extension));
        record.emplace_back("hidden", e.hidden);
        items.emplace_back(std::move(record));
    }
    return nlohmann::ordered_json(std::move(items));
}

Result<FileProps> GetProperties(const LocationOwners& owners, const std::string& path) {
    auto owned = owners.ownerOfPath(path);
    if (!owned) return fail(std::move(owned.error()));
    if (owned->owner) return owned->owner->listing->properties(owned->path);
    return localProperties(owned->path);
}

std::string PathKind(const std::string& path) {
    std::string trimmed = trim(path);
    // Decided before any resolving, so blank and virtual paths never reach the attribute query.
    if (trimmed.empty() || isVirtualPath(trimmed)) return "dir";
    auto item = resolvePath(trimmed);
    if (!item) return "";
    DWORD a = GetFileAttributesW(longPathW(*item).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return "";
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? "dir" : "file";
}

bool PathExists(const LocationOwners& owners, const std::string& path) {
    std::string trimmed = trim(path);
    if (trimmed.empty()) return true;
    auto owned = owners.ownerOfPath(trimmed);
    if (!owned) return false;
    if (owned->owner) return owned->owner->listing->exists(owned->path);
    return GetFileAttributesW(longPathW(owned->path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace tarvok
