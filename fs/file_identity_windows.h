// Which file a path reaches, whatever its spelling: letter case, short (8.3)
// names, junctions and links on the way, extended or administrative-share forms
// and hard links all lead to the same volume serial number and file index.
// This is the one identity test of the file operations, and the one rule for
// "the same name".
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvok {

struct FileIdentity {
    DWORD volumeSerial = 0;
    uint64_t fileIndex = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Whether the last element of a path that is a link counts as the link itself or as what it
// points to. Links further up the path are always followed.
enum class Links { Follow, NoFollow };

// The identity of an open handle; nothing when the volume numbers no files (index 0) or the
// handle cannot be asked. Tests stand in for such volumes through fs/fs_test_seam.h. Unknown identity is never the identity of anything.
std::optional<FileIdentity> identityOf(HANDLE h);
// The identity of the item a normalised path leads to; nothing when it can't be opened.
std::optional<FileIdentity> identityOfPath(const std::string& path, Links links);
// Both paths can be opened, both identities are known, and they are the same item. Unknown
// identity (no file index, cannot open) is never "the same".
bool sameItem(const std::string& a, const std::string& b, Links links);

// The full path the system gives for the item a path opens (FILE_NAME_NORMALIZED, drive-letter
// form): long names, stored letter case, links on the way resolved. Nothing when it cannot be
// opened or asked.
std::optional<std::wstring> openedPathOf(const std::string& path, Links links);

// Two folder paths name the same place: cleaned lexically and equal without regard to letter case,
// or, spelled another way (short name, another drive that leads there, a link to it), the same
// item by identity or by the path the system opens.
bool sameFolder(const std::string& a, const std::string& b);

// The key of a name (or path) under the one rule for "the same name": the system's simple case
// mapping of each UTF-16 unit, without regard to the user's locale, as the file system compares.
std::wstring nameFoldKey(std::string_view name);
// Equality of two names or paths without regard to letter case, under that rule.
bool textEqualsLoose(std::string_view a, std::string_view b);
// `path` is `folder` or lies inside it, compared without regard to letter case (lexically).
bool pathWithinLoose(const std::string& path, const std::string& folder);

// Refuses to put folder `src` at `target` when target is the folder itself or lies inside it,
// however either is spelled. `verb` is "复制" or "移动". Nothing is written.
Status refuseIntoItself(const std::string& src, const std::string& target, const char* verb);

}  // namespace tarvok
