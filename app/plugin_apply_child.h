// The plug-in apply child: the program started elevated with "--apply-plugin-update" when the
// folder of a plug-in to update is not writable for the user. It copies
// the package into a folder of its own inside the plug-in root, where the user can't change it,
// checks that copy's SHA-256 against the digest the program passed, and applies the copy.
#pragma once
#include <string>
#include <vector>

namespace tarvok {

enum PluginApplyExit : int {
    kPlugApplyOk = 0,
    kPlugApplyBadArgs = 2,
    kPlugApplyNoPackage = 10,
    kPlugApplyNoFolder = 11,
    kPlugApplyFailed = 14,
    kPlugApplyDigestMismatch = 16,
};

// `args` are the arguments after the switch: <package hex> <folder hex> <SHA-256>.
int runApplyPluginUpdateChild(const std::vector<std::string>& args);

}  // namespace tarvok
