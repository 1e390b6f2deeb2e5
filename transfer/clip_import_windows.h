// Pasting virtual files: another program's clipboard offers a file group descriptor
// ("FileGroupDescriptorW") and each file's bytes under "FileContents" instead of a file list.
// Every plain file is written into the destination folder as one tracked "copy" operation.
// The names come from another program, so each is checked before anything is written: absolute
// names, drives, ".." and "." elements, alternate streams (":"), device names, characters the
// file system refuses and parent folders that are links are refused; trailing dots and blanks are
// cut; a taken name gets the next free numbered name; an existing file is never overwritten.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarvok {

class FileOpRegistry;

struct FileDescEntry {
    std::string name;
    int64_t size = 0;
    bool isDir = false;
    int index = 0;  // position in the descriptor list
};

inline constexpr size_t kDescriptorBlockLimit = 64u * 1024 * 1024;
inline constexpr size_t kContentsGlobalLimit = 64u * 1024 * 1024;

std::vector<FileDescEntry> parseGroupDescriptor(std::string_view block);

// The target of a descriptor name inside `dir` (a normalised local folder): the folder part must
// be existing plain folders inside `dir`, the last element a usable name; the free name is chosen
// there.
Result<std::string> importTargetFor(const std::string& dir, const std::string& descriptorName);

class ClipboardThread;

// Page method: the number of files written, as one copy operation registered with `ops`. Starts
// `clipThread`, the owner of the OLE clipboard window, first.
Result<int64_t> ImportClipboardFiles(ClipboardThread& clipThread, FileOpRegistry& ops, const std::string& dir);

}  // namespace tarvok
