/*
 * Walks a folder tree through a visitor and builds size counting and permanent deletion on that
 * walk. walkTree reads the root and hands it to the visitor, then walkFolder lists a folder
 * completely, visits its entries in order and recurses into real subfolders. Because a listing is
 * finished before its first entry is visited, removeTree can delete files from inside the visitor.
 * It only collects the folders there and removes them afterwards in reverse order. Errors of
 * single entries travel through the visitor, while the returned status of a walk reports
 * cancellation.
 */
#include "fs/tree_walk_windows.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/fs_error.h"
#include "fs/fs_test_seam.h"
#include "fs/inuse_retry.h"
#include "fs/paths.h"
#include "fs/remove_link_windows.h"

namespace tarvok {

namespace {

// A listed name in UTF-8: ASCII names (most of them) without a conversion call.
std::string nameOf(const wchar_t* name) {
    // The first unit of 0x80 or above hands the whole name to toUtf8, so the copy below sees only
    // ASCII, where one UTF-16 unit is one UTF-8 byte and the cast loses nothing.
    std::string out;
    size_t n = 0;
    for (; name[n]; ++n) {
        if (name[n] >= 0x80) return toUtf8(name);
    }
    out.resize(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(name[i]);
    return out;
}

int64_t ticksOf(const FILETIME& ft) { return int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime); }

struct Listed {
    std::string name;
    DWORD attributes;
    int64_t size;
    int64_t modifiedNs;
    DWORD reparseTag;
};

// The entries of one folder, sorted. Any error other than the end of the listing fails the whole
// folder: what was read before it is not a complete listing.
Result<std::vector<Listed>> listFolder(const std::string& dir) {
    std::wstring pattern = longPathW(dir);
    if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW fd{};
    UniqueFind find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH));
    std::vector<Listed> out;
    if (!find) {
        DWORD code = GetLastError();
        // A drive root holds no "." or ".." entry, so an empty one ends here with nothing found;
        // that is an empty listing and no error.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) return out;
        return fail(fsError(code));
    }
    const auto seam = fsTestSeam();
    const auto& fault = seam->listingFault;
    for (;;) {
        const bool dot = fd.cFileName[0] == L'.' &&
                         (fd.cFileName[1] == 0 || (fd.cFileName[1] == L'.' && fd.cFileName[2] == 0));
        if (!dot) {
            const bool folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            // dwReserved0 holds the reparse tag only when the reparse attribute is set, so it is
            // not read otherwise. The size halves join as high * 2^32 + low: high 1 and low 5 give
            // 4294967301.
            out.push_back({nameOf(fd.cFileName), fd.dwFileAttributes,
                           folder ? 0 : static_cast<int64_t>((uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow),
                           ticksOf(fd.ftLastWriteTime),
                           (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? fd.dwReserved0 : 0});
        }
        if (fault) {
            if (unsigned long code = fault(dir, out.size())) return fail(fsError(code));
        }
        if (!FindNextFileW(find.get(), &fd)) break;
    }
    // The loop is left for this line only through a failed FindNextFileW, so the last error is
    // still that call's; another system call in between could overwrite it.
    DWORD code = GetLastError();
    if (code != ERROR_NO_MORE_FILES) return fail(fsError(code));
    std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
    return out;
}


// false when the walk is to end (stopped by the visitor or cancelled; `canceled` tells which).
bool walkFolder(const WalkEntry& folder, const CancelToken& token, const WalkVisitor& visit, bool& canceled) {
    auto listed = listFolder(folder.path);
    // The folder was already visited plainly, so this second call carries its error; the visitor
    // may still let the walk go on with the folder's siblings.
    if (!listed) return visit(folder, &listed.error()) == WalkStep::Continue;
    std::string prefix = folder.path;
    if (prefix.empty() || (prefix.back() != '\\' && prefix.back() != '/')) prefix += '\\';
    WalkEntry e;
    for (const auto& item : *listed) {
        if (token.canceled()) {
            canceled = true;
            return false;
        }
        // One entry record per folder level, its texts rebuilt in place for each item: no
        // allocation per item once the longest name of the folder has been seen.
        e.path.assign(prefix).append(item.name);
        // Under the root D:\a the entry b gets the rel "b" rather than ".\b", and a file c.txt
        // inside it gets "b\c.txt".
        if (folder.rel == ".") {
            e.rel.assign(item.name);
        } else {
            e.rel.assign(folder.rel).append(1, '\\').append(item.name);
        }
        e.attributes = item.attributes;
        e.size = item.size;
        e.modifiedNs = item.modifiedNs;
        e.reparseTag = item.reparseTag;
        if (visit(e, nullptr) == WalkStep::Stop) return false;
        // The recursion takes `e` as its folder by reference and fills a record of its own, so `e`
        // stays unchanged until the subtree is done.
        if (e.isPlainDir() && !walkFolder(e, token, visit, canceled)) return false;
    }
    return true;
}

}  // namespace

Status walkTree(const std::string& root, WalkRoot rootMode, const CancelToken& token, const WalkVisitor& visit) {
    if (token.canceled()) return fail(errOpCanceled);
    // Attributes stay 0 until the root has been read, so a missing root reaches the visitor as
    // neither folder nor link.
    WalkEntry top{root, ".", 0, 0, 0};
    WIN32_FILE_ATTRIBUTE_DATA d{};
    if (!GetFileAttributesExW(longPathW(root).c_str(), GetFileExInfoStandard, &d)) {
        Error e = fsLastError();
        visit(top, &e);
        return {};
    }
    top.attributes = d.dwFileAttributes;
    top.modifiedNs = ticksOf(d.ftLastWriteTime);
    if (!top.isDir()) top.size = static_cast<int64_t>((uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
    if (visit(top, nullptr) == WalkStep::Stop) return {};
    const bool enter = top.isPlainDir() || (top.isDir() && rootMode == WalkRoot::FollowLink);
    if (!enter) return {};
    bool canceled = false;
    walkFolder(top, token, visit, canceled);
    if (canceled) return fail(errOpCanceled);
    return {};
}

Result<int64_t> treeSize(const std::string& root, WalkRoot rootMode, const CancelToken& token) {
    int64_t sum = 0;
    auto walked = walkTree(root, rootMode, token, [&](const WalkEntry& e, const Error* error) {
        if (!error && !e.isDir()) sum += e.size;
        return WalkStep::Continue;
    });
    if (!walked) return fail(std::move(walked.error()));
    return sum;
}

namespace {

struct Failures {
    std::vector<std::string> lines;
    std::optional<Error> first;
    bool permission = false;
    void add(const std::string& path, const Error& e) {
        lines.push_back(path + ": " + e.message());
        if (!first) first = e;
        permission = permission || isPermissionError(e);
    }
    Error error() const {
        std::string joined;
        for (const auto& f : lines) joined += (joined.empty() ? "" : "; ") + f;
        std::string text = fmt::format("部分条目删除失败（{} 项）：{}", lines.size(), joined);
        return permission ? Error(text, &errPermissionTag) : Error(text);
    }
};

}  // namespace

Status removeTree(const std::string& path, ProgressSink* sink, const CancelToken& token) {
    Failures failures;
    std::vector<WalkEntry> folders;  // parents before their contents
    std::set<std::string> unlisted;  // folders whose listing failed: never removed
    bool tree = false;
    auto walked = walkTree(path, WalkRoot::AsIs, token, [&](const WalkEntry& e, const Error* error) {
        if (error) {
            // A folder that fails to list was already put into `folders` by its plain visit, so it
            // is noted here for the removal loop to skip.
            if (e.isPlainDir()) unlisted.insert(e.path);
            failures.add(e.path, *error);
            return WalkStep::Continue;
        }
        if (e.isPlainDir()) {
            if (e.rel == ".") tree = true;
            folders.push_back(e);
            return WalkStep::Continue;
        }
        if (sink) sink->beginCur(e.rel == "." ? baseName(e.path) : e.rel, e.size);
        Status removed = inUseBackoffRetry([&] { return removeEntry(e.path, e.attributes); });
        // Finished even when the removal failed, so each beginCur has its finishCur and the
        // progress still covers the entry's size.
        if (sink) sink->finishCur(e.size);
        if (!removed) failures.add(e.path, removed.error());
        return WalkStep::Continue;
    });
    // On cancellation the collected failures are dropped, and entries already removed stay
    // removed.
    if (!walked) return walked;
    // Parents precede their contents in `folders`, so the reverse order takes inner folders first:
    // a, a\b, a\b\c are removed as a\b\c, a\b, a.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        if (token.canceled()) return fail(errOpCanceled);
        if (unlisted.contains(it->path)) continue;
        if (Status removed = removeEntry(it->path, it->attributes); !removed) failures.add(it->path, removed.error());
    }
    if (failures.lines.empty()) return {};
    // A single file or link: its own error.
    if (!tree && failures.first) return fail(*failures.first);
    return fail(failures.error());
}

}  // namespace tarvok
