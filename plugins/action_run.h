// Running an action plug-in: the program found from its manifest, hidden, in a working folder,
// with the selection as arguments built from its template or as one JSON line on its standard
// input, under its time limit (which ends the child and everything it started), its output
// decoded for the page. The page routes of plug-in pages run the same programs through here.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/child_run_windows.h"
#include "base/error.h"
#include "plugins/manifest.h"

namespace tarvok {

// Where the program of an action may be looked for: anywhere (to run it), or only on this machine
// (to show its icon while listing, which must never connect to another machine).
enum class ExeLookup { AnyPlace, LocalOnly };

// The manifest with the menu entry `key` (trimmed) applied; a blank or unknown key changes nothing.
ActionManifest applyActionMenu(const std::string& key, const ActionManifest& m);

// "%name%" in a label replaced by the one file's name without its last extension, or
// "各自同名目录" for several files; a name wider than 40 display cells is cut and ends in "…".
// Without "%name%" or without files the label comes back unchanged.
std::string actionMenuLabelText(const std::string& label, const std::vector<std::string>& files);

// The working folder: the given one, else the folder of the first file, else the home folder;
// one that is not an existing folder becomes the home folder.
std::string normalizeActionCwd(const std::string& cwd, const std::vector<std::string>& files);

// "%plugin%" put in for the plug-in folder and environment references expanded in the rest
// ($NAME, ${NAME}; %NAME% when set); a relative result joined to the plug-in folder; cleaned.
std::string resolveManifestPath(const std::string& pluginDir, const std::string& path);
bool manifestPathExists(const std::string& path);
// A bare program name searched in the absolute folders of PATH (with ".exe", then ".com" when it
// has no extension); never in the working folder.
std::string lookPathNoCwd(const std::string& name, ExeLookup lookup = ExeLookup::AnyPlace);
// The program of an action: its `cmd`, the shared "_host" folder of the built-in plug-in folder,
// its fall-backs, the search path; the first that exists, else the first candidate (with
// `LocalOnly`, network candidates are never looked at, and none is answered as "").
std::string resolveActionExe(const ActionManifest& m, const std::string& builtinRoot,
                             ExeLookup lookup = ExeLookup::AnyPlace);

// The argument template filled in one pass: an element that is exactly "%files%" becomes one
// argument per file; in the others "%dir%", "%dir1%" (cwd), "%dir2%" (cwd2), "%text%" and
// "%plugin%" are put in, and nothing put in is looked at again.
std::vector<std::string> expandActionArgs(const std::vector<std::string>& tmpl, const std::string& cwd,
                                          const std::string& cwd2, const std::string& text,
                                          const std::vector<std::string>& files, const std::string& pluginDir);

// What one run is given.
struct ActionRunInput {
    std::string cwd, cwd2;
    std::optional<std::vector<std::string>> files;  // none: no list (null in the input line)
    std::string text;
    std::vector<std::string> extraArgs;
};

// The child of one run, ready to start (the time limit is the caller's): its command line built
// by the one command-line routine, its standard input the JSON line of the standard-input form.
Result<CapturedChild> buildActionCmd(const ActionRunInput& in, const ActionManifest& m, const std::string& builtinRoot);

// The decoded form of an action's output bytes: GB18030 for the encoding "gbk" (any case) or for
// bytes that are not UTF-8, else UTF-8; always valid UTF-8.
std::string decodeActionOutput(const std::string& bytes, const std::string& encoding);

inline constexpr size_t kActionOutputMax = 8u << 20;  // 8 MiB of decoded output
inline constexpr char kOutputCutNote[] = "…（输出过长已截断）";

struct RawActionRun {
    std::string out, err;
    bool cut = false;   // a stream went past its cap
    long exitCode = -1;
    std::optional<Error> error;  // start failure or time limit
};
RawActionRun runActionProcessRaw(const ActionRunInput& in, const ActionManifest& m, const std::string& builtinRoot,
                                 std::chrono::seconds limit);

// The decoded output (standard error after "--- stderr ---" when it holds more than blanks), cut
// to 8 MiB with a note; an error for a start failure or the time limit.
Result<std::string> runActionProcess(const ActionRunInput& in, const ActionManifest& m, const std::string& builtinRoot,
                                     std::chrono::seconds limit);

// The time limit of a run: the manifest's `timeout` seconds, 30 when 0 or less.
std::chrono::seconds actionTimeLimit(const ActionManifest& m);

}  // namespace tarvok
