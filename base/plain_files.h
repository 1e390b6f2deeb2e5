// Files that one process hands to another through a folder the less trusted
// side can also write to (the result file of an elevated child, for one). The
// trusted side must never write or read through a link that someone planted in
// its place: a symbolic link, a junction or mount point (reparse points) or a
// second hard-link name of another file. Both helpers check the very handle
// they use, and hold the file's folder open without delete sharing meanwhile,
// so the folder cannot be swapped for a link between the check and the use.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvok {

// Writes all of `bytes` to the open file `h` in pieces of at most 1 MiB; a write that moves nothing
// (a full disk under Wine) fails instead of looping. `path` names the file in the message.
Status writeAllTo(HANDLE h, std::string_view bytes, const std::string& path);
// Replaces the content of a plain file (created when missing) with `bytes`.
Status replacePlainFile(const std::string& path, std::string_view bytes);
// Reads a plain file of at most `limit` bytes (longer content is cut at the limit).
Result<std::string> readPlainFile(const std::string& path, size_t limit = 64 * 1024);

}  // namespace tarvok
