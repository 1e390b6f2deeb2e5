// Which file a path reaches, whatever its spelling: letter case, short (8.3)
// names, junctions and links on the way, extended or administrative-share forms
// and hard links all lead to the same volume serial number and file index.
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

// The identity of an open handle.
std::optional<FileIdentity> identityOf(HANDLE h);
// The identity of the item a normalised path leads to (links followed); nothing when it can't be
// opened.
std::optional<FileIdentity> identityOfPath(const std::string& path);
// Both paths can be opened and reach the same item.
bool sameItem(const std::string& a, const std::string& b);

// Equality of two texts without regard to letter case (the system's simple case folding).
bool textEqualsLoose(std::string_view a, std::string_view b);
// `path` is `folder` or lies inside it, compared without regard to letter case (lexically).
bool pathWithinLoose(const std::string& path, const std::string& folder);

// Refuses to put folder `src` at `target` when target is the folder itself or lies inside it,
// however either is spelled. `verb` is "复制" or "移动". Nothing is written.
Status refuseIntoItself(const std::string& src, const std::string& target, const char* verb);

}  // namespace tarvok
