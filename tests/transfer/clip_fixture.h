// Shared pieces of the clipboard tests: the file clipboard they write through, the other program
// (clip_peer.exe), writing raw formats onto the clipboard, and a clipboard in a known state.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace tarvok {
class FileClipboard;
}

namespace tarvok::test {

// The file clipboard of this test program (reading no devices): made before its first test and
// ended after its last, as the program makes one for its run. Its thread owns the process's OLE
// clipboard window, which under Wine a thread that ends leaves dangling for every later writer.
FileClipboard& clipboard();

// Runs clip_peer.exe with the arguments; its output lines.
std::vector<std::string> peer(const std::vector<std::string>& args);
// Empties the clipboard and puts each (format, bytes) pair on it.
void putRaw(const std::vector<std::pair<unsigned, std::string>>& formats);
// Plain text only.
void putText(const std::string& text);
// A file with the given content, creating missing folders.
void writeFileAt(const std::string& path, const std::string& content);

}  // namespace tarvok::test
