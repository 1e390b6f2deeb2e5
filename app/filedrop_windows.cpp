/*
 * Takes dropped files from a page piece by piece into a temporary folder, then announces the
 * finished items in one event. uploadBegin returns the token that the later calls need; folders
 * and file pieces may then be mixed, uploadFinish sets times and emits the event, and
 * uploadRelease deletes the folder. The token map is guarded by a mutex held for lookups and
 * updates, not during file work. The later steps look the token up again and check the calling
 * window.
 */
#include "app/filedrop_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/diag_windows.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/entry.h"
#include "fs/names.h"
#include "fs/tree_walk_windows.h"
#include "gen/app_events.h"
#include "webshell/page_server_support.h"

namespace tarvok {

namespace {

bool isFolder(const std::string& path) {
    DWORD a = GetFileAttributesW(toWide(path).c_str());
    // The first test is needed because INVALID_FILE_ATTRIBUTES has all bits set, so a missing path
    // would otherwise pass as a folder.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool mayUse(std::optional<uint64_t> window) {
    auto caller = webshell::callingWindow();
    // No calling window means native code, which is let through. A drop begun natively stores no
    // window, so no page matches it.
    return !caller || caller == window;
}

// Recurses to the parent first, so folders are made outermost first. For root\a\b\c.txt it makes
// root\a, then root\a\b, and leaves c.txt to the caller. The length test ends the recursion at
// root, which uploadBegin has created.
Status makeParents(const std::string& root, const std::string& path) {
    std::string parent = parentDir(path);
    if (parent.size() <= root.size() || isFolder(parent)) return {};
    if (auto s = makeParents(root, parent); !s) return s;
    if (!CreateDirectoryW(toWide(parent).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return fail(lastError("创建文件夹 " + parent));
    return {};
}

}  // namespace

void forwardDroppedFiles(EventEmitter& events, const std::string& dir, const std::vector<std::string>& files) {
    if (dir.empty() || files.empty()) return;
    events.emit(gen::events::extFilesDropped, {{"dir", dir}, {"files", files}});
}

void setupFileDrop(webshell::Window* window, std::shared_ptr<EventEmitter> events) {
    if (!window) return;
    window->on([events](webshell::WindowEvent ev, const std::vector<std::string>& paths) {
        if (ev != webshell::WindowEvent::FilesDropped) return;
        // A native window knows no element under the pointer, so no folder: nothing to do.
        forwardDroppedFiles(*events, std::string(), paths);
    });
}

Result<DropStagings::Staging> DropStagings::stagingOf(const std::string& token) {
    std::lock_guard lock(mu_);
    auto it = stagings_.find(token);
    // Another page is told what it would be told of a token that doesn't exist.
    if (it == stagings_.end() || !mayUse(it->second.window)) return fail("拖放的传输已结束或不存在");
    // A copy, so callers can work on files without the lock; later changes to the map entry don't
    // show in it.
    return it->second;
}

// Remembers a top-level item once something was written in it.
void DropStagings::rememberTop(const std::string& token, const std::string& first) {
    std::lock_guard lock(mu_);
    if (auto it = stagings_.find(token); it != stagings_.end()) {
        auto& top = it->second.top;
        if (std::find(top.begin(), top.end(), first) == top.end()) top.push_back(first);
    }
}

// The staged path of a relative path, each name checked.
Result<DropStagings::StagedPath> DropStagings::stagedPath(const std::string& token, const std::string& rel) {
    auto st = stagingOf(token);
    if (!st) return std::unexpected(st.error());
    std::string path = st->root, first;
    size_t start = 0;
    // Splits at either slash and skips empty names: "a//b/" gives the path root\a\b with the top
    // item root\a. Allowing start to equal the size handles a trailing slash, where substr gives
    // an empty name.
    while (start <= rel.size()) {
        size_t sep = rel.find_first_of("/\\", start);
        std::string name = rel.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
        if (!name.empty()) {
            auto ok = validateName(name);
            if (!ok) return std::unexpected(ok.error());
            // A name that validateName would change is refused, so the staged item bears exactly
            // the name the page sent.
            if (*ok != name) return fail("名称不合法：" + name);
            path = joinPath(path, name);
            if (first.empty()) first = path;
        }
        if (sep == std::string::npos) break;
        start = sep + 1;
    }
    // Reached with empty input or separators alone; refusing it keeps callers from acting on the
    // staging root itself.
    if (first.empty()) return fail("名称不能为空");
    return StagedPath{path, first};
}

Result<std::string> DropStagings::uploadBegin(const std::string& dirIn) {
    const std::string dir = trim(dirIn);
    if (dir.empty() || !isFolder(dir)) return fail("目标文件夹不存在：" + dir);
    auto token = webshell::randomHex128();
    if (!token) return fail("无法生成随机数");
    const std::string root = joinPath(tempDir(), "tarvok-drop-" + token->substr(0, 16));
    // Creation fails if the folder already exists, so two drops never share one.
    if (!CreateDirectoryW(toWide(root).c_str(), nullptr)) return fail(lastError("创建暂存文件夹 " + root));
    std::lock_guard lock(mu_);
    stagings_[*token] = Staging{dir, root, {}, webshell::callingWindow()};
    return *token;
}

Status DropStagings::uploadDir(const std::string& token, const std::string& rel) {
    auto staged = stagedPath(token, rel);
    if (!staged) return std::unexpected(staged.error());
    auto st = stagingOf(token);
    if (!st) return std::unexpected(st.error());
    const std::string& path = staged->path;
    if (auto s = makeParents(st->root, path); !s) return s;
    // The folder may already exist because a file inside it came first and makeParents created it.
    if (!CreateDirectoryW(toWide(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return fail(lastError("创建文件夹 " + path));
    rememberTop(token, staged->top);
    return {};
}

Status DropStagings::uploadWrite(const std::string& token, const std::string& rel, double offsetIn,
                                 const std::string& base64) {
    auto staged = stagedPath(token, rel);
    if (!staged) return std::unexpected(staged.error());
    auto st = stagingOf(token);
    if (!st) return std::unexpected(st.error());
    const std::string* path = &staged->path;
    // The negated comparison also refuses NaN. The upper limit stays below 2^53, about 9.007e15,
    // where a double still holds each whole number exactly, and floor refuses values such as 1.5.
    if (!(offsetIn >= 0) || offsetIn > 9.0e15 || offsetIn != std::floor(offsetIn)) return fail("写入位置不合法");
    const auto offset = static_cast<int64_t>(offsetIn);
    auto bytes = decodeBase64(base64);
    if (!bytes) return fail("拖放的文件内容无法解码");
    if (auto s = makeParents(st->root, *path); !s) return s;
    // Offset 0 creates or empties the file, so sending the first piece again restarts it; later
    // pieces need the file to exist.
    UniqueFile f(CreateFileW(toWide(*path).c_str(), GENERIC_WRITE, 0, nullptr, offset == 0 ? CREATE_ALWAYS : OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return fail(lastError("写入 " + *path));
    // Pieces come in order: a piece begins within what was written (a repeated piece may
    // overwrite), never past its end, which would leave a hole of any size in the staging folder.
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(f.get(), &size)) return fail(lastError("写入 " + *path));
    // With 100 bytes written, offsets 1 to 100 pass here and 101 is refused.
    if (offset > size.QuadPart) return fail("写入位置超出已写入的内容");
    LARGE_INTEGER at;
    at.QuadPart = offset;
    if (!SetFilePointerEx(f.get(), at, nullptr, FILE_BEGIN)) return fail(lastError("写入 " + *path));
    DWORD wrote = 0;
    // An empty piece skips the write, so one empty piece at offset 0 stages an empty file.
    if (!bytes->empty() && (!WriteFile(f.get(), bytes->data(), DWORD(bytes->size()), &wrote, nullptr) || wrote != bytes->size()))
        return fail(lastError("写入 " + *path));
    rememberTop(token, staged->top);
    return {};
}

Status DropStagings::uploadFinish(EventEmitter& events, const std::string& token, const std::string& times) {
    auto st = stagingOf(token);
    if (!st) return std::unexpected(st.error());
    nlohmann::json list;
    try {
        // Text that isn't JSON fails the call before the event is sent, while valid JSON other
        // than an array is ignored.
        list = times.empty() ? nlohmann::json::array() : nlohmann::json::parse(times);
    } catch (const std::exception& e) {
        return fail(std::string("修改时间清单解析失败：") + e.what());
    }
    if (list.is_array()) {
        for (const auto& e : list) {
            // contains must come before the subscript, since reading a missing key of a const
            // object is undefined.
            if (!e.is_object() || !e.contains("path") || !e["path"].is_string() || !e.contains("modified") ||
                !e["modified"].is_number())
                continue;
            auto staged = stagedPath(token, e["path"].get<std::string>());
            // Times are best effort: an entry with a bad path, or an item that can't be opened, is
            // passed over.
            if (!staged) continue;
            const std::string* path = &staged->path;
            const int64_t ticks = fileTimeFromUnixMillis(int64_t(e["modified"].get<double>()));
            FILETIME ft{DWORD(ticks & 0xFFFFFFFF), DWORD(uint64_t(ticks) >> 32)};
            // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder, so folders can be
            // listed too.
            UniqueFile f(CreateFileW(toWide(*path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            if (f) SetFileTime(f.get(), nullptr, nullptr, &ft);
        }
    }
    // Looked up again, as the drop may have been released while the times were being set.
    st = stagingOf(token);
    if (!st) return std::unexpected(st.error());
    // With nothing staged no event goes out, so the folder is removed here.
    if (st->top.empty()) {
        uploadRelease(token);
        return {};
    }
    events.emit(gen::events::extFilesDropped, {{"dir", st->dir}, {"files", st->top}, {"staging", token}});
    return {};
}

void DropStagings::uploadRelease(const std::string& token) {
    std::string root;
    {
        std::lock_guard lock(mu_);
        auto it = stagings_.find(token);
        if (it == stagings_.end() || !mayUse(it->second.window)) return;
        root = it->second.root;
        // The entry goes before the files do: later calls with the token fail at once, a second
        // release does nothing, and the deletion runs outside the lock.
        stagings_.erase(it);
    }
    if (auto s = removeTree(root); !s) cmdDiag("[drop] 暂存文件夹删除失败 " + root + " " + s.error().message());
}

std::string DropStagings::stagingDir(const std::string& token) {
    auto st = stagingOf(token);
    return st ? st->root : std::string();
}

}  // namespace tarvok
