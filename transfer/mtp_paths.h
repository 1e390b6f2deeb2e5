// Device paths ("mtp://" + device identifier + "/" + percent-encoded names) and the small pure
// pieces of the device code: the identifier's item-list bytes and their check, name keys and free
// names, cache keys and byte counts for messages. Nothing here touches a device or the shell.
//
// The identifier is the device's absolute item identifier list (This PC's list followed by the
// device's own child identifier) in URL-safe Base64 without "=". It arrives as page text, so its
// bytes are checked part by part before anything hands them to the shell.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "fs/paths.h"  // isMtpPath

namespace tarvok {

inline constexpr size_t kPidlMinBytes = 2;
inline constexpr size_t kPidlMaxBytes = 4096;

// Whether `bytes` are one well-formed item identifier list of 2 to 4096 bytes: a chain of parts,
// each with a size of at least 2 that fits inside what is left before the closing two zero bytes,
// and nothing after them.
bool pidlBytesWellFormed(std::string_view bytes);

struct MtpPathParts {
    std::string id;                  // the encoded identifier, as written
    std::vector<std::string> names;  // decoded names, empty ones left out
};
// Errors: "不是 mtp 路径", "mtp 路径缺少设备标识".
Result<MtpPathParts> mtpSplitPath(std::string_view path);
// "mtp://" + identifier + "/"; empty when the path names no device.
std::string mtpDeviceRootPath(std::string_view path);
// The device root path of an absolute item-list's bytes; empty when they are not well formed.
std::string mtpDevicePath(std::string_view pidlBytes);
// The identifier's bytes, checked; error "设备标识已损坏（请刷新驱动器列表）".
Result<std::string> mtpDecodeDeviceId(std::string_view id);

std::string mtpEncodeName(std::string_view name);
// A name whose percent-encoding is malformed comes back as written.
std::string mtpDecodeName(std::string_view segment);
std::string mtpJoin(std::string_view folder, std::string_view name);
std::string mtpBaseName(std::string_view path);  // empty for a device root
std::string mtpParentOf(std::string_view path);

// The key under which two names are the same name on a device: blanks trimmed, letter case
// folded.
std::wstring nameKey(std::string_view name);
using NameSet = std::unordered_set<std::wstring>;
// The name, or the first "stem (N)ext" (N = 2..9999) whose key is not in `taken`; the name itself
// when all are.
std::string uniqueNameInSet(const NameSet& taken, const std::string& name);

// "%d B" below 1024, else "%.1f %cB" with K, M, G, T, P or E.
std::string humanBytes(int64_t n);
// "%016x-%d-%d%s": FNV-1a 64 of the lower-cased path, size, modified, lower-cased extension
// (from the last dot, at most 16 bytes).
std::string mtpCacheKey(std::string_view path, std::string_view name, int64_t size, int64_t modified);

}  // namespace tarvok
