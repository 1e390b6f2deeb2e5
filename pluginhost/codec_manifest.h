// The codec view of the plug-in folders: which plug-ins decode which image extensions with which
// decoder program, and the failure rules they bring for the diagnosis.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarvok {

class PluginFolders;

struct CodecFailAction {
    std::string label, type, value;  // type "folder", "download" or anything else (an address, a file)
    // A "download" action's package as its manifest may vouch for it: the SHA-256 (hexadecimal, any
    // case; empty: not given) and the size in bytes (0: not given). A download must match what is given.
    std::string sha256;
    int64_t size = 0;
};

struct CodecFailRule {
    std::string match, kind, message;  // match: searched for in the failure text, ignoring case
    std::vector<CodecFailAction> actions;
};

struct CodecManifest {
    std::string id, name, version, type, cmd, desc;
    std::vector<std::string> exts;  // normalised: trimmed, lower case, one leading dot dropped
    bool viewer = false;            // also serves full-size viewing of its extensions
    std::vector<std::string> codecExts;
    long long priority = 0;  // read and without effect: the first plug-in in folder order wins
    std::vector<CodecFailRule> onFail;
    std::string dir;  // the plug-in folder
};

// The failure rules of a manifest ("onFail"); none when the key or one of its parts has the wrong
// type. Absent or null is an empty list.
std::optional<std::vector<CodecFailRule>> codecFailRulesOf(const nlohmann::json& doc);

// An extension as the routes key it: blanks trimmed, lower case (ASCII), one leading dot dropped.
std::string normalizeCodecExt(std::string_view ext);

// The codec plug-ins of the active plug-in folder for the page's custom folder `root`, in folder
// order: plug-ins of type "codec" (any case) with their "exts", and plug-ins of any other type
// with a non-empty "codecExts" (never viewers). Those without id, decoder or extensions, and
// manifests whose codec keys have the wrong types, are left out.
std::vector<CodecManifest> loadCodecManifests(const PluginFolders& folders, const std::string& root);

}  // namespace tarvok
