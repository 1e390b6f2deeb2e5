/*
 * Gives folders their own icons through a JSON document kept in the parent folder, where each
 * record maps a folder name to a stored value. DirIcons::set checks the path, normalizes the value
 * and rewrites the parent's document, then drops that parent's cached map. DirIcons::icons goes
 * the other way: it reads the document of a listed folder, resolves the values to data URLs and
 * keeps the map until the document's time or size changes. The cache is shared between threads
 * under mu_, while file work is done outside that lock.
 */
#include "shell/diricons.h"

#include <winsock2.h>
#include <windows.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/handles.h"
#include "base/base64.h"
#include "base/paths.h"
#include "base/plain_files.h"
#include "base/text.h"
#include "fs/folder_access_windows.h"
#include "fs/paths.h"
#include "fs/remove_link_windows.h"
#include "webshell/content_types.h"

namespace tarvok {

namespace {

// The tags tell these two failures from the rest: set may start a new document after them, but
// must not after a failed open or read.
const ErrorTag kCorruptDocTag{"dir-icons-corrupt"};
const ErrorTag kMissingDocTag{"dir-icons-missing"};

constexpr std::string_view kNotFolderMessage = "只能为文件夹设置图标";
constexpr std::string_view kNoWritableFolderMessage = "当前不是可写目录";

std::string docPathOf(const std::string& folder) { return joinPath(folder, kDirIconsDocName); }

bool startsWithAsciiNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequalsAscii(s.substr(0, prefix.size()), prefix);
}

// Makes the cache key, so spellings of one folder that differ in letter case share an entry.
// invalidate and icons must both use it.
std::string lowerPath(std::string_view path) {
    std::wstring w = toWide(cleanPath(path));
    if (!w.empty()) CharLowerBuffW(w.data(), static_cast<DWORD>(w.size()));
    return toUtf8(w);
}

// Names compared as the file system compares them (letter case ignored, all scripts).
bool sameName(std::string_view a, std::string_view b) {
    const std::wstring wa = toWide(a), wb = toWide(b);
    return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(), static_cast<int>(wb.size()), TRUE) ==
           CSTR_EQUAL;
}

bool isMissingCode(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// A plain file (no folder, no link of any kind) of at most `limit` bytes, read whole. A longer file
// fails: a cut picture or document would be wrong, not short.
Result<std::string> readCapped(const std::string& path, size_t limit) {
    // A link is opened itself, not followed, so that the attribute test below can see and refuse
    // it. Sharing read, write and delete lets other programs go on using the file meanwhile.
    UniqueFile f(CreateFileW(longPathW(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!f) {
        // Taken at once, since later calls may overwrite the thread's last error. Only a missing
        // file or folder gets the tag.
        const DWORD code = GetLastError();
        Error e = win32Error("打开 " + path, code);
        return fail(isMissingCode(code) ? Error(e.message(), &kMissingDocTag) : std::move(e));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(f.get(), &info)) return fail(lastError("读取文件信息 " + path));
    // Wine shows a host link to a file as a plain file and opens its target: the link test also
    // asks where the handle really leads.
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        isLinkItem(path, info.dwFileAttributes))
        return fail(Error("不是普通文件：" + path));
    const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // Tested before the buffer is allocated, so a huge file costs no memory.
    if (size > limit) return fail(Error("文件过大：" + path));
    std::string out(static_cast<size_t>(size) + 1, '\0');  // one byte more sees a file that grew
    size_t done = 0;
    while (done < out.size()) {
        DWORD got = 0;
        if (!ReadFile(f.get(), out.data() + done, static_cast<DWORD>(out.size() - done), &got, nullptr))
            return fail(lastError("读取 " + path));
        // A read of zero bytes is the end of the file; a single ReadFile may return less than
        // asked, hence the loop.
        if (got == 0) break;
        done += got;
    }
    if (done > limit) return fail(Error("文件过大：" + path));
    // Cuts off the spare byte, and more when the file shrank after its size was taken.
    out.resize(done);
    return out;
}

void markHiddenSystem(const std::string& path) {
    const std::wstring w = longPathW(path);
    const DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return;
    // FILE_ATTRIBUTE_NORMAL is valid only by itself, so it is cleared before the others are added.
    // A failure is ignored, as the marks only affect how the file is shown.
    SetFileAttributesW(w.c_str(), (a & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
}

// Removes a file whatever its attributes (hidden, system and read-only files refuse to be replaced
// or deleted as they are). True when the file is gone.
bool removeAnyFile(const std::string& path, DWORD* error = nullptr) {
    const std::wstring w = longPathW(path);
    SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileW(w.c_str())) return true;
    const DWORD code = GetLastError();
    if (error) *error = code;
    // A file that was not there counts as gone. The code in `error` therefore has a meaning only
    // when the result is false.
    return isMissingCode(code);
}

// Moves `tmp` over `path`. A file that another handle holds open (a listing reading the document
// at that moment, even with delete sharing) cannot be replaced until that handle is closed: such a
// read is short, so the move is tried again for a little while before the save fails.
bool replaceWithRetry(const std::string& tmp, const std::string& path) {
    const std::wstring from = longPathW(tmp), to = longPathW(path);
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        const DWORD code = GetLastError();
        // Other errors will not pass by waiting and end the loop at once. For these two there are
        // up to 41 tries with 40 pauses of 25 ms, about one second of waiting in all.
        if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt >= 40) {
            // The caller builds its message from the last error, so the code of the failed move is
            // put back.
            SetLastError(code);
            return false;
        }
        Sleep(25);
    }
}

// Identifies a state of the document for the cache without opening it.
struct DocStamp {
    int64_t modifiedNs = 0;
    uint64_t size = 0;
    bool operator==(const DocStamp&) const = default;
};

// A folder under the document's name counts as no document, just like a missing file.
std::optional<DocStamp> docStampOf(const std::string& docPath) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(longPathW(docPath).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
    const uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                           data.ftLastWriteTime.dwLowDateTime;
    DocStamp s;
    // FILETIME counts steps of 100 ns from 1601; the constant is the distance to 1970, so the
    // result is in nanoseconds since then. One step past 1970 gives 100.
    s.modifiedNs = (static_cast<int64_t>(ticks) - 116'444'736'000'000'000LL) * 100;
    s.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return s;
}

// The record key of `name` in `dirs`: the stored spelling when a key matches ignoring letter case.
std::optional<std::string> recordKeyOf(const nlohmann::ordered_json& dirs, std::string_view name) {
    // The exact spelling is tried first; the walk over all keys is needed only for another letter
    // case. With "Docs" stored, asking for "docs" returns "Docs", which callers must use to index
    // the object.
    if (dirs.contains(std::string(name))) return std::string(name);
    for (const auto& [key, value] : dirs.items()) {
        if (sameName(key, name)) return key;
    }
    return std::nullopt;
}

std::string iconOfRecord(const nlohmann::ordered_json& record) {
    // A record of an unexpected shape reads as no icon, so one bad entry does not spoil the other
    // folders.
    if (!record.is_object()) return {};
    auto it = record.find("icon");
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A plain name in the folder: no separator, no drive or stream colon, not "." or "..".
bool isPlainName(std::string_view name) {
    // The separators and ".." would lead out of the folder, and a colon could name a drive or a
    // stream. A NUL would end the name early in the Windows calls, so a different file would be
    // opened than the one checked.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// The folder's name as it is written in its parent (the path may spell it in another letter case).
std::string nameOnDisk(const std::string& path) {
    // A search returns the name as stored on disk; when it finds nothing, the spelling in the path
    // is used.
    WIN32_FIND_DATAW fd{};
    if (!UniqueFind(FindFirstFileExW(longPathW(path).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0)))
        return baseName(path);
    std::string name = toUtf8(fd.cFileName);
    // A search can also match a short name and return the long one. A result that differs by more
    // than letter case is not taken.
    return sameName(name, baseName(path)) ? name : baseName(path);
}

// The parent that holds a folder's record, or nothing for a root (a drive's root, a share's root).
std::optional<std::string> recordParentOf(const std::string& path) {
    const std::string parent = parentDir(path);
    // A root has no folder above it that could hold the document, so callers report it as a root
    // instead of writing somewhere else.
    if (parent == path || parent.empty() || parent == "." || isBareUNCServer(parent) || parent == "\\")
        return std::nullopt;
    return parent;
}

}  // namespace

bool isCorruptDirIconsDoc(const Error& e) { return e.is(kCorruptDocTag); }
bool isMissingDirIconsDoc(const Error& e) { return e.is(kMissingDocTag); }

// On success "dirs" is an object and "v" a non-zero integer, so callers index both without
// testing. Unknown top-level fields stay in the document and survive a later write.
Result<nlohmann::ordered_json> readDirIconsDoc(const std::string& folder) {
    const std::string path = docPathOf(folder);
    auto bytes = readCapped(path, kDirIconsDocLimit);
    if (!bytes) return fail(std::move(bytes.error()));
    std::string_view text = *bytes;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text, nullptr, false);
    const auto corrupt = [&] { return fail(Error("目录图标记录已损坏：" + path, &kCorruptDocTag)); };
    if (doc.is_discarded() || !doc.is_object()) return corrupt();
    // A missing or null field is filled in, while one of the wrong type makes the document
    // corrupt. The same holds for "v", where 0 also becomes 1.
    if (!doc.contains("dirs") || doc["dirs"].is_null()) doc["dirs"] = nlohmann::ordered_json::object();
    if (!doc["dirs"].is_object()) return corrupt();
    if (!doc.contains("v") || doc["v"].is_null()) doc["v"] = 1;
    if (!doc["v"].is_number_integer()) return corrupt();
    if (doc["v"].get<int64_t>() == 0) doc["v"] = 1;
    return doc;
}

Status writeDirIconsDoc(const std::string& folder, nlohmann::ordered_json doc) {
    if (!doc.is_object()) doc = nlohmann::ordered_json::object();
    if (!doc.contains("v") || !doc["v"].is_number_integer() || doc["v"].get<int64_t>() == 0) doc["v"] = 1;
    if (!doc.contains("dirs") || !doc["dirs"].is_object()) doc["dirs"] = nlohmann::ordered_json::object();
    // The replace handler puts a substitute character for invalid UTF-8, where the default would
    // throw.
    const std::string text = doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // The same limit that readDirIconsDoc applies: a larger document could be saved but never read
    // again.
    if (text.size() > kDirIconsDocLimit) {
        return fail(fmt::format("目录图标记录已超过 {} MB（当前 {:.1f} MB）：请把图标文件放到该目录下，改用相对文件名引用",
                                kDirIconsDocLimit / (1024 * 1024), static_cast<double>(text.size()) / (1024.0 * 1024.0)));
    }
    const std::string path = docPathOf(folder);
    // Kept in the same folder, so the final move is a rename on one volume and readers meet either
    // the old document or the complete new one.
    const std::string tmp = path + ".tmp";
    // A copy left behind by an earlier failed save is hidden and system: the system refuses to
    // overwrite such a file unless asked for the same attributes, so it is removed first.
    removeAnyFile(tmp);
    {
        // Opened without sharing, so nobody reads or deletes the copy while it is half written.
        UniqueFile f(CreateFileW(longPathW(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, nullptr));
        if (!f) return fail(lastError("创建 " + tmp));
        if (auto s = writeAllTo(f.get(), text, tmp); !s) {
            // The handle must be closed first: it does not share deletion, so the file could not
            // be removed while it is open.
            f.reset();
            removeAnyFile(tmp);
            return s;
        }
        // Pushes the contents to disk before the move gives them the document's name, so a crash
        // is less likely to leave an empty document in place.
        FlushFileBuffers(f.get());
    }
    markHiddenSystem(tmp);
    if (!replaceWithRetry(tmp, path)) {
        // Built before the cleanup, whose own calls would overwrite the last error.
        Error e = lastError("保存 " + path);
        removeAnyFile(tmp);
        return fail(std::move(e));
    }
    markHiddenSystem(path);
    return {};
}

// Turns a stored value into something an image can show: an image data URL passes as it is, text
// starting with "<" is taken as SVG source, and a plain name is read from the folder. Whatever
// fits none of these gives an empty string, which callers treat as no icon.
std::string resolveDirIcon(const std::string& folder, std::string_view value) {
    const std::string_view v = trimView(value);
    if (v.empty()) return {};
    if (startsWithAsciiNoCase(v, "data:")) return startsWithAsciiNoCase(v, "data:image/") ? std::string(v) : std::string();
    if (v.front() == '<') return "data:image/svg+xml;base64," + encodeBase64(v);
    // Tested again although normalizeDirIconValue did so before storing, because the document can
    // also be edited by hand.
    if (!isPlainName(v)) return {};
    const std::string_view mime = webshell::tableContentType(v, webshell::kPictureTypes);
    if (mime.empty()) return {};
    auto bytes = readCapped(joinPath(folder, v), kDirIconPictureLimit);
    // A picture that is missing, too large, empty or a link means no icon, not an error for the
    // whole listing.
    if (!bytes || bytes->empty()) return {};
    return "data:" + std::string(mime) + ";base64," + encodeBase64(*bytes);
}

Result<std::string> normalizeDirIconValue(std::string_view value) {
    const std::string_view v = trimView(value);
    // An empty result is a valid value: set takes it as the wish to remove the icon.
    if (v.empty()) return std::string();
    if (startsWithAsciiNoCase(v, "data:")) {
        if (!startsWithAsciiNoCase(v, "data:image/")) return fail(std::string(kDirIconBadValueMessage));
        return std::string(v);
    }
    if (v.front() == '<') return std::string(v);
    std::string_view last = v;
    // Only the last part of a path is kept: "C:\pics\a.png" becomes "a.png". The file is not
    // copied; resolveDirIcon later looks for that name beside the document.
    if (auto cut = last.find_last_of("/\\"); cut != std::string_view::npos) last = last.substr(cut + 1);
    if (!isPlainName(last)) return fail(std::string(kDirIconBadValueMessage));
    return std::string(last);
}

Status dirWritable(const std::string& folder) { return folderAcceptsNewFiles(folder); }

void DirIcons::invalidate(const std::string& folder) {
    std::lock_guard lock(mu_);
    kept_.erase(lowerPath(folder));
}

size_t DirIcons::clear() {
    std::lock_guard lock(mu_);
    const size_t n = kept_.size();
    kept_.clear();
    return n;
}

DirIconMap DirIcons::icons(const std::string& folder) {
    auto resolved = resolvePath(folder);
    if (!resolved || locationKindOf(*resolved) != LocationKind::Local) return {};
    const std::string dir = *resolved;
    // Taken before the document is read. If the document changes in between, the map is kept under
    // the old stamp and the next call reads it again; a stamp taken afterwards could hide that
    // change.
    const auto stamp = docStampOf(docPathOf(dir));
    if (!stamp) return {};
    const std::string key = lowerPath(dir);
    {
        std::lock_guard lock(mu_);
        auto it = kept_.find(key);
        if (it != kept_.end() && DocStamp{it->second.modifiedNs, it->second.size} == *stamp) return it->second.icons;
    }
    // Read without the lock, so a slow disk does not block other folders. Two callers may do the
    // same work; the later result replaces the earlier.
    auto doc = readDirIconsDoc(dir);
    // A failed read is not cached, so the next call tries again.
    if (!doc) return {};
    DirIconMap icons;
    for (const auto& [name, record] : (*doc)["dirs"].items()) {
        std::string icon = resolveDirIcon(dir, iconOfRecord(record));
        if (!icon.empty()) icons[name] = std::move(icon);
    }
    std::lock_guard lock(mu_);
    // A simple bound: at the limit the whole cache is emptied, and folders are read again when
    // next asked for.
    if (kept_.size() >= kDirIconsCacheFolders) kept_.clear();
    kept_[key] = Kept{stamp->modifiedNs, stamp->size, icons};
    return icons;
}

// Fills the result step by step, so a caller gets the name and parent found so far even when
// `error` is set.
DirIconTarget GetDirIconTarget(const std::string& path) {
    DirIconTarget t;
    auto resolved = resolvePath(path);
    if (!resolved) {
        t.error = resolved.error().message();
        return t;
    }
    const std::string p = *resolved;
    t.name = baseName(p);
    if (locationKindOf(p) != LocationKind::Local) {
        t.error = std::string(kDirIconNotWritableMessage);
        return t;
    }
    const auto parent = recordParentOf(p);
    if (!parent) {
        // For a root the parent field names the root itself, as there is nothing above it.
        t.parent = p;
        t.error = std::string(kDirIconRootMessage);
        return t;
    }
    t.parent = *parent;
    t.name = nameOnDisk(p);
    // A document that cannot be read leaves the icon empty and is not reported; whether the parent
    // can be written is judged separately below.
    if (auto doc = readDirIconsDoc(t.parent)) {
        const auto& dirs = (*doc)["dirs"];
        if (auto key = recordKeyOf(dirs, t.name)) {
            t.raw = iconOfRecord(dirs[*key]);
            t.icon = resolveDirIcon(t.parent, t.raw);
        }
    }
    // Comes after the icon lookup, so an existing icon is still shown where it cannot be changed.
    if (dirWritable(t.parent)) {
        t.writable = true;
    } else {
        t.error = std::string(kDirIconNotWritableMessage);
    }
    return t;
}

DirIconWritable CheckDirIconWritable(const std::string& folder) {
    auto resolved = resolvePath(folder);
    if (!resolved) return {false, resolved.error().message()};
    // Checks the given folder itself, as the place that would hold the document; GetDirIconTarget
    // checks the parent instead.
    if (locationKindOf(*resolved) != LocationKind::Local || !isDirectory(*resolved))
        return {false, std::string(kNoWritableFolderMessage)};
    if (!dirWritable(*resolved)) return {false, std::string(kDirIconNotWritableMessage)};
    return {true, ""};
}

Status DirIcons::set(const std::string& path, const std::string& value) {
    // A change: a blank path is refused, never taken for the home folder.
    auto resolved = resolveChangePath(path);
    if (!resolved) return fail(std::move(resolved.error()));
    const std::string p = *resolved;
    if (locationKindOf(p) != LocationKind::Local) return fail(std::string(kDirIconNotWritableMessage));
    const DWORD attrs = GetFileAttributesW(longPathW(p).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return fail(lastError("读取 " + p));
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return fail(std::string(kNotFolderMessage));
    const auto parent = recordParentOf(p);
    if (!parent) return fail(std::string(kDirIconRootMessage));
    // The value is checked before the document is touched, so a refused one changes nothing on
    // disk.
    auto stored = normalizeDirIconValue(value);
    if (!stored) return fail(std::move(stored.error()));

    nlohmann::ordered_json doc;
    if (auto read = readDirIconsDoc(*parent)) {
        doc = std::move(*read);
    } else if (isMissingDirIconsDoc(read.error()) || isCorruptDirIconsDoc(read.error())) {
        // A corrupt document is replaced by an empty one here, so its former records are given up
        // once this change is saved.
        doc = {{"v", 1}, {"dirs", nlohmann::ordered_json::object()}};
    } else {
        // Any other failure stops: the records may be intact but locked or too large to read, and
        // writing a new document would lose them.
        return fail(std::move(read.error()));
    }
    auto& dirs = doc["dirs"];
    const std::string name = nameOnDisk(p);
    const auto key = recordKeyOf(dirs, name);
    // The old record is removed whole and the new one goes to the end, under the old key if there
    // was one. With "Docs" stored and "docs" on disk the key stays "Docs", so no second record for
    // the same folder appears.
    if (key) dirs.erase(*key);
    if (!stored->empty()) dirs[key ? *key : name] = {{"icon", *stored}};

    if (!dirs.empty()) {
        auto s = writeDirIconsDoc(*parent, std::move(doc));
        // Done even when the write failed, which costs no more than one extra read. It does not
        // rely on the stamp, which could match by chance if time and size stay equal. `dirs`
        // points into the moved document and must not be used from here on.
        invalidate(*parent);
        return s;
    }
    invalidate(*parent);
    // With no records left the document itself is deleted. Since a missing file counts as removed,
    // clearing an icon that was never set succeeds too.
    DWORD code = 0;
    if (!removeAnyFile(docPathOf(*parent), &code)) return fail(win32Error("删除 " + docPathOf(*parent), code));
    return {};
}

}  // namespace tarvok
