#include "plugins/plugin_package.h"

#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "base/files.h"
#include "base/handles.h"
#include "base/index_pool.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/zip_file.h"
#include "fs/listing_windows.h"
#include "fs/names.h"
#include "fs/paths.h"
#include "fs/tree_walk_windows.h"
#include "plugins/plugin_authoring.h"
#include "plugins/plugin_cleanup.h"
#include "plugins/plugin_index.h"
#include "plugins/plugin_merge_record.h"

namespace tarvok {

namespace {

constexpr size_t kCompareMax = 8u << 20;
// Threads that write an unpacked package's files or put a merge's files in place: a few, as the
// file system's calls stop gaining beyond that.
constexpr unsigned kUnpackThreads = 4, kMergeThreads = 4;

std::wstring wide(const std::string& p) { return longPathW(cleanPath(p)); }

// The name cleaned as a slash path rooted at "/", leading slash dropped.
std::string cleanSlashName(const std::string& name) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t slash = name.find('/', start);
        std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// Whether something between `target` and `dest` (both clean) is a link, which a write would follow.
// `plainFolders` holds the folders found to be no link so far (the unpacker makes none), so each
// folder is asked about once however many entries it holds.
bool passesLink(const std::string& target, const std::string& dest, std::set<std::string>& plainFolders) {
    for (std::string p = parentDir(dest); p.size() > target.size(); p = parentDir(p)) {
        if (plainFolders.contains(p)) break;  // and so are the folders above it
        const DWORD a = GetFileAttributesW(wide(p).c_str());
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    }
    for (std::string p = parentDir(dest); p.size() > target.size() && plainFolders.insert(p).second; p = parentDir(p)) {
    }
    const DWORD a = GetFileAttributesW(wide(dest).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Writes one member into `dest`, made at its first byte (or at the end, for an empty one);
// `adler`: the Adler-32 of the bytes written. A member refused before its first byte leaves
// `dest` as it was, one refused later leaves no file.
Status extractEntry(const ZipReader& zip, const ZipMember& m, const std::string& dest, ZipBuffers& buffers,
                    uint32_t& adler) {
    UniqueFile out;
    bool made = false;
    auto create = [&]() -> Status {
        out.reset(CreateFileW(wide(dest).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!out) return fail(lastError(dest));
        made = true;
        return {};
    };
    uLong sum = adler32(0, nullptr, 0);
    auto written = zip.read(
        m,
        [&](std::string_view piece) -> Status {
            if (!made)
                if (auto ok = create(); !ok) return ok;
            sum = adler32_z(sum, reinterpret_cast<const Bytef*>(piece.data()), piece.size());
            DWORD wrote = 0;
            if (!WriteFile(out.get(), piece.data(), DWORD(piece.size()), &wrote, nullptr) || wrote != piece.size())
                return fail(lastError(dest));
            return {};
        },
        buffers);
    if (written && !made) written = create();
    if (written && !CloseHandle(out.release())) written = fail(lastError(dest));
    if (!written) {
        out.reset();
        if (made) DeleteFileW(wide(dest).c_str());
        return written;
    }
    adler = uint32_t(sum);
    return {};
}

// The file's access rules made what its folder passes on, as a file created there gets them
// (a moved file keeps those of the folder it came from). Best effort, as for a copy.
void inheritFolderRights(const std::string& path) {
    ACL empty;
    if (!InitializeAcl(&empty, sizeof empty, ACL_REVISION)) return;
    std::wstring w = wide(path);
    SetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                          nullptr, nullptr, &empty, nullptr);
}

// Whether files made in folder `a` get the same access rules as files made in folder `b`: the two
// folders carry the same rules (what a folder passes on is part of its own list).
bool sameFolderRights(const std::string& a, const std::string& b) {
    struct Rules {
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        bool ok = false;
        explicit Rules(const std::string& path) {
            std::wstring w = wide(path);
            ok = GetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                       nullptr, &sd) == ERROR_SUCCESS;
        }
        ~Rules() {
            if (sd) LocalFree(sd);
        }
    };
    const Rules x(a), y(b);
    if (!x.ok || !y.ok) return false;
    if (!x.dacl || !y.dacl) return !x.dacl && !y.dacl;
    return x.dacl->AclSize == y.dacl->AclSize && std::memcmp(x.dacl, y.dacl, x.dacl->AclSize) == 0;
}

Status renameOnce(const std::string& from, const std::string& to) {
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    return fail(lastError(from));
}

struct StageItem {
    std::string rel;  // backslash form
    bool isDir = false;
    uint64_t writeTime = 0;
};

uint64_t fileTimeTicks(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// The stage's entries in lexical order, each folder before its contents.
Status walkStage(const std::string& root, const std::string& rel, std::vector<StageItem>& out) {
    const std::string dir = rel.empty() ? root : joinPath(root, rel);
    WIN32_FIND_DATAW fd;
    UniqueFind find(FindFirstFileExW((wide(dir) + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH));
    if (!find) return fail(lastError(dir));
    struct Found {
        std::string name;
        DWORD attrs;
        FILETIME written;
        bool operator<(const Found& o) const { return name < o.name; }
    };
    std::vector<Found> names;
    do {
        std::string name = toUtf8(fd.cFileName);
        if (name == "." || name == "..") continue;
        names.push_back({std::move(name), fd.dwFileAttributes, fd.ftLastWriteTime});
    } while (FindNextFileW(find.get(), &fd));
    const DWORD last = GetLastError();
    find.reset();
    if (last != ERROR_NO_MORE_FILES) return fail(win32Error(dir, last));
    std::sort(names.begin(), names.end());
    for (const auto& [name, attrs, written] : names) {
        const std::string r = rel.empty() ? name : rel + "\\" + name;
        if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return fail("暂存目录里有链接：" + r);
        const bool isDir = attrs & FILE_ATTRIBUTE_DIRECTORY;
        out.push_back({r, isDir, fileTimeTicks(written)});
        if (isDir)
            if (auto s = walkStage(root, r, out); !s) return s;
    }
    return {};
}

}  // namespace

// ---- unpacking ----------------------------------------------------------------------------

bool plainItemName(std::string_view name) {
    if (name.empty() || name.back() == ' ') return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return false;
    return bool(validateName(name));
}

Status unzipPluginPackage(const std::string& zipPath, const std::string& target, PluginStageSums* sums) {
    UniqueFile file(CreateFileW(wide(zipPath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) {
        const Error e = lastError(zipPath);
        return fail(Error::wrap("插件包不是有效的 zip：" + e.message(), e));
    }
    auto zip = ZipReader::open(std::move(file), "读取插件包", kPluginUnpackMaxEntries);
    if (!zip) {
        if (zip.error().is(errZipTooManyTag))
            return fail("插件包条目过多（超过 " + std::to_string(kPluginUnpackMaxEntries) + " 个），已中止");
        return fail(Error::wrap("插件包不是有效的 zip：" + zip.error().message(), zip.error()));
    }
    const std::string root = cleanPath(target);
    const std::string prefix = root + "\\";
    // The entries are checked and their folders made in the archive's order up to the first
    // refusal; the files before it are then written on a few threads (the entries are
    // independent), each handed out in the archive's order, and the refusal answered after them.
    struct Planned {
        const ZipMember* entry;
        std::string name, dest, key;
    };
    std::vector<Planned> files;
    std::set<std::string> keys, madeFolders, plainFolders;
    bool repeatedName = false;
    auto makeFolder = [&](const std::string& dir) -> Status {
        if (madeFolders.contains(dir)) return {};
        if (auto s = createDirs(dir); !s) return s;
        for (std::string p = dir; p.size() > root.size() && madeFolders.insert(p).second; p = parentDir(p)) {
        }
        return {};
    };
    uint64_t total = 0;
    auto plan = [&](const ZipMember& e) -> Status {
        std::string slashed = e.name;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        size_t start = 0;
        for (;;) {
            const size_t slash = slashed.find('/', start);
            if (slashed.substr(start, slash == std::string::npos ? std::string::npos : slash - start) == "..")
                return fail("插件包含越界路径：" + e.name);
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        const std::string name = cleanSlashName(slashed);
        if (name.empty()) return {};
        if (name.find(':') != std::string::npos) return fail("插件包含非法路径：" + e.name);
        {
            size_t s = 0;
            for (;;) {
                const size_t slash = name.find('/', s);
                if (!plainItemName(std::string_view(name).substr(s, slash == std::string::npos ? std::string::npos : slash - s)))
                    return fail("插件包含非法路径：" + e.name);
                if (slash == std::string::npos) break;
                s = slash + 1;
            }
        }
        if (e.isLink()) return fail("插件包含链接：" + e.name);
        std::string backslashed = name;
        std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
        const std::string dest = cleanPath(root + "\\" + backslashed);
        if (!dest.starts_with(prefix) || passesLink(root, dest, plainFolders)) return fail("插件包含越界路径：" + e.name);
        if (slashed.ends_with("/")) return makeFolder(dest);
        if (e.size > kPluginUnpackMaxBytes - total) return fail("插件包解压后体积过大，已中止");
        total += e.size;
        if (auto s = makeFolder(parentDir(dest)); !s)
            return fail(Error::wrap("解出 " + name + " 失败：" + s.error().message(), s.error()));
        std::string key = lowerName(backslashed);
        if (!keys.insert(key).second) repeatedName = true;
        files.push_back({&e, name, dest, std::move(key)});
        return {};
    };
    Status refusal;
    for (const auto& e : zip->members())
        if (refusal = plan(e); !refusal) break;

    // A name given twice is written twice, in order, as the archive says: then one thread.
    std::vector<Status> results(files.size());
    std::vector<uint32_t> adlers(files.size());
    std::vector<char> written(files.size(), 0);
    std::mutex buffersLock;
    std::vector<std::unique_ptr<ZipBuffers>> spare;  // workers' buffers, kept for the next entry
    forEachIndexOnThreads(files.size(), repeatedName ? 1 : kUnpackThreads, [&](size_t i) {
        std::unique_ptr<ZipBuffers> buffers;
        {
            std::lock_guard lock(buffersLock);
            if (!spare.empty()) {
                buffers = std::move(spare.back());
                spare.pop_back();
            }
        }
        if (!buffers) buffers = std::make_unique<ZipBuffers>();
        results[i] = extractEntry(*zip, *files[i].entry, files[i].dest, *buffers, adlers[i]);
        written[i] = bool(results[i]);
        std::lock_guard lock(buffersLock);
        spare.push_back(std::move(buffers));
        return bool(results[i]);
    });
    // The first entry that failed, in the archive's order, is the one reported, and what later
    // entries wrote meanwhile is taken away again: the target holds what came before it.
    for (size_t i = 0; i < files.size(); ++i) {
        if (results[i]) continue;
        for (size_t later = i + 1; later < files.size(); ++later)
            if (written[later]) DeleteFileW(wide(files[later].dest).c_str());
        return fail(Error::wrap("解出 " + files[i].name + " 失败：" + results[i].error().message(), results[i].error()));
    }
    if (!refusal) return refusal;
    if (sums) {
        sums->clear();
        for (size_t i = 0; i < files.size(); ++i) {
            auto [it, first] = sums->files.insert_or_assign(files[i].key, PluginFileSum{files[i].entry->size, files[i].entry->crc, adlers[i]});
            if (first) sums->entries.push_back({files[i].dest.substr(prefix.size()), false});
        }
        for (const auto& dir : madeFolders)
            if (dir.size() > prefix.size()) sums->entries.push_back({dir.substr(prefix.size()), true});
        // Each folder sorts before its contents, as a walk gives them.
        std::sort(sums->entries.begin(), sums->entries.end(), [](const auto& a, const auto& b) { return a.rel < b.rel; });
        sums->listed = true;
    }
    return {};
}

Result<PluginPkgManifest> readPluginPkgManifest(const std::string& path) {
    auto bytes = readFile(path);
    if (!bytes) return fail(bytes.error());
    std::string_view text = *bytes;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        const Error e(doc.is_discarded() ? "JSON 无法解析" : "应为 JSON 对象");
        return fail(Error::wrap("plugin.json 解析失败：" + e.message(), e));
    }
    PluginPkgManifest m;
    for (auto [key, field] : std::initializer_list<std::pair<const char*, std::string*>>{{"id", &m.id}, {"name", &m.name}, {"version", &m.version}, {"type", &m.type}}) {
        auto it = doc.find(key);
        if (it == doc.end() || it->is_null()) continue;
        if (!it->is_string()) {
            const Error e(std::string("字段 ") + key + " 应为文本");
            return fail(Error::wrap("plugin.json 解析失败：" + e.message(), e));
        }
        *field = it->get<std::string>();
    }
    if (trim(m.id).empty()) return fail("plugin.json 缺少 id");
    return m;
}

// ---- merging ------------------------------------------------------------------------------

Result<bool> placePluginFile(const std::string& from, const std::string& to, bool takeFolderRights, bool overOld) {
    // A move keeps the stage's rights on the file; like a copy it should get the folder's.
    const bool moved = sameVolume(from, to) &&
                       MoveFileExW(wide(from).c_str(), wide(to).c_str(), overOld ? MOVEFILE_REPLACE_EXISTING : 0);
    if (moved) {
        if (takeFolderRights) inheritFolderRights(to);
        return true;
    }
    // The file standing at `to` is also its backup: a copy would write into both.
    if (overOld) return fail(lastError(to));
    if (auto s = copyPluginFile(from, to); !s) return fail(s.error());
    return false;
}

namespace {

Status linkPluginFile(const std::string& existing, const std::string& link) {
    if (CreateHardLinkW(wide(link).c_str(), wide(existing).c_str(), nullptr)) return {};
    return fail(lastError(existing));
}

}  // namespace

PluginMergeOps defaultPluginMergeOps() {
    PluginMergeOps ops;
    ops.copy = copyPluginFile;
    ops.rename = renameOnce;
    ops.place = placePluginFile;
    ops.link = linkPluginFile;
    ops.retryPause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
    ops.workDir = pluginWorkDir();
    return ops;
}

bool sameVolume(const std::string& a, const std::string& b) {
    auto volume = [](std::string p) {
        std::replace(p.begin(), p.end(), '/', '\\');
        if (p.starts_with("\\\\?\\UNC\\")) p = "\\\\" + p.substr(8);
        else if (p.starts_with("\\\\?\\")) p = p.substr(4);
        if (p.size() >= 2 && p[1] == ':') return p.substr(0, 2);
        if (p.starts_with("\\\\")) {
            const size_t server = p.find('\\', 2);
            if (server == std::string::npos) return p;
            const size_t share = p.find('\\', server + 1);
            return p.substr(0, share);
        }
        return std::string();
    };
    return iequalsAscii(volume(a), volume(b));
}

bool sameFileContent(const std::string& a, const std::string& b) {
    WIN32_FILE_ATTRIBUTE_DATA x{}, y{};
    if (!GetFileAttributesExW(wide(a).c_str(), GetFileExInfoStandard, &x) || (x.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    const uint64_t sx = (uint64_t(x.nFileSizeHigh) << 32) | x.nFileSizeLow;
    if (sx > kCompareMax) return false;
    if (!GetFileAttributesExW(wide(b).c_str(), GetFileExInfoStandard, &y) || (y.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    const uint64_t sy = (uint64_t(y.nFileSizeHigh) << 32) | y.nFileSizeLow;
    if (sx != sy) return false;
    auto ra = readFile(a), rb = readFile(b);
    return ra && rb && *ra == *rb;
}

Status renamePluginFileWithRetry(const std::string& from, const std::string& to, const PluginMergeOps& ops) {
    Error last;
    for (int attempt = 0; attempt < 15; ++attempt) {
        auto s = ops.rename(from, to);
        if (s) return {};
        last = s.error();
        if (ops.retryPause) ops.retryPause();
    }
    return fail(Error::wrap("替换文件失败（该文件可能正被其它程序占用）：" + last.message(), last));
}

bool rollbackPluginFiles(const std::vector<PluginAppliedFile>& applied, const PluginMergeOps& ops) {
    bool allBack = true;
    for (auto it = applied.rbegin(); it != applied.rend(); ++it) {
        // A file moved out of the stage goes back there, so the stage stays whole.
        if (it->staged.empty() || !ops.rename(it->dst, it->staged)) DeleteFileW(wide(it->dst).c_str());
        if (!it->hadOld) continue;
        if (ops.rename(it->backup, it->dst)) continue;
        auto s = ops.copy(it->backup, it->dst);
        if (s) continue;
        pluginLog("\xE2\x9A\xA0\xEF\xB8\x8F [pluginupdate] 回滚失败（备份仍在）：" + it->backup + " → " + s.error().message());
        allBack = false;
    }
    return allBack;
}

Status mergePluginTree(const std::string& stage, const std::string& pluginDir) {
    return mergePluginTree(stage, pluginDir, defaultPluginMergeOps());
}

namespace {

struct DiskItem {
    uint64_t size = 0, writeTime = 0;
    bool isDir = false;
};
using FolderItems = std::map<std::string, DiskItem, std::less<>>;  // by lower-cased name

// The destination folders' listings, each read once with one enumeration (a merge asks about
// every file of a package, and a call per file is what makes a merge of many files slow).
class FolderListings {
public:
    // The listing of `folder` (clean), read the first time it is asked for.
    FolderItems& listing(const std::string& folder) {
        auto [it, fresh] = folders_.try_emplace(lowerName(folder));
        if (fresh) read(folder, it->second);
        return it->second;
    }

private:
    static void read(const std::string& folder, FolderItems& out) {
        WIN32_FIND_DATAW fd;
        UniqueFind find(FindFirstFileExW((wide(folder) + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                         nullptr, FIND_FIRST_EX_LARGE_FETCH));
        if (!find) return;
        do {
            DiskItem d;
            d.size = (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
            d.writeTime = fileTimeTicks(fd.ftLastWriteTime);
            d.isDir = fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
            out[lowerName(toUtf8(fd.cFileName))] = d;
        } while (FindNextFileW(find.get(), &fd));
    }
    std::map<std::string, FolderItems> folders_;
};

// Left-overs of earlier merges in the plug-in folder's listing: removed, and out of the listing.
void removeBackupLeftovers(const std::string& pluginDir, FolderItems& items) {
    for (auto it = items.begin(); it != items.end();) {
        if (it->second.isDir && it->first.starts_with(kPluginBackupPrefix)) {
            (void)removeTree(joinPath(pluginDir, it->first));
            it = items.erase(it);
        } else {
            ++it;
        }
    }
}

// A succeeded merge's backup folder: moved into the plug-in root under a clean-up name and handed
// to `ops.discard` with the clean-up folders earlier runs left there; without `discard`, removed.
void discardBackups(const std::string& backupDir, const std::string& pluginDir, const std::string& pluginRoot,
                    const std::vector<const std::string*>& backups, const PluginMergeOps& ops) {
    if (!ops.discard) {
        // The backups deleted on a few threads, then what is left of their folder.
        forEachIndexOnThreads(backups.size(), kMergeThreads, [&](size_t i) {
            DeleteFileW(wide(*backups[i]).c_str());
            return true;
        });
        if (auto s = removeTree(backupDir); !s)
            pluginLog("[pluginupdate] 备份目录清理失败（无害，%TEMP% 会自行回收）：" + s.error().message());
        for (const auto& left : pluginCleanupFolders(pluginRoot)) (void)removeTree(left);
        return;
    }
    std::string folder = backupDir;
    // One rename on the plug-in folder's volume; the root holds few entries, so the new name is
    // quickly known to be free. Where it can't be moved, it is handed over where it is (a merge
    // into the folder removes it as a left-over).
    if (parentDir(backupDir) == pluginDir) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            const std::string to = pluginWorkName(pluginRoot, kPluginCleanupPrefix, "");
            if (MoveFileExW(wide(backupDir).c_str(), wide(to).c_str(), 0)) {
                folder = to;
                break;
            }
            if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) break;
        }
    }
    ops.discard(folder);
    for (const auto& left : pluginCleanupFolders(pluginRoot))
        if (!iequalsAscii(left, folder)) ops.discard(left);
}

}  // namespace

Status mergePluginTree(const std::string& stageIn, const std::string& pluginDirIn, const PluginMergeOps& ops,
                       const PluginStageSums* sums) {
    const std::string stage = cleanPath(stageIn), pluginDir = cleanPath(pluginDirIn);
    const std::string pluginRoot = parentDir(pluginDir);
    FolderListings listings;
    PluginMergeRecord record;
    std::vector<StageItem> items;
    Status walked;
    const bool stageListed = sums && sums->listed;
    if (stageListed)
        for (const auto& e : sums->entries) items.push_back({e.rel, e.isDir, 0});
    // A stage the unpacker says all of is merged with the record read first: the files it knows
    // to differ from the stage's are put in place while the plug-in folder is listed (below).
    if (stageListed) record = PluginMergeRecord::load(pluginDir);
    auto backupDir = makePluginWorkFolder(pluginDir, kPluginBackupPrefix);
    if (!backupDir) backupDir = makePluginWorkFolder(ops.workDir, "bak-");
    if (!backupDir) return fail(Error::wrap("创建备份目录失败：" + backupDir.error().message(), backupDir.error()));

    std::set<std::string> backupFolders;  // made already
    std::set<std::string> early;          // keys of the files put in place while the folder is listed
    // The files to write, found and their folders (and backup folders) made in one pass; then
    // written on a few threads, as each file is replaced independently of the others.
    struct Job {
        std::string rel, src, dst, key;
        const PluginFileSum* sum = nullptr;
        bool hadOld = false, oldIsFile = false, takeFolderRights = true;
        bool knownDifferent = false;  // the record knows the old file, and its content is not the stage's
        uint64_t oldWriteTime = 0, stageWriteTime = 0;
        // What the job did: left the file alone as identical, or wrote it (recorded in `applied`).
        bool same = false, wrote = false;
        PluginAppliedFile applied;
        uint64_t writtenTime = 0;  // of the written file, for the record; 0 when unknown
        Status error;
    };
    std::vector<Job> jobs;
    std::map<std::pair<std::string, std::string>, bool> sameRights;  // (stage folder, destination folder)
    std::vector<PluginAppliedFile> applied;
    // The folder in the backup that a replaced file goes to, made once.
    auto makeBackupFolderOf = [&](const std::string& rel) -> Status {
        const std::string folder = parentDir(joinPath(*backupDir, rel));
        if (backupFolders.contains(folder)) return {};
        if (auto s = createDirs(folder); !s) return s;
        backupFolders.insert(folder);
        return {};
    };
    // Asked once per pair of folders: where both pass on the same rules, a moved file already has
    // what one made in its new folder would get.
    auto takesFolderRights = [&](const std::string& src, const std::string& dst) {
        auto key = std::pair{parentDir(src), parentDir(dst)};
        auto it = sameRights.find(key);
        if (it == sameRights.end()) it = sameRights.emplace(key, sameFolderRights(key.first, key.second)).first;
        return !it->second;
    };
    auto plan = [&]() -> Status {
        if (auto s = createDirs(pluginDir); !s) return s;
        if (!walked) return walked;
        // The destination folder's listing, kept while the walk stays in one folder.
        std::string lastFolder = "\n";
        bool lastShared = false;
        FolderItems* folderItems = nullptr;
        for (const auto& item : items) {
            const bool shared = item.rel == "public" || item.rel.starts_with("public\\");
            if (item.isDir) {
                if (auto s = createDirs(joinPath(shared ? pluginRoot : pluginDir, item.rel)); !s) return s;
                continue;
            }
            // Folders come before their contents in the walk, so the destination's folder exists.
            const size_t slash = item.rel.rfind('\\');
            const std::string_view folderRel =
                slash == std::string::npos ? std::string_view() : std::string_view(item.rel).substr(0, slash);
            if (!folderItems || shared != lastShared || folderRel != lastFolder) {
                const std::string& base = shared ? pluginRoot : pluginDir;
                folderItems = &listings.listing(folderRel.empty() ? base : joinPath(base, folderRel));
                lastFolder = folderRel;
                lastShared = shared;
            }
            Job job;
            job.key = lowerName(item.rel);
            if (early.contains(job.key)) continue;
            auto found = folderItems->find(std::string_view(job.key).substr(slash == std::string::npos ? 0 : slash + 1));
            const DiskItem* old = found == folderItems->end() ? nullptr : &found->second;
            if (sums) job.sum = sums->find(job.key);
            if (old && !old->isDir && job.sum) {
                // Content the record knows from its sums, unless the file changed since: the same
                // as the stage's is left alone, a different one is known to differ unread.
                if (const PluginFileSum* known = record.known(job.key, old->size, old->writeTime)) {
                    if (*known == *job.sum) continue;
                    job.knownDifferent = true;
                }
            }
            const std::string dst = joinPath(shared ? pluginRoot : pluginDir, item.rel);
            if (old) {
                if (auto s = makeBackupFolderOf(item.rel); !s) return s;
                job.hadOld = true;
                job.oldIsFile = !old->isDir;
                job.oldWriteTime = old->writeTime;
            }
            job.rel = item.rel;
            job.src = joinPath(stage, item.rel);
            job.dst = dst;
            job.takeFolderRights = takesFolderRights(job.src, dst);
            job.stageWriteTime = item.writeTime;
            jobs.push_back(std::move(job));
        }
        return {};
    };
    // Whether replaced files get their backup as a second name: until a link fails once.
    std::atomic<bool> linksWork = bool(ops.link);
    auto write = [&](Job& job) -> bool {
        if (job.oldIsFile && !job.knownDifferent && sameFileContent(job.src, job.dst)) {
            job.same = true;
            return true;
        }
        PluginAppliedFile rec{job.dst, {}, false};
        Result<bool> placed = fail("");
        bool done = false;
        if (job.hadOld) {
            const std::string backup = joinPath(*backupDir, job.rel);
            const bool rename = sameVolume(job.dst, backup);
            // The old file stays where it is under a second name in the backup folder, and the
            // stage's file replaces it by one rename: two calls, neither of which looks for a
            // free name in the plug-in folder. Any failure on that road takes the other one.
            if (job.oldIsFile && rename && linksWork && sameVolume(job.src, job.dst)) {
                if (!ops.link(job.dst, backup)) {
                    linksWork = false;
                } else if (placed = ops.place(job.src, job.dst, job.takeFolderRights, true); placed) {
                    done = true;
                } else if (!DeleteFileW(wide(backup).c_str())) {
                    job.error = fail(lastError(backup));
                    return false;
                }
            }
            if (!done) {
                Status moved = rename ? renamePluginFileWithRetry(job.dst, backup, ops) : ops.copy(job.dst, backup);
                if (!moved) {
                    job.error = moved;
                    if (!rename)
                        job.error = fail(Error::wrap("备份 " + job.rel + " 失败：" + moved.error().message(), moved.error()));
                    return false;
                }
            }
            rec.backup = backup;
            rec.hadOld = true;
        }
        if (!done) placed = ops.place(job.src, job.dst, job.takeFolderRights, false);
        if (!placed) {
            if (rec.hadOld) (void)ops.rename(rec.backup, job.dst);
            job.error = fail(placed.error());
            return false;
        }
        if (*placed) rec.staged = job.src;
        if (*placed && job.stageWriteTime) {
            job.writtenTime = job.stageWriteTime;  // a move keeps the file's last write time
        } else if (job.sum) {
            WIN32_FILE_ATTRIBUTE_DATA a{};
            if (GetFileAttributesExW(wide(job.dst).c_str(), GetFileExInfoStandard, &a))
                job.writtenTime = fileTimeTicks(a.ftLastWriteTime);
        }
        job.applied = std::move(rec);
        job.wrote = true;
        return true;
    };
    // The files the record has a line for with other sums than the stage's: whatever their state
    // on disk, they are written (unless the bytes turn out the same), so they need not wait for the
    // listing. Each asks for its own file's size and time instead; one that is no longer a file is
    // left to the plan.
    auto earlyJobs = [&]() -> Status {
        if (!stageListed) return {};
        for (const auto& item : items) {
            if (item.isDir || item.rel == "public" || item.rel.starts_with("public\\")) continue;
            Job job;
            job.key = lowerName(item.rel);
            job.sum = sums->find(job.key);
            const PluginMergeRecord::Line* line = job.sum ? record.line(job.key) : nullptr;
            if (!line || line->sum == *job.sum) continue;
            if (auto s = makeBackupFolderOf(item.rel); !s) return s;
            job.rel = item.rel;
            job.src = joinPath(stage, item.rel);
            job.dst = joinPath(pluginDir, item.rel);
            job.takeFolderRights = takesFolderRights(job.src, job.dst);
            jobs.push_back(std::move(job));
        }
        return {};
    };
    std::vector<char> deferred;  // per early job: not a file on disk, left to the plan
    auto writeEarly = [&](size_t i) -> bool {
        Job& job = jobs[i];
        WIN32_FILE_ATTRIBUTE_DATA a{};
        if (!GetFileAttributesExW(wide(job.dst).c_str(), GetFileExInfoStandard, &a) ||
            (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            deferred[i] = 1;
            return true;
        }
        job.hadOld = job.oldIsFile = true;
        job.oldWriteTime = fileTimeTicks(a.ftLastWriteTime);
        job.knownDifferent = record.known(job.key, (uint64_t(a.nFileSizeHigh) << 32) | a.nFileSizeLow, job.oldWriteTime);
        return write(job);
    };
    // The stage's walk, the plug-in folder's listing (a call per entry each), the record's read
    // and the early files, side by side. A stage the unpacker says all of is not walked (the walk
    // and the listing would only take turns: the system serialises listings).
    Status earlyPlanned = earlyJobs();
    const size_t earlyCount = earlyPlanned ? jobs.size() : 0;
    deferred.assign(earlyCount, 0);
    constexpr size_t kSideTasks = 3;
    forEachIndexOnThreads(kSideTasks + earlyCount, earlyCount ? 1 + kMergeThreads : kSideTasks, [&](size_t i) {
        if (i == 0 && !stageListed) walked = walkStage(stage, "", items);
        else if (i == 1) (void)listings.listing(pluginDir);
        else if (i == 2 && sums && !stageListed) record = PluginMergeRecord::load(pluginDir);
        else if (i >= kSideTasks) return writeEarly(i - kSideTasks);
        return true;
    });
    {
        // The backup folder may be in the listing when it was made before it: it is no left-over.
        FolderItems& top = listings.listing(pluginDir);
        if (parentDir(*backupDir) == pluginDir) top.erase(lowerName(baseName(*backupDir)));
        removeBackupLeftovers(pluginDir, top);
    }
    for (size_t i = earlyCount; i-- > 0;) {
        if (deferred[i]) jobs.erase(jobs.begin() + ptrdiff_t(i));
        else early.insert(jobs[i].key);
    }
    const size_t firstPlanned = jobs.size();
    auto walk = [&]() -> Status {
        // After an early file failed nothing more is written; what was written is rolled back
        // with the rest, also when the plan fails.
        const bool earlyFailed = std::any_of(jobs.begin(), jobs.end(), [](const Job& job) { return !job.error; });
        Status first = earlyPlanned;
        if (first && !earlyFailed) first = plan();
        if (first && !earlyFailed)
            forEachIndexOnThreads(jobs.size() - firstPlanned, kMergeThreads,
                                  [&](size_t i) { return write(jobs[firstPlanned + i]); });
        for (auto& job : jobs) {
            if (job.wrote) applied.push_back(job.applied);
            if (!job.error && first) first = job.error;
            if (!job.sum) continue;
            if (job.same) record.set(job.key, {*job.sum, job.oldWriteTime, job.rel});  // known next time
            else if (job.wrote && job.writtenTime) record.set(job.key, {*job.sum, job.writtenTime, job.rel});
        }
        return first;
    };
    Status result = walk();
    if (!result) {
        const bool restored = rollbackPluginFiles(applied, ops);
        Error cause = result.error();
        std::string text = "写入插件文件失败：" + cause.message();
        if (!restored) text += "（有文件未能还原，备份保留在 " + *backupDir + "）";
        else if (auto s = removeTree(*backupDir); !s)  // every backup is back: only its folders are left
            pluginLog("[pluginupdate] 备份目录清理失败（无害，%TEMP% 会自行回收）：" + s.error().message());
        return fail(Error::wrap(text, cause));
    }
    if (record.changed()) {
        // Only a help for the next merge: without it that merge compares the bytes.
        if (auto s = record.save(pluginDir); !s) pluginLog("[pluginupdate] 合并记录写入失败：" + s.error().message());
    }
    std::vector<const std::string*> backups;
    for (const auto& a : applied)
        if (a.hadOld) backups.push_back(&a.backup);
    discardBackups(*backupDir, pluginDir, pluginRoot, backups, ops);
    return result;
}

}  // namespace tarvok
