// Opening and launching: the shell's execute call with its fixed masks, the default-open chain
// of a local item, direct starts of programs and batch files, URLs and shell locations; also the
// folders and files named on the command line and the start-up folder that the page fetches once.
#pragma once
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/handles.h"

namespace tarvok {

class LocationOwners;

// What the opening and run-as chains reach outside the shell, given by the program's root: the
// watch of started programs (told the process id of every batch file and console program started,
// so that the main window gets the activation back when that program ends) and the real system
// context menu's verbs (the menus': carries out `verb` on `path`). An empty part tells nobody, and
// the verbs then answer "系统菜单不可用".
struct OpeningHooks {
    std::function<void(unsigned long pid)> startedProgram;
    std::function<Status(const std::string& path, const std::string& verb)> shellVerb;
};

// Masks of the shell's execute call (SEE_MASK_* bits).
inline constexpr unsigned long kMaskInvokeIdList = 0x8;
inline constexpr unsigned long kMaskNoCloseProcess = 0x40;
inline constexpr unsigned long kMaskFlagNoUi = 0x400;
inline constexpr unsigned long kMaskOpenFolder = kMaskFlagNoUi | kMaskInvokeIdList;                          // 0x408
inline constexpr unsigned long kMaskOpenFileWait = kMaskFlagNoUi | kMaskInvokeIdList | kMaskNoCloseProcess;  // 0x448

// The shell's execute call with a verb ("" for the default), shown normally, no owner window.
// Empty parameters, and a working folder that is empty or ".", are passed as none. Gives the
// started process's handle when the mask holds 0x40 and the shell started one (else none).
// Failure: the system's error (error code 1 when it gave none); a declined elevation prompt
// (1223) carries errElevationCancelledTag (shell/elevate_windows.h).
Result<UniqueHandle> shellExecuteMaskEx(const std::string& verb, const std::string& file, const std::string& parameters,
                                        const std::string& workDir, unsigned long mask);

// A shell location ("shell:::{...}") opened in the system's file browser. Succeeds once a window
// of the browser (the started one, or one of the same program it handed the location to) appears
// or comes to the front; fails saying so when none does: within 3 s of the started browser's end,
// or 10 s in all. A browser that ends without showing anything (Wine's shows no shell location)
// is no success.
inline constexpr std::chrono::seconds kShellLocationGrace{3};
inline constexpr std::chrono::seconds kShellLocationLimit{10};
Status openShellLocation(const std::string& shellPath);
// The same with another browser program (tests stand one in).
Status openShellLocationWith(const std::string& browser, const std::string& shellPath);
// The system's file browser (by its full path) started with one argument, not waited for.
Status openInFileBrowser(const std::string& argument, const std::string& workDir);

// Starts a program without waiting: the command line is the program in double quotes, then a
// blank and `args` unchanged when there are any; the working folder as given (empty or ".": none).
// A background waiter releases the process handle when the program ends.
Status createProcessDetached(const std::string& program, const std::string& args, const std::string& workDir);

// A URL of the schemes "http", "https" and "mailto" handed to its registered program; any other
// scheme is refused.
Status openExternalURL(const std::string& url);

// Batch files run through the command interpreter (by its full path, the file's path given to it
// out of band); console programs in a console of their own. Both in `workDir`, not waited for;
// the process id on success, which is told to `started` first.
Result<unsigned long> startBatchFile(const std::string& path, const std::string& workDir,
                                     const std::function<void(unsigned long pid)>& started = {});
Result<unsigned long> startConsoleProgram(const std::string& path, const std::string& workDir,
                                          const std::function<void(unsigned long pid)>& started = {});

// The default-open chain of a local item (see openchain_windows.cpp): batch files start through
// the interpreter, other items through the shell's "open", falling back to a direct start of
// programs, the system menu's "open" and the file browser; a file of a type that names no program
// goes to the system's choice of program instead of the last two. A declined elevation prompt
// ends the chain with an error saying so.
Status openWithDefault(const OpeningHooks& hooks, const std::string& path, bool isDir);

// Whether the file's type names a program of its own (an open command or a delegate handler of
// its default verb) in the system's associations.
bool hasRegisteredProgram(const std::string& path);
// The system's dialog that lets the user choose a program for the file and opens it with that one;
// a dialog the user closes without choosing is no failure. Where the system has no such dialog
// (Wine), fails saying that no program is associated with the file.
Status chooseProgramFor(const std::string& path);

// The chain's steps, so that what the system never does here (a declined prompt) can be shown.
struct OpenRoutes {
    std::function<Status(const std::string& path, const std::string& dir)> startBatch;
    std::function<Status(const std::string& path, const std::string& dir, bool isDir)> shellOpen;  // waits for a file's window
    std::function<Status(const std::string& path, const std::string& dir)> startProgram;
    std::function<Status(const std::string& path, const std::string& verb)> shellVerb;
    std::function<Status(const std::string& path, const std::string& dir)> fileBrowser;
    std::function<bool(const std::string& path)> hasProgram;
    std::function<Status(const std::string& path)> chooseProgram;
};
OpenRoutes defaultOpenRoutes(const OpeningHooks& hooks);
Status openWithDefaultVia(const OpenRoutes& routes, const std::string& path, bool isDir);

// The real system context menu's verbs of the hooks: carry out `verb` on `path`. Without them the
// route answers that it is not available.
Status invokeShellVerbRoute(const OpeningHooks& hooks, const std::string& path, const std::string& verb);

// A bare program name found on the program search path (absolute PATH entries, PATHEXT
// extensions) or among the registered application paths; never in the working folder. "" when
// there is none.
std::string findProgramOnSearchPath(const std::string& name);

// A result's outcome alone (its value dropped).
template <class T>
Status outcomeOf(const Result<T>& r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

// Page methods. OpenPath hands device, WebDAV and plug-in-location paths to their owners in `owners`.
Status OpenPath(const OpeningHooks& hooks, const LocationOwners& owners, const std::string& path);
Status LaunchPath(const OpeningHooks& hooks, const std::string& path);
// An address (containing "://", or beginning with "mailto:") through openExternalURL, which
// takes http, https and mailto only; anything else is an existing file or folder opened with its
// default program.
Status OpenExternal(const OpeningHooks& hooks, const std::string& target);
Status LaunchCommandIn(const std::string& dir, const std::string& command);
Status RunAsAdmin(const OpeningHooks& hooks, const std::string& path);
bool CanRunAsAdmin(const std::string& path);

// The first argument (trimmed) that is not empty, does not start with "-" and names an existing
// folder. A trailing double quote is dropped first (and a bare drive gets its backslash back): a
// drive root handed over as "C:\" arrives as C:" because the backslash escapes the closing quote.
std::string extractOpenPath(const std::vector<std::string>& args);
// The first argument naming an existing item that is not a folder: "/select,<path>" (any case)
// stands for the path; other arguments starting with "-" or "/", empty ones and this program's own
// path are skipped.
std::string extractRevealPath(const std::vector<std::string>& args);

// The start-up folder, from the command line of the start: handed out once, by the first take()
// (the first GetStartupOpenPath); later ones answer "".
class StartupOpenPath {
public:
    explicit StartupOpenPath(std::string path = {}) : path_(std::move(path)) {}
    std::string take();

private:
    std::mutex mu_;
    std::string path_;
};

}  // namespace tarvok
