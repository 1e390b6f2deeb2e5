// Names on WebDAV servers as the file operations need them: the last element of a relative path,
// the listing order, free names among a folder's members, and the local name a remote member gets
// when it is written into a local folder (a server may list names that no local file can carry,
// or that would lead out of the target folder).
#pragma once
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fs/entry.h"

namespace tarvok {

// ASCII letters in lower case, other bytes as they are.
std::string lowerAscii(std::string_view s);
// The part after the last "/" once "/" is trimmed from both ends.
std::string webdavBaseName(std::string_view rel);
// `rel` trimmed of "/" at both ends.
std::string_view webdavTrimSlashes(std::string_view rel);
// The relative path of `name` in the folder `dirRel` ("" is the root).
std::string webdavChildRel(std::string_view dirRel, std::string_view name);

// Folders first, then names compared lower-cased, ascending; equal names keep their order.
void sortWebDavEntries(std::vector<Entry>& entries);

// The text after the last "." that comes after the last "/" or "\", without the dot; empty when
// there is no such dot or the dot is the last character.
std::string webdavExtensionOf(std::string_view name);

// The first "stem (N)ext", N = 2, 3, ..., that is not in `taken`; the extension starts at the last
// "." unless that dot is the first character.
std::string webdavUniqueName(const std::set<std::string>& taken, const std::string& name);

// Whether a member name from a server's listing names one item of that folder: not empty, not "."
// or "..", no "/" and no NUL. Members that fail it are left out of listings and tree walks.
bool webdavMemberNameUsable(std::string_view name);

// The longest name a local folder holds, in UTF-16 code units (NTFS, FAT32 and exFAT alike).
inline constexpr size_t kLocalNameMaxUnits = 255;
// The error of a name longer than that (kept apart from the other refusals: no cleaning helps).
extern const ErrorTag errLocalNameTooLongTag;

// The local name for a remote member name: each character that a local name cannot hold
// (\ / : * ? " < > |, control characters) becomes "_", trailing dots and blanks become "_", and a
// name the system reserves for a device ("CON", "nul.txt") gets "_" after its stem. Names that no
// cleaning makes usable ("", ".", "..") fail with "服务器返回了无法在本地使用的名称「%s」"; a name
// longer than a local folder holds fails with "名称过长（%d 个字符，本地文件夹最多允许 255 个）：%s".
Result<std::string> localNameForRemote(std::string_view name);

}  // namespace tarvok
