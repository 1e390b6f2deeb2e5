// Paths as the page sends them: which kind of location a path names (and so
// which subsystem owns it), and the one normaliser every path-taking entry
// point of the file system runs first.
//
//   kind              test (the tests exclude each other, checked in this order)      owner
//   Device            trimmed, begins "mtp://" in any letter case                     transfer/mtpdev_windows
//   WebDav            trimmed, begins "webdav://" (exact case)                        remote/webdav
//   ExtFs             begins "extfs://" (exact case, untrimmed)                       remote/fsprovider
//   NetworkFolder     the Network folder's class path, any letter case                remote/networkplaces_windows
//   ShellNamespace    any other path beginning "shell:::" or "::{"                    opened by the shell, never listed
//   BareServer        "\\" + a server name and no further backslash                   remote/networkplaces_windows (its shares)
//   Blank             empty or only blanks                                            the home view (the home folder natively)
//   Local             anything else: drive and UNC paths                              fs/
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarvok {

inline constexpr std::string_view kNetworkFolderPath = "::{208D2C60-3AEA-1069-A2D7-08002B30309D}";

enum class LocationKind { Device, WebDav, ExtFs, NetworkFolder, ShellNamespace, BareServer, Blank, Local };

LocationKind locationKindOf(std::string_view path);
const char* locationKindName(LocationKind kind);  // for messages and test output

// The tests behind the kinds (path syntax only; what a location holds is its owner's business,
// see fs/location_owner).
bool isMtpPath(std::string_view path);     // trimmed, begins "mtp://" in any letter case
bool isWebDavPath(std::string_view path);  // trimmed, begins "webdav://" (letter case counts)
bool isExtFsPath(std::string_view path);
// Two backslashes, at least one more character and no further backslash.
bool isBareUNCServer(std::string_view path);
bool isShellNamespacePath(std::string_view path);  // "shell:::" or "::{" (the Network folder included)
bool isNetworkFolderPath(std::string_view path);
// Device, WebDAV, plug-in file-system and shell namespace paths.
bool isVirtualPath(std::string_view path);
// Whether a path leads to another machine: a UNC path (either slash), or a path on a network drive
// letter. Only looking at such a path makes the system connect there with the user's credentials.
bool isNetworkPath(const std::string& path);
// Whether a path leads to another machine (as above) or holds a colon other than a drive letter's
// (an alternate stream, a device or object name): refused wherever a page or a plug-in names a
// path to look at, open or write.
bool isRemoteOrStreamPath(const std::string& path);

// The normaliser:
//  - blank gives the current user's home folder;
//  - a virtual path comes back unchanged (blanks kept);
//  - a bare drive ("c:") becomes its root ("C:\");
//  - a drive or UNC path is cleaned lexically: separators unified to backslashes, repeated ones
//    folded, "." and ".." resolved without ever climbing above the root (a drive's "X:\", a share's
//    "\\server\share"), the trailing separator dropped except at a root ("\\server\" keeps its
//    own, it names no share); the extended forms "\\?\X:\..." and "\\?\UNC\server\..." are
//    written back in their plain form;
//  - refused with a message: relative paths ("a.txt", "\Windows"), drive-relative paths ("C:foo"),
//    which would resolve against the process's working folder; device and object-namespace paths
//    ("\\.\", "\\?\GLOBALROOT", "\??\"); a "\\" without a server; paths holding a NUL character
//    (virtual ones too); paths the system cannot take whole (checkPathLength).
// Blanks around a non-blank path are part of the path (a leading blank makes it relative).
Result<std::string> resolvePath(std::string_view path);

// The normaliser of every entry point that changes something (creates, renames, moves, copies
// into, deletes): as resolvePath, except that a blank path is refused with "路径为空" instead of
// naming the home folder, which would then be renamed, moved, deleted or written into.
Result<std::string> resolveChangePath(std::string_view path);

// A path as the page sent it, classified once where it enters the program and handed on as it is:
// what kind of location it names and the form its owner takes. Device, WebDAV, plug-in and shell
// paths keep the text as sent (blanks and letter case too); any other path carries what
// resolvePath makes of it (a blank one: the home folder), or its refusal, and its kind is that of
// the normalised path (a bare server written in the long form is a bare server).
struct Location {
    LocationKind kind = LocationKind::Blank;
    std::string sent;          // as the page sent it
    Result<std::string> path;  // as sent, normalised, or why it cannot be

    // Drive and UNC paths, bare servers and blank paths: the file system's own.
    bool local() const {
        return kind == LocationKind::Local || kind == LocationKind::BareServer || kind == LocationKind::Blank;
    }
    // The path for an entry point that changes something: as `path`, except that a blank path is
    // refused with "路径为空" (resolveChangePath).
    Result<std::string> changePath() const;
};
Location locationOf(std::string_view sent);
std::vector<Location> locationsOf(const std::vector<std::string>& sent);

// The longest path the file system takes, in UTF-16 units, counted in the "\\?\" form that
// reaches it, without the terminating NUL. The system keeps path lengths in 16 bits of bytes: a
// longer one would come out wrapped around and name a shorter path.
inline constexpr size_t kMaxSystemPathUnits = 32766;
inline constexpr std::string_view kEmptyPathMessage = "路径为空";

// Fails with "路径过长…" when `path` (as given, or normalised) holds more UTF-16 units in its long
// form than the system takes. resolvePath and resolveChangePath run it; nothing longer ever
// reaches a file call.
Status checkPathLength(std::string_view path);

// The current user's home folder.
Result<std::string> homeFolder();

// A normalised drive or UNC path in the form for the file API calls: "\\?\X:\..." or
// "\\?\UNC\server\share\...", so names beyond 260 characters, and names ending with a dot or a
// blank, reach the file system as they are. A path longer than kMaxSystemPathUnits in that form
// gives kRefusedLongPath, which every file call refuses (also with a name or "\*" appended), never
// a text the system would cut short.
inline constexpr std::wstring_view kRefusedLongPath = L"\\\\?\\<path-too-long>";
std::wstring longPathW(std::string_view normalized);

}  // namespace tarvok
