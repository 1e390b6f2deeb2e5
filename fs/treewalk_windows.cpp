/*
 * Visits a local tree depth first and sums sizes on top of that walk. walkLocalTree reads the root
 * without following a link and visits it, then walkContents collects, sorts and visits a real
 * folder's entries and recurses. A false from the visitor passes up through the recursion and ends
 * the walk, while a root or folder that cannot be read is visited with its error set.
 */
#include "fs/treewalk_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/itemstat_windows.h"
#include "fs/oserror_windows.h"
#include "fs/paths.h"

namespace tarvok {

namespace {

TreeEntry entryOf(const std::string& path, DWORD attrs, int64_t size, int64_t modifiedNs) {
    TreeEntry e;
    e.modifiedNs = modifiedNs;
    e.path = path;
    e.attributes = attrs;
    e.isReparse = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // A folder link is turned into a leaf here, which keeps walkContents out of it and lets it
    // keep its own size.
    e.isDir = (attrs & FILE_ATTRIBUTE_DIRECTORY) && !e.isReparse;
    e.size = e.isDir ? 0 : size;
    return e;
}

// Visits the contents of folder `dir` (already visited itself).
bool walkContents(const std::string& dir, const std::function<bool(const TreeEntry&)>& visit) {
    WIN32_FIND_DATAW fd;
    UniqueFind find(FindFirstFileExW((longPathW(dir) + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) return true;
        // The folder was visited before; this second record has the path and the error but no
        // folder flag.
        TreeEntry e;
        e.path = dir;
        e.error = fileError("无法列出 " + dir, code);
        return visit(e);
    }
    std::vector<TreeEntry> children;
    do {
        std::wstring_view n = fd.cFileName;
        if (n == L"." || n == L"..") continue;
        int64_t size = int64_t((uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
        int64_t mtime = int64_t((uint64_t(fd.ftLastWriteTime.dwHighDateTime) << 32) | fd.ftLastWriteTime.dwLowDateTime);
        children.push_back(entryOf(joinPath(dir, toUtf8(n)), fd.dwFileAttributes, size, mtime));
    } while (FindNextFileW(find.get(), &fd));
    // Closing the search before visiting avoids one open handle per level of the recursion and
    // lets the visitor work on this folder without it.
    find.reset();
    std::sort(children.begin(), children.end(), [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
    for (const auto& c : children) {
        if (!visit(c)) return false;
        if (c.isDir && !walkContents(c.path, visit)) return false;
    }
    return true;
}

}  // namespace

bool walkLocalTree(const std::string& root, const std::function<bool(const TreeEntry&)>& visit) {
    auto st = statNoFollow(root);
    if (!st) {
        TreeEntry e;
        e.path = root;
        e.error = st.error();
        return visit(e);
    }
    TreeEntry top = entryOf(root, st->attributes, st->size, st->modifiedNs);
    if (!visit(top)) return false;
    return top.isDir ? walkContents(root, visit) : true;
}

int64_t treeSizeNoFollow(const std::string& root) {
    int64_t sum = 0;
    walkLocalTree(root, [&](const TreeEntry& e) {
        if (!e.error && !e.isDir) sum += e.size;
        return true;
    });
    return sum;
}

}  // namespace tarvok
