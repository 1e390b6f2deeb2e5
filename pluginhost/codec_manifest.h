// The codec view of the plug-in folders: which plug-ins decode which image extensions with which
// decoder program, and the failure rules they bring for the diagnosis.
#pragma once
#include <string>
#include <vector>

namespace tarvok {

class PluginFolders;

struct CodecFailAction {
    std::string label, type, value;  // type "folder", "download" or anything else (an address, a file)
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

// An extension as the routes key it: blanks trimmed, lower case (ASCII), one leading dot dropped.
std::string normalizeCodecExt(std::string_view ext);

// The codec plug-ins of the active plug-in folder for the page's custom folder `root`, in folder
// order: plug-ins of type "codec" (any case) with their "exts", and plug-ins of any other type
// with a non-empty "codecExts" (never viewers). Those without id, decoder or extensions, and
// manifests whose codec keys have the wrong types, are left out.
std::vector<CodecManifest> loadCodecManifests(const PluginFolders& folders, const std::string& root);

}  // namespace tarvok
