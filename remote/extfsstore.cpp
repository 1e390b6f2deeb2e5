/*
 * Lets the page treat what providers hold, in an archive or at a location, as ordinary files and
 * folders. Paths are split by parseExtFsPath into dirName, source and rel, and the provider is
 * then asked by stat, by a listing or through a session. Opening a file or showing a picture goes
 * through a disk cache that downloadTo fills; the copies carry the provider's time, so a later
 * look can tell whether they still hold. Copies and deletions run as item jobs sharing
 * cancellation, progress and error counting, with one recursive walk for each copy direction.
 */
#include "remote/extfsstore.h"

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <thread>

#include "base/base64.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/file_identity_windows.h"
#include "fs/free_names.h"
#include "fs/imagefile.h"
#include "fs/item_job.h"
#include "fs/paths.h"
#include "remote/webdav_localfile_windows.h"
#include "remote/webdav_names.h"
#include "shell/shell_windows.h"
#include "webshell/content_types.h"

namespace tarvok {

namespace {

// Relative paths have no leading slash and the root is the empty string, so a child of the root is
// its bare name: "" and "a" give "a", "a" and "b" give "a/b".
std::string childRel(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "/" + name;
}

// The inverse step: "a/b/c" gives "a/b", and a top-level "a" gives the empty root path.
std::string parentRelOf(const std::string& rel) {
    const size_t cut = rel.rfind('/');
    return cut == std::string::npos ? std::string() : rel.substr(0, cut);
}

// Counts in UTF-16 units, not bytes, so the cut never lands inside a UTF-8 sequence. With n = 40 a
// name of 41 units becomes its first 40 and an ellipsis.
std::string cutName(const std::string& s, size_t n) {
    std::wstring w = toWide(s);
    if (w.size() <= n) return s;
    return toUtf8(w.substr(0, n)) + "…";
}

// The archive's file name without its extension, and the extension without its dot.
std::pair<std::string, std::string> stemAndExt(const std::string& path) {
    const std::string name = baseName(path);
    const std::string ext = webdavExtensionOf(name);
    // The extra 1 is the dot: "data.zip" has 8 bytes, less 3 and 1 leaves "data". Without an
    // extension there is no dot to remove, hence the separate case.
    return {ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1), ext};
}

// A local item with its links followed to what they lead to.
struct FollowedItem {
    bool isDir = false;
    int64_t size = 0, mtime = 0;
    std::optional<FileIdentity> id;
};

Result<FollowedItem> examineFollowing(const std::string& path) {
    // Opened without FILE_FLAG_OPEN_REPARSE_POINT, so the handle is that of a link's target.
    // FILE_FLAG_BACKUP_SEMANTICS is needed because CreateFileW opens no folder without it.
    UniqueFile h(CreateFileW(longPathW(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return fail(lastError("无法读取 " + path));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h.get(), &info)) return fail(lastError("无法读取 " + path));
    FollowedItem it;
    it.isDir = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    // Both halves are joined as unsigned 64-bit values before the cast; shifting the 32-bit high
    // part directly would lose it. High 1 and low 5 give 4294967301.
    it.size = it.isDir ? 0 : int64_t((uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    it.mtime = unixSecondsFromFileTime((uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                       info.ftLastWriteTime.dwLowDateTime);
    // May stay empty when the volume gives no identity; putTree compares it to notice links that
    // lead back up.
    it.id = identityOf(h.get());
    return it;
}

// Whether `path` lies inside `dir` (both normalised, lexically).
bool insideDir(const std::string& path, const std::string& dir) {
    std::string d = cleanPath(dir), p = cleanPath(path);
    // The closing backslash makes the prefix end at a whole folder name: "C:\cache\ab" is not
    // inside "C:\cache\a", as it does not start with "C:\cache\a\".
    if (!d.empty() && d.back() != '\\') d += '\\';
    // The size test is strict, so a folder does not lie inside itself; callers that accept the
    // folder itself test for that separately. Case is ignored, as in Windows file names.
    return p.size() > d.size() && CompareStringOrdinal(toWide(p.substr(0, d.size())).c_str(), -1,
                                                       toWide(d).c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

// Returns the trimmed name, and callers must go on with that result instead of their input.
// Separators are refused because childRel joins with "/", so a name such as "a/b" would silently
// address a deeper level.
Result<std::string> fsValidateName(const std::string& name) {
    const std::string n = trim(name);
    if (n.empty() || n == "." || n == ".." || n.find_first_of("/\\") != std::string::npos)
        return fail("非法名称：" + cutName(n, 40));
    return n;
}

bool fsEntryNameUsable(const std::string& name) { return fsValidateName(name).has_value(); }

ExtFsStore::ExtFsStore(ExtFsDeps deps) : deps_(std::move(deps)) {}

// ---- reading --------------------------------------------------------------------------------

Result<std::vector<Entry>> ExtFsStore::listDir(const std::string& path) {
    auto p = parseExtFsPath(path);
    if (!p) return fail(std::move(p.error()));
    auto list = providers().listEntries(p->dirName, p->source, p->rel);
    if (!list) return fail(std::move(list.error()));
    std::vector<Entry> out;
    out.reserve(list->size());
    for (const auto& e : *list) {
        // An entry whose name could not be used as one path step is left out, so the page gets no
        // item that the other methods could not address.
        if (!fsEntryNameUsable(e.name)) continue;
        Entry x;
        x.name = e.name;
        x.path = extfsJoin(p->dirName, p->source, e.rel);
        x.isDir = e.isDir;
        x.size = e.size;
        x.modified = e.mtime;
        x.extension = webdavExtensionOf(e.name);
        out.push_back(std::move(x));
    }
    sortWebDavEntries(out);
    return out;
}

Result<FileProps> ExtFsStore::props(const std::string& path) {
    auto p = parseExtFsPath(path);
    if (!p) return fail(std::move(p.error()));
    FileProps f;
    f.path = path;
    // Below the root the provider answers; the root itself has no entry of its own and is
    // described from its source further down.
    if (!p->isRoot()) {
        auto st = providers().stat(p->dirName, p->source, p->rel);
        if (!st) return fail(std::move(st.error()));
        f.name = fsBaseName(p->rel);
        f.isDir = st->isDir;
        f.size = st->size;
        // The provider's entry carries a single time, so it serves as both modification and
        // creation time.
        f.modified = f.created = st->mtime;
        f.extension = webdavExtensionOf(f.name);
        return f;
    }
    f.isDir = true;
    if (p->isLocation()) {
        f.name = deps_.locationName ? deps_.locationName(p->source) : p->source;
        return f;
    }
    // What remains is an archive root, whose source is the path of a local file; the facts
    // therefore come from the disk and not from the provider.
    auto facts = localFileFacts(p->source);
    if (!facts) return fail("无法读取压缩包属性：" + p->source);
    auto [stem, ext] = stemAndExt(p->source);
    f.name = stem;
    f.extension = ext;
    f.modified = f.created = facts->mtime;
    return f;
}

Result<std::string> ExtFsStore::readBytes(const std::string& path, int64_t limit) {
    auto p = parseExtFsPath(path);
    if (!p) return fail(std::move(p.error()));
    // A root is a folder as far as paths go and has no content to read.
    if (p->isRoot()) return fail("目标是压缩包根");
    return providers().readBytes(p->dirName, p->source, p->rel, limit);
}

// Maps a provider item to cacheRoot\dirName\token\rel. The result is only a path: nothing is
// created here. An empty rel yields the source's folder itself.
Result<std::string> ExtFsStore::cachePath(const std::string& dirName, const std::string& token, const std::string& rel) const {
    if (deps_.cacheRoot.empty()) return fail("非法的缓存路径");
    const std::string folder = cleanPath(joinPath(joinPath(deps_.cacheRoot, dirName), token));
    std::string r(webdavTrimSlashes(rel));
    std::replace(r.begin(), r.end(), '/', '\\');
    const std::string out = cleanPath(r.empty() ? folder : joinPath(folder, r));
    // Compared after cleaning, so a rel whose ".." steps lead out of the source's folder is
    // refused. Equality is tested apart because insideDir is false for the folder itself.
    if (!iequalsAscii(out, folder) && !insideDir(out, folder)) return fail("非法的缓存路径");
    // The same guard for dirName and token: the test above only ties the file to its folder, not
    // the folder to the cache root.
    if (!insideDir(folder, deps_.cacheRoot)) return fail("非法的缓存路径");
    return out;
}

// Returns a local file with the item's current content, downloading only when the cached one does
// not match. It asks the provider on each call, so even a cache hit needs a working stat.
Result<std::string> ExtFsStore::extractToCache(const std::string& dirName, const std::string& source,
                                               const std::string& rel) {
    auto st = providers().stat(dirName, source, rel);
    if (!st) return fail(std::move(st.error()));
    if (st->isDir) return fail("目标是文件夹");
    auto cache = cachePath(dirName, extfsSourceToken(source), rel);
    if (!cache) return cache;
    // Size and time must both match, but a provider time of 0 means there is none to compare. With
    // size 500 and time 0, a cached file of 500 bytes is used whatever its own time; with time
    // 1000 it must also carry 1000, which downloadTo has set.
    if (auto f = localFileFacts(*cache); f && f->size == st->size && (st->mtime == 0 || f->mtime == st->mtime))
        return *cache;
    if (auto s = createDirs(parentDir(*cache)); !s) return fail(std::move(s.error()));
    // No job is passed, so this download shows no progress and cannot be canceled. Replacing is
    // allowed because an outdated copy may be in the way.
    if (auto s = downloadTo(nullptr, dirName, source, *st, *cache, true); !s) return fail(std::move(s.error()));
    return *cache;
}

// Answers an empty string for each failure, so the caller gets either a complete data URL or
// nothing. The type is judged from the path first, which spares other files a provider call.
std::string ExtFsStore::imageDataURL(const std::string& path) {
    const std::string_view mime = webshell::tableContentType(trimView(path), webshell::kPictureTypes);
    if (mime.empty()) return {};
    auto p = parseExtFsPath(path);
    if (!p || p->isRoot()) return {};
    // A cached copy stands only while the provider reports the same size and time.
    auto st = providers().stat(p->dirName, p->source, p->rel);
    // The limit of 30 << 20, or 31457280 bytes, is checked on the reported size before
    // downloading, and the read below applies it again to the file on disk.
    if (!st || st->isDir || st->size > (30 << 20)) return {};
    auto local = extractToCache(p->dirName, p->source, p->rel);
    if (!local) return {};
    auto bytes = readFileLimited(*local, 30u << 20);
    if (!bytes) return {};
    return "data:" + std::string(mime) + ";base64," + encodeBase64(*bytes);
}

Status ExtFsStore::openFile(const std::string& path) {
    auto p = parseExtFsPath(path);
    if (!p) return fail(std::move(p.error()));
    if (p->isRoot()) {
        // A location is no single file that could be handed on, while an archive root is one and
        // is opened from its own path.
        if (p->isLocation()) return fail("位置根目录请在列表中浏览");
        return deps_.opener(p->source);
    }
    // The opener needs a file on disk, so it is given the cached copy and not the provider's path.
    auto local = extractToCache(p->dirName, p->source, p->rel);
    if (!local) return fail(std::move(local.error()));
    return deps_.opener(*local);
}

std::string ExtFsStore::icon(const std::string& path, int size, bool isDir) {
    if (isDir) {
        // Only the root of a location can have the provider's own icon; an archive root and other
        // folders get the stock folder. Both hooks used here are optional, and an empty answer
        // falls back to the stock icon too.
        if (auto p = parseExtFsPath(path); p && p->isRoot() && p->isLocation() && deps_.providerIcon)
            if (auto icon = deps_.providerIcon(p->dirName); !icon.empty()) return icon;
        return stockIconLarge(SIID_FOLDER, size);
    }
    // Judged from the path's text alone, without asking the provider, so an item that no longer
    // exists still gets an icon.
    const std::string ext = webdavExtensionOf(trimView(path));
    std::string icon = ext.empty() || !deps_.typeIcon ? std::string() : deps_.typeIcon("." + ext);
    return icon.empty() ? stockIconLarge(SIID_DOCNOASSOC, size) : icon;
}

// ---- changes ----------------------------------------------------------------------------------

bool ExtFsStore::pathsWritable(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        auto p = parseExtFsPath(path);
        if (!p || !providers().writable(p->dirName)) return false;
    }
    return true;
}

Result<ExtFsPath> ExtFsStore::writableTarget(const std::string& path) {
    auto p = parseExtFsPath(path);
    if (!p) return p;
    if (!providers().writable(p->dirName)) return fail(errReadOnlyLocation);
    return p;
}

Result<std::string> ExtFsStore::createFolder(const std::string& parent, const std::string& name) {
    auto p = parseExtFsPath(parent);
    if (!p) return fail(std::move(p.error()));
    // The checks that need no session come first, so a bad name or a read-only provider ends the
    // call before the provider is asked about the item.
    auto n = fsValidateName(name);
    if (!n) return fail(std::move(n.error()));
    if (!providers().writable(p->dirName)) return fail(errReadOnlyLocation);
    const std::string rel = childRel(p->rel, *n);
    // Here a successful stat is the bad case: something already has the name. A failed one lets
    // the creation go on, and the result of the mkdir call then decides.
    if (providers().stat(p->dirName, p->source, rel)) return fail("已存在同名项目");
    auto s = providers().session(p->dirName, p->source, FsTable::Control);
    if (!s) return fail(std::move(s.error()));
    if (auto r = (*s)->call("mkdir", rel); !r) return fail(std::move(r.error()));
    return extfsJoin(p->dirName, p->source, rel);
}

Result<std::string> ExtFsStore::createFile(const std::string& parent, const std::string& name) {
    auto p = parseExtFsPath(parent);
    if (!p) return fail(std::move(p.error()));
    auto n = fsValidateName(name);
    if (!n) return fail(std::move(n.error()));
    if (!providers().writable(p->dirName)) return fail(errReadOnlyLocation);
    const std::string rel = childRel(p->rel, *n);
    if (providers().stat(p->dirName, p->source, rel)) return fail("已存在同名项目");
    auto s = providers().session(p->dirName, p->source, FsTable::Control);
    if (!s) return fail(std::move(s.error()));
    // An empty file is an upload of declared size 0 whose source gives an empty chunk at once, the
    // same end mark that putFile gives at the end of its file.
    if (auto r = (*s)->put(rel, 0, [] { return Result<std::string_view>(std::string_view()); }); !r)
        return fail(std::move(r.error()));
    return extfsJoin(p->dirName, p->source, rel);
}

Result<std::string> ExtFsStore::renameItem(const std::string& path, const std::string& newName) {
    auto p = parseExtFsPath(path);
    if (!p) return fail(std::move(p.error()));
    auto n = fsValidateName(newName);
    if (!n) return fail(std::move(n.error()));
    if (p->isRoot()) return fail("位置根目录不可重命名");
    if (!providers().writable(p->dirName)) return fail(errReadOnlyLocation);
    // Only the last step changes, so an item stays in its folder: "a/b.txt" renamed to "c.txt"
    // becomes "a/c.txt".
    const std::string rel = childRel(parentRelOf(p->rel), *n);
    // Must come before the stat below, which would otherwise find the item itself and report a
    // name clash. The comparison uses the trimmed name, so added outer spaces change nothing.
    if (rel == p->rel) return path;
    if (providers().stat(p->dirName, p->source, rel)) return fail("已存在同名项目");
    if (auto r = providers().rename(p->dirName, p->source, p->rel, rel); !r) return fail(std::move(r.error()));
    return extfsJoin(p->dirName, p->source, rel);
}

// ---- jobs ---------------------------------------------------------------------------------------

struct ExtFsStore::Job : ItemJob {
    using ItemJob::ItemJob;
};

// Streams one provider file to `target` through a temporary file; the copy gets the provider's
// modification time, which later tells whether it is still current.
Status ExtFsStore::downloadTo(Job* job, const std::string& dirName, const std::string& source, const FsEntry& item,
                              const std::string& target, bool replace) {
    auto s = providers().session(dirName, source, FsTable::Stream);
    if (!s) return fail(std::move(s.error()));
    // The path opened is the one in item, so callers must fill item.rel and not just size and
    // time. Without a job a fresh token stands in that nobody cancels.
    auto stream = (*s)->open(item.rel, job ? job->h.token : CancelToken());
    if (!stream) return fail(std::move(stream.error()));
    FsReadStream& in = **stream;
    if (job) job->rep.beginCur(baseName(target), in.size());
    DownloadSink sink{job ? &job->rep : nullptr, job ? job->h.token : CancelToken()};
    auto done = streamToLocalFile([&in](char* buf, size_t n) { return in.read(buf, n); }, target, replace, item.mtime,
                                  sink);
    // A stream that was not read to a good end is abandoned and not closed, and the error of the
    // copy is what the caller gets.
    if (!done) {
        in.abandon();
        return done;
    }
    in.close();
    if (job) job->rep.finishCur(in.size());
    return {};
}

// Copies one item and, for a folder, everything below it. An error in one child does not stop its
// siblings: the first is kept and returned at the end, so a folder may be mostly copied and still
// count as failed. Cancellation alone ends the walk at once.
Status ExtFsStore::copyTree(Job& job, const ExtFsPath& src, const FsEntry& item, const std::string& target, int depth) {
    if (job.canceled()) return fail(errOpCanceled);
    // An existing file is replaced without a question. runCopyOut has asked about the top item,
    // and agreeing to merge a folder covers the files in it.
    if (!item.isDir) return downloadTo(&job, src.dirName, src.source, item, target, pathExists(target));
    // The top item has depth 0. The test comes after the file case, so files directly in the
    // deepest allowed folder are still copied.
    if (depth >= kExtFsMaxTreeDepth) return fail("文件夹层级过深，已停止：" + item.rel);
    if (auto s = createDirs(target); !s) return s;
    auto list = providers().listEntries(src.dirName, src.source, item.rel, job.h.token);
    if (!list) return fail(std::move(list.error()));
    Status first;
    for (const auto& e : *list) {
        if (job.canceled()) return fail(errOpCanceled);
        // The folder itself and its parent, as some providers list them, are no members.
        if (const std::string n = trim(e.name); n.empty() || n == "." || n == "..") continue;
        // The provider's names are cleaned for a local folder, and must stay in it.
        auto local = localNameForRemote(e.name);
        const std::string to = local ? joinPath(target, *local) : std::string();
        // The raw name is tested for separators as well, because childRel below uses it and not
        // the cleaned local one.
        if (!local || !insideDir(to, target) || e.name.find_first_of("/\\") != std::string::npos) {
            // A default Status means success, so `first` tests true until an error has been
            // stored; later errors do not overwrite it.
            if (first) first = fail(local ? Error("插件返回了无法在本地使用的名称「" + e.name + "」") : local.error());
            continue;
        }
        FsEntry child = e;
        child.rel = childRel(item.rel, e.name);  // never a path the listing made up
        auto s = copyTree(job, src, child, to, depth + 1);
        // Cancellation goes straight up and is not stored as a child's error, so that the job ends
        // as canceled and not as failed.
        if (!s && s.error().is(errOpCanceled)) return s;
        if (!s && first) first = s;
    }
    return first;
}

// The lists are captured by value, as the caller's may be gone when the job runs. The store is
// captured by its plain pointer and must outlive the job.
int64_t ExtFsStore::copyOutAsync(const std::vector<Location>& sources, const Location& dstDir) {
    return startItemJob(*deps_.fileOps, "copy", int64_t(sources.size()),
                        [this, sources, dstDir](const FileOpHandle& h) { runCopyOut(h, sources, dstDir); });
}

// Runs the whole copy to a local folder. In the callback true means go on with the next source and
// false ends the job; a failed item is recorded and answers true, so one bad source does not stop
// the rest.
FileOpOutcome ExtFsStore::runCopyOut(const FileOpHandle& h, const std::vector<Location>& sources,
                                     const Location& dstDir) {
    Job job(*deps_.fileOps, h, "copy", int64_t(sources.size()));
    const auto& dst = dstDir.path;
    // Without a usable target no item can succeed, so the job ends here with that one error.
    if (!dst) return job.end(&dst.error());
    job.eachItem(sources, [&](const Location& raw, int64_t index) {
        if (dstDir.kind == LocationKind::ExtFs || dstDir.kind == LocationKind::WebDav) {
            job.failed(Error("不支持在插件位置之间直接复制，请先复制到本地文件夹"));
            return true;
        }
        auto p = parseExtFsPath(raw.sent);
        if (!p) {
            job.failed(p.error());
            return true;
        }
        // Copying an archive's root unpacks it into a folder named after the archive without its
        // extension: "data.zip" becomes "data".
        std::string name = p->isRoot() ? stemAndExt(p->source).first : fsBaseName(p->rel);
        auto localName = localNameForRemote(name);
        if (!localName) {
            job.failed(localName.error());
            return true;
        }
        name = *localName;
        job.rep.setContext(index, name);
        // The relative path comes from the parsed source and stays as it is; the type, size and
        // time are placeholders until stat has answered.
        FsEntry item{name, p->rel, true, 0, 0};
        auto st = providers().stat(p->dirName, p->source, p->rel, h.token);
        if (!st && st.error().is(errOpCanceled)) {
            // A canceled stat is marked as cancellation and not counted as a failed item; the same
            // split is made in the other jobs.
            job.out.canceled = true;
            return false;
        }
        if (!st) {
            job.failed(st.error());
            return true;
        }
        item.isDir = st->isDir;
        item.size = st->size;
        item.mtime = st->mtime;
        std::string target = joinPath(*dst, name);
        if (pathExists(target)) {
            ConflictQuestion q;
            q.name = name;
            q.isDir = item.isDir;
            q.srcPath = raw.sent;
            q.dstDir = *dst;
            q.srcSize = item.size;
            q.srcMtime = item.mtime;
            if (auto f = localFileFacts(target)) {
                q.dstSize = f->size;
                q.dstMtime = f->mtime;
            }
            // Only files get a suggested new name in the question. A folder can still be renamed,
            // as the reply is handled below for both.
            if (!item.isDir)
                if (auto u = uniqueTargetName(*dst, name)) q.suggestedName = *u;
            const Job::Reply reply = job.ask(q, index);
            if (reply == Job::Reply::Cancel) return false;
            if (reply == Job::Reply::Skip) return true;
            if (reply == Job::Reply::Rename) {
                // The free name is looked up again and not taken from the question, since the
                // folder may have changed while the answer was awaited. Any other reply leaves
                // target as it is, so files are replaced and folders merged.
                auto u = uniqueTargetName(*dst, name);
                if (!u) {
                    job.failed(u.error());
                    return true;
                }
                target = joinPath(*dst, *u);
            }
        }
        if (!job.settle(copyTree(job, *p, item, target, 0))) return false;
        job.ops.emitProgress(h.id, job.out.done, job.out.total, name, "copy");
        return true;
    });
    return job.end();
}

// ---- copying in ---------------------------------------------------------------------------------

Status ExtFsStore::putFile(Job& job, const ExtFsPath& dst, const std::string& rel, const std::string& local,
                           int64_t size) {
    job.rep.beginCur(baseName(local), size);
    // Sharing for reading only keeps other programs from writing to or deleting the file during
    // the upload. If one already has it open for writing, the open fails and so does the item.
    UniqueFile f(CreateFileW(longPathW(local).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!f) return fail(lastError("无法读取 " + local));
    auto s = providers().session(dst.dirName, dst.source, FsTable::Stream);
    if (!s) return fail(std::move(s.error()));
    // One buffer of 1 MiB serves all chunks, so a chunk's view holds only until the next one is
    // asked for. A file of 2.5 MiB comes as 1, 1 and 0.5 MiB, and a further call gives an empty
    // view.
    std::string buf(1 << 20, '\0');
    auto r = (*s)->put(
        rel, size,
        [&]() -> Result<std::string_view> {
            if (job.canceled()) return fail(errOpCanceled);
            DWORD got = 0;
            if (!ReadFile(f.get(), buf.data(), DWORD(buf.size()), &got, nullptr))
                return fail(lastError("无法读取 " + local));
            job.rep.addCur(got);
            return std::string_view(buf.data(), got);
        },
        job.h.token);
    // Whatever text the provider adds to a cancellation, the callers get the plain error.
    if (!r) return r.error().is(errOpCanceled) ? fail(errOpCanceled) : r;
    job.rep.finishCur(size);
    return {};
}

// Uploads one item with all it holds. `above` lists the identities of the folders around it, which
// serves as both loop check and depth count. Unlike copyTree, it stops at the first error, leaving
// what was already uploaded in place.
Status ExtFsStore::putTree(Job& job, const ExtFsPath& dst, const std::string& rel, const std::string& local,
                           std::vector<FileIdentity>& above) {
    // Links are followed: a linked folder is uploaded with what it holds, a linked file with its
    // content, and a link that leads nowhere fails the item.
    auto it = examineFollowing(local);
    if (!it) return fail(std::move(it.error()));
    if (job.canceled()) return fail(errOpCanceled);
    if (!it->isDir) return putFile(job, dst, rel, local, it->size);
    // A link back to a folder that is being uploaded around it would never end.
    if (it->id && std::find(above.begin(), above.end(), *it->id) != above.end())
        return fail("文件夹链接指向正在上传的上层文件夹，已停止：" + local);
    // The length of the list is the current depth, so each level must add one entry even where the
    // volume gives no identity.
    if (above.size() >= size_t(kExtFsMaxTreeDepth)) return fail("文件夹层级过深，已停止：" + local);
    auto s = providers().session(dst.dirName, dst.source, FsTable::Control);
    if (!s) return fail(std::move(s.error()));
    // A folder that is already there is welcome, since its content is merged. That case is known
    // only by the words in the error's message, so a provider that phrases it differently makes
    // the upload fail here.
    if (auto r = (*s)->call("mkdir", rel, {}, job.h.token); !r && r.error().message().find("已存在") == std::string::npos)
        return fail(std::move(r.error()));
    std::vector<std::string> names;
    WIN32_FIND_DATAW fd;
    UniqueFind find(FindFirstFileW(longPathW(joinPath(local, "*")).c_str(), &fd));
    if (find) {
        do {
            std::string n = toUtf8(fd.cFileName);
            if (n != "." && n != "..") names.push_back(std::move(n));
        } while (FindNextFileW(find.get(), &fd));
    }
    // Sorting gives a fixed upload order, whatever order the file system lists the names in.
    std::sort(names.begin(), names.end());
    // An identity the volume does not give cannot close a loop; the depth limit still ends one.
    above.push_back(it->id.value_or(FileIdentity{}));
    for (const auto& n : names) {
        if (job.canceled()) return fail(errOpCanceled);
        if (auto r = putTree(job, dst, childRel(rel, n), joinPath(local, n), above); !r) return r;
    }
    // Siblings must not see this folder as one around them, or a second link to it would look like
    // a loop. The early returns skip this, which is fine because an error ends the whole item and
    // runCopyIn starts each one with a new list.
    above.pop_back();
    return {};
}

// Finds a name for a copy beside an existing item: "a.txt" is kept if free, else "a (2).txt", "a
// (3).txt" and so on up to 999 are tried. Each try costs a provider call. Returns the full
// relative path, not just the name.
std::string ExtFsStore::uniqueRel(const std::string& dirName, const std::string& source, const std::string& parentRel,
                                  const std::string& name) {
    const std::string parent(webdavTrimSlashes(parentRel));
    const std::string first = childRel(parent, name);
    if (!providers().stat(dirName, source, first)) return first;
    const std::string ext = webdavExtensionOf(name);
    const std::string stem = ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
    const std::string dotExt = ext.empty() ? "" : "." + ext;
    for (int n = 2; n <= 999; ++n) {
        const std::string c = childRel(parent, stem + " (" + std::to_string(n) + ")" + dotExt);
        if (!providers().stat(dirName, source, c)) return c;
    }
    return first;
}

int64_t ExtFsStore::copyInAsync(const std::vector<Location>& sources, const Location& dstDir) {
    return startItemJob(*deps_.fileOps, "copy", int64_t(sources.size()),
                        [this, sources, dstDir](const FileOpHandle& h) { runCopyIn(h, sources, dstDir); });
}

// The counterpart of runCopyOut, with the same callback rules. The target is parsed and checked
// for writing once, before the first item, and a refusal ends the whole job.
FileOpOutcome ExtFsStore::runCopyIn(const FileOpHandle& h, const std::vector<Location>& sources,
                                    const Location& dstDir) {
    Job job(*deps_.fileOps, h, "copy", int64_t(sources.size()));
    auto dst = writableTarget(dstDir.sent);
    if (!dst) return job.end(&dst.error());
    job.eachItem(sources, [&](const Location& raw, int64_t index) {
        if (raw.kind == LocationKind::ExtFs || raw.kind == LocationKind::WebDav) {
            job.failed(Error("不支持在插件位置之间直接复制，请先复制到本地文件夹"));
            return true;
        }
        const auto& local = raw.path;
        if (!local) {
            job.failed(local.error());
            return true;
        }
        // The name is that of the local path itself, even for a link, whose content is taken from
        // where it leads.
        const std::string name = baseName(*local);
        job.rep.setContext(index, name);
        std::string rel = childRel(dst->rel, name);
        auto there = providers().stat(dst->dirName, dst->source, rel, h.token);
        if (!there && there.error().is(errOpCanceled)) {
            job.out.canceled = true;
            return false;
        }
        if (there) {
            ConflictQuestion q;
            q.name = name;
            q.srcPath = *local;
            q.dstDir = dstDir.sent;
            // If the source cannot be examined the question is still asked, with no size or time
            // for it; putTree examines it again and reports the error then.
            if (auto it = examineFollowing(*local)) {
                q.isDir = it->isDir;
                if (!it->isDir) {
                    q.srcSize = it->size;
                    q.srcMtime = it->mtime;
                }
            }
            q.dstSize = there->size;
            q.dstMtime = there->mtime;
            if (!q.isDir) q.suggestedName = fsBaseName(uniqueRel(dst->dirName, dst->source, dst->rel, name));
            const Job::Reply reply = job.ask(q, index);
            if (reply == Job::Reply::Cancel) return false;
            if (reply == Job::Reply::Skip) return true;
            // Searched anew after the reply, as the name suggested in the question may be taken by
            // now. An overwrite leaves rel alone.
            if (reply == Job::Reply::Rename) rel = uniqueRel(dst->dirName, dst->source, dst->rel, name);
        }
        std::vector<FileIdentity> above;
        if (!job.settle(putTree(job, *dst, rel, *local, above))) return false;
        job.ops.emitProgress(h.id, job.out.done, job.out.total, name, "copy");
        return true;
    });
    return job.end();
}

// ---- deleting -----------------------------------------------------------------------------------

int64_t ExtFsStore::deleteAsync(const std::string& op, const std::vector<std::string>& paths) {
    // The operation's name comes from the caller and is passed on to the job and its progress
    // messages.
    return startItemJob(*deps_.fileOps, op, int64_t(paths.size()),
                        [this, op, paths](const FileOpHandle& h) { runDelete(h, op, paths); });
}

// Sends one "rm" for each path; a folder is not walked here, its removal being left to the
// provider. Items are independent, so a failure is recorded and the next path is tried.
FileOpOutcome ExtFsStore::runDelete(const FileOpHandle& h, const std::string& op, const std::vector<std::string>& paths) {
    Job job(*deps_.fileOps, h, op, int64_t(paths.size()));
    job.eachItem(paths, [&](const std::string& raw, int64_t index) {
        auto p = parseExtFsPath(raw);
        if (!p) {
            job.failed(p.error());
            return true;
        }
        // Refused before anything is sent, since a root's rel is empty and "rm" would then be
        // aimed at the whole location or archive.
        if (p->isRoot()) {
            job.failed(Error("位置根目录不可删除"));
            return true;
        }
        // Checked for each path and not once for the job, because the list may mix items of
        // several providers.
        if (!providers().writable(p->dirName)) {
            job.failed(errReadOnlyLocation);
            return true;
        }
        const std::string name = fsBaseName(p->rel);
        job.rep.setContext(index, name);
        auto s = providers().session(p->dirName, p->source, FsTable::Control);
        if (!s) {
            job.failed(s.error());
            return true;
        }
        if (auto r = (*s)->call("rm", p->rel, {}, h.token); !r) {
            if (r.error().is(errOpCanceled)) {
                job.out.canceled = true;
                return false;
            }
            job.failed(r.error());
            return true;
        }
        // Counted here by hand, as this job does not go through settle as the copies do. The count
        // must rise before the message so that it includes the item just deleted.
        ++job.out.done;
        job.ops.emitProgress(h.id, job.out.done, job.out.total, name, op);
        return true;
    });
    return job.end();
}

}  // namespace tarvok
