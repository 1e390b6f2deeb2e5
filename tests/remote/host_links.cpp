/*
 * Creates symbolic links for tests, through the Windows call or, under Wine, as a host link, and
 * tells whether a path shows as a reparse point.
 */
#include "tests/remote/host_links.h"

#include <winsock2.h>
#include <windows.h>

#include "base/text.h"
#include "tests/support/test_files.h"
#include "webshell/page_surface.h"

namespace tarvok::test {

bool showsAsReparsePoint(const std::string& path) {
    const DWORD a = GetFileAttributesW(toWide(path).c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a path that cannot be
    // queried would count as a reparse point.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool makeSymbolicLink(const std::string& target, const std::string& link, bool isFolder) {
    if (!webshell::browser::runningUnderWine()) {
        DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (isFolder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
        return CreateSymbolicLinkW(toWide(link).c_str(), toWide(target).c_str(), flags) && exists(link);
    }
    return makeHostLink(link, target);
}

}  // namespace tarvok::test
