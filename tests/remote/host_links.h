// Links for the tests of the link checks. Wine 8 creates no reparse points of
// its own (CreateSymbolicLinkW reports success and makes nothing, setting a
// junction fails), but it shows a host symbolic link to a folder as a reparse
// point; a host link to a file looks like a plain file there.
#pragma once
#include <string>

namespace tarvok::test {

// A symbolic link at `link` to `target`: the system's own where it makes one, else (Wine) a host
// link made with ln(1). True when the link exists afterwards.
bool makeSymbolicLink(const std::string& target, const std::string& link, bool isFolder);
// True when the system reports the path as a reparse point.
bool showsAsReparsePoint(const std::string& path);

}  // namespace tarvok::test
