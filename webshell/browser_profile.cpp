/*
 * Rewrites a handful of settings in a browser profile's preferences JSON and keeps the rest of the
 * document. prepareProfile reads and parses the file, hands the result to surfacePreferences, and
 * writes it back only if the serialized text changed.
 */
#include "webshell/browser_profile.h"

#include "base/files.h"
#include "base/paths.h"

namespace tarvok::webshell::browser {

namespace {

std::string preferencesFile(const std::string& userDataDir) {
    return joinPath(joinPath(userDataDir, "Default"), "Preferences");
}

// Returns a reference into doc. A missing key is created, and a value of another type is replaced
// by an empty object, because indexing a string or a number by key would throw.
nlohmann::json& objectAt(nlohmann::json& doc, const char* key) {
    nlohmann::json& v = doc[key];
    if (!v.is_object()) v = nlohmann::json::object();
    return v;
}

}  // namespace

nlohmann::json surfacePreferences(nlohmann::json current) {
    nlohmann::json doc = current.is_object() ? std::move(current) : nlohmann::json::object();
    doc["credentials_enable_service"] = false;
    nlohmann::json& profile = objectAt(doc, "profile");
    profile["password_manager_enabled"] = false;
    profile["exit_type"] = "Normal";
    profile["exited_cleanly"] = true;
    nlohmann::json& autofill = objectAt(doc, "autofill");
    autofill["profile_enabled"] = false;
    autofill["credit_card_enabled"] = false;
    objectAt(doc, "devtools")["availability"] = 2;          // not allowed
    objectAt(doc, "incognito")["mode_availability"] = 1;    // not available
    nlohmann::json& partition = objectAt(doc, "partition");
    partition.erase("per_host_zoom_levels");
    partition.erase("default_zoom_level");
    return doc;
}

Status prepareProfile(const std::string& userDataDir) {
    const std::string file = preferencesFile(userDataDir);
    nlohmann::json current;
    if (auto text = readFile(file)) current = nlohmann::json::parse(*text, nullptr, false);
    // Both texts come from dump(), so different spacing in the file causes no write. An unparsable
    // file counts as empty text, which never equals a dumped object, so it is replaced.
    const std::string before = current.is_discarded() ? std::string() : current.dump();
    nlohmann::json wanted = surfacePreferences(current.is_discarded() ? nlohmann::json() : std::move(current));
    std::string after = wanted.dump();
    if (after == before) return {};
    return writeFileAtomic(file, after, FileSync::None);
}

}  // namespace tarvok::webshell::browser
