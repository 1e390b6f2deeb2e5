// Well-known places of the program: its own executable, the user's
// configuration and cache folders, the temporary folder.
#pragma once
#include <optional>
#include <string>

#include "base/error.h"

struct _GUID;  // a KNOWNFOLDERID

namespace tarvok {

// The name of the program's own folder in the user's configuration and cache folders (and of its
// start-with-Windows entry and its application identity).
inline constexpr const char kProductFolderName[] = "Corvane";

// Full path of the running executable; empty when it can't be determined.
std::string exePath();
// The folder that holds the executable; empty when unknown.
std::string exeDir();
// The user configuration folder (roaming application data); an error when the system reports none.
Result<std::string> userConfigDir();
// The user cache folder (local application data).
Result<std::string> userCacheDir();
// The program's folder in the user configuration folder (not created here).
Result<std::string> productConfigDir();
// The path of a system known folder (the one getter of them all), created first when `create`;
// `what` heads the message when the system names none.
Result<std::string> knownFolderPath(const _GUID& id, bool create, const char* what);
// A program of the system by its full path in the system folder (System32), so that a file of
// the same name in a working folder or on the search path is never started in its place.
std::string systemProgramPath(std::string_view fileName);
// The temporary folder, without a trailing separator.
std::string tempDir();

// Lexical clean-up of a Windows path: separators unified to backslashes, "." and ".." resolved,
// repeated separators folded (a leading "\\" of UNC paths is kept).
std::string cleanPath(std::string_view path);
// The parent folder of a path (lexical); a root stays itself.
std::string parentDir(std::string_view path);
// The last element of a path.
std::string baseName(std::string_view path);
std::string joinPath(std::string_view dir, std::string_view name);

// Creates a folder with all missing parents; an existing folder is no error.
Status createDirs(const std::string& path);
bool isDirectory(const std::string& path);
bool pathExists(const std::string& path);

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> envVar(const char* name);

}  // namespace tarvok
