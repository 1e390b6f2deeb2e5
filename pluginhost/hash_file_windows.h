// One file's digest for the hash companion: read in 1 MiB blocks (the next block is read while
// the current one is hashed), with a progress report every 64 MiB and one at the end.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"

namespace tarvok {

inline constexpr size_t kHashReadBlock = size_t(1) << 20;
inline constexpr uint64_t kHashProgressStep = uint64_t(64) << 20;

struct FileDigest {
    std::string hex;    // lower-case hexadecimal; CRC-32 as exactly 8 digits
    uint64_t size = 0;  // as the file system reported it when the file was opened
};

// The failure of a file that changed while it was read (its digest would be of no version of it).
inline constexpr const char* kHashFileChanged = "计算期间文件被修改（大小或修改时间已变），校验值作废，请重新计算";

// `algorithm` is one of md5, sha1, sha256, sha512, crc32 (anything else fails with
// "不支持的算法：…"); `progress` gets (bytes hashed so far, file size). A folder fails with
// "目标是目录"; open and read failures carry the system's message; a file whose bytes read differ
// from its size at the open, or whose size or last-write time differ at the end from what they
// were then, fails with kHashFileChanged.
Result<FileDigest> hashOneFile(const std::string& path, const std::string& algorithm,
                               const std::function<void(uint64_t done, uint64_t size)>& progress);

}  // namespace tarvok
