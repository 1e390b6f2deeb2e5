#include "fs/tree_walk_windows.h"

#include <algorithm>
#include <vector>

#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/fs_error.h"
#include "fs/paths.h"
#include "fs/remove_link_windows.h"

namespace tarvok {

namespace {

struct Listed {
    std::string name;
    DWORD attributes;
    int64_t size;
};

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
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) return out;
        return fail(fsError(code));
    }
    do {
        if ((fd.cFileName[0] == L'.' && fd.cFileName[1] == 0) ||
            (fd.cFileName[0] == L'.' && fd.cFileName[1] == L'.' && fd.cFileName[2] == 0))
            continue;
        const bool dir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        out.push_back({toUtf8(fd.cFileName), fd.dwFileAttributes,
                       dir ? 0 : static_cast<int64_t>((uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow)});
    } while (FindNextFileW(find.get(), &fd));
    DWORD code = GetLastError();
    if (code != ERROR_NO_MORE_FILES) return fail(fsError(code));
    std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
    return out;
}

std::string relJoin(const std::string& rel, const std::string& name) { return rel == "." ? name : rel + "\\" + name; }

// false when the walk is to end (stopped by the visitor or cancelled; `canceled` tells which).
bool walkFolder(const WalkEntry& folder, const CancelToken& token, const WalkVisitor& visit, bool& canceled) {
    auto listed = listFolder(folder.path);
    if (!listed) return visit(folder, &listed.error()) == WalkStep::Continue;
    for (const auto& item : *listed) {
        if (token.canceled()) {
            canceled = true;
            return false;
        }
        WalkEntry e{joinPath(folder.path, item.name), relJoin(folder.rel, item.name), item.attributes, item.size};
        if (visit(e, nullptr) == WalkStep::Stop) return false;
        if (e.isPlainDir() && !walkFolder(e, token, visit, canceled)) return false;
    }
    return true;
}

}  // namespace

Status walkTree(const std::string& root, WalkRoot rootMode, const CancelToken& token, const WalkVisitor& visit) {
    if (token.canceled()) return fail(errOpCanceled);
    WalkEntry top{root, ".", 0, 0};
    WIN32_FILE_ATTRIBUTE_DATA d{};
    if (!GetFileAttributesExW(longPathW(root).c_str(), GetFileExInfoStandard, &d)) {
        Error e = fsLastError();
        visit(top, &e);
        return {};
    }
    top.attributes = d.dwFileAttributes;
    if (!top.isDir()) top.size = static_cast<int64_t>((uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
    if (visit(top, nullptr) == WalkStep::Stop) return {};
    const bool enter = top.isPlainDir() || (top.isDir() && rootMode == WalkRoot::FollowLink);
    if (!enter) return {};
    bool canceled = false;
    walkFolder(top, token, visit, canceled);
    if (canceled) return fail(errOpCanceled);
    return {};
}

namespace {

Status removeOne(const std::string& path, DWORD attributes) {
    // A link is removed as itself: removing a folder link by its name would, under some systems
    // (Wine's host links), remove the folder it points to.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return removeLink(path);
    const std::wstring w = longPathW(path);
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(w.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    BOOL ok = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(w.c_str()) : DeleteFileW(w.c_str());
    if (!ok) return fail(fsLastError());
    return {};
}

Status removeFolderContents(const std::string& dir) {
    auto listed = listFolder(dir);
    if (!listed) return fail(std::move(listed.error()));
    for (const auto& item : *listed) {
        std::string child = joinPath(dir, item.name);
        const bool plainDir = (item.attributes & FILE_ATTRIBUTE_DIRECTORY) && !(item.attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (plainDir) {
            if (auto r = removeFolderContents(child); !r) return r;
        }
        if (auto r = removeOne(child, item.attributes); !r)
            return fail(Error::wrap(child + ": " + r.error().message(), r.error()));
    }
    return {};
}

}  // namespace

Status removeTree(const std::string& path) {
    std::wstring w = longPathW(path);
    DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return fail(fsLastError());
    if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (auto r = removeFolderContents(path); !r) return r;
    }
    if (auto r = removeOne(path, a); !r) return r;
    if (GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES)
        return fail(Error("系统报告已删除，但项目仍在磁盘上：" + path));
    return {};
}

}  // namespace tarvok
