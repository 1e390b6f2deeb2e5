// The configured locations of file-system plug-ins, kept in "fs-locations.json": per plug-in
// folder name a list of {name, source, values, protectedValues}. Every secret field (the key
// "password", and each field the plug-in's form declares with the type "password") is kept only
// protected for the current user; sources never hold a password. A file of an earlier build with
// clear secrets (in `values`, or a password in a source's user part) is read as it is and written
// in the protected form at the next change.
//
// The page gets only what its form shows: the values of the fields the plug-in declares, a set
// secret field as the marker of base/page_secret.h. The marker sent back keeps the stored secret
// (of the same source, or of the entry of the same name on the same server), so editing a location
// never loses its password; an empty secret removes it. The password reaches a provider only on
// its command line (`launchSource`).
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/document_file.h"
#include "base/error.h"
#include "remote/fsprovider.h"

namespace tarvok {

struct FsLocationEntry {
    std::string name, source;
    std::map<std::string, std::string> values;   // not secret
    std::map<std::string, std::string> secrets;  // clear, in memory only
};

// The form a plug-in declares for its locations; none when the plug-in is not installed.
using FsLocationForm = std::function<std::optional<FsLocationsCfg>(const std::string& dirName)>;

class FsLocationStore {
public:
    FsLocationStore(std::string file, FsLocationForm form);

    // The page's table (JSON text): per plug-in its entries {name, source, values}, secrets as markers.
    std::string locationsJson();
    // Replaces a plug-in's list with the page's (JSON array text); the parse error, a marker with
    // no stored secret of that server behind it (nothing changes), or the failed write of the
    // file (the change stays in memory for this run).
    Status save(const std::string& dirName, const std::string& listText);
    // Forgets a plug-in's list; the file is written only when it had one.
    Status remove(const std::string& dirName);

    std::string nameFor(const std::string& source);
    // The source a provider is started with: the stored password put into the user part.
    std::string launchSource(const std::string& dirName, const std::string& source);

    std::vector<FsLocationEntry> entries(const std::string& dirName);

private:
    void loadLocked();
    Status writeLocked();
    bool isSecret(const std::string& dirName, const std::string& key) const;

    std::string file_;
    FsLocationForm form_;
    DocumentFile doc_;
    std::shared_mutex mu_;
    bool loaded_ = false;
    std::map<std::string, std::vector<FsLocationEntry>> table_;
};

// Bytes other than letters, digits and - _ . ! ~ * ' ( ) become "%XX".
std::string fsPercentEncode(std::string_view text);
// The host of a URL source with ":" and its port when it has one; empty when it has no host.
std::string fsUrlHostPort(std::string_view source);

}  // namespace tarvok
