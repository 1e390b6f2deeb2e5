/*
 * Turns file operations on paths into requests to a WebDAV server and hands the answers back as
 * the program's own entry, property and text types. The path methods first have target() split the
 * path into server, relative path and client, and the first failure on the way is returned and
 * ends the operation. Opening a file runs through download(), which asks cachePath() where the
 * copy belongs and streams only when that copy no longer matches the server. Listings and stats
 * are not kept between calls, so each operation asks the server anew.
 */
#include "remote/webdav_files.h"

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <set>

#include "base/paths.h"
#include "base/text.h"
#include "fs/names.h"
#include "fs/paths.h"
#include "fs/textfile.h"
#include "remote/webdav_localfile_windows.h"
#include "remote/webdav_names.h"
#include "shell/shell_windows.h"

namespace tarvok {

namespace {

const char kExists[] = "已存在同名项目";

// "a/b/c" gives "a/b"; a name with no slash gives "", which stands for the server's root.
std::string parentRel(std::string_view rel) {
    rel = webdavTrimSlashes(rel);
    const size_t slash = rel.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

// The path is built from the target's server id and the entry's own `rel`, so it can be handed
// back to target() later.
Entry entryOf(const WebDavTarget& t, const WebDavEntry& e) {
    Entry out;
    out.name = e.name;
    out.path = t.path(e.rel);
    out.isDir = e.isDir;
    out.size = e.size;
    out.modified = e.mtime;
    out.extension = webdavExtensionOf(e.name);
    return out;
}

}  // namespace

std::string WebDavTarget::path(std::string_view r) const {
    return "webdav://" + server.id + "/" + std::string(webdavTrimSlashes(r));
}

WebDavFiles::WebDavFiles(std::shared_ptr<WebDavStore> store, std::string cacheRoot, LocalOpener opener)
    : store_(std::move(store)), cacheRoot_(std::move(cacheRoot)), opener_(std::move(opener)) {}

Result<WebDavTarget> WebDavFiles::target(std::string_view path) {
    auto parsed = store_->parsePath(path);
    if (!parsed) return fail(parsed.error());
    auto client = store_->clientFor(parsed->first);
    if (!client) return fail(client.error());
    // The moves come last: clientFor() above still needs the server in parsed->first.
    return WebDavTarget{std::move(parsed->first), std::move(parsed->second), std::move(*client)};
}

Result<std::vector<Entry>> WebDavFiles::listDir(const std::string& path) {
    auto t = target(path);
    if (!t) return fail(t.error());
    // Errors of both requests here pass through webdavAuthHint(), while the other methods return
    // the client's errors unchanged.
    if (auto s = t->client->ensureBase({}); !s) return fail(webdavAuthHint(s.error()));
    auto list = t->client->listDir({}, t->rel);
    if (!list) return fail(webdavAuthHint(list.error()));
    std::vector<Entry> out;
    out.reserve(list->size());
    // Only the folder's own members are shown: an answer may name other places, or names that
    // lead elsewhere.
    for (const auto& e : *list)
        if (webdavMemberNameUsable(e.name) && e.rel == webdavChildRel(t->rel, e.name)) out.push_back(entryOf(*t, e));
    sortWebDavEntries(out);
    return out;
}

Result<FileProps> WebDavFiles::props(const std::string& path) {
    auto t = target(path);
    if (!t) return fail(t.error());
    auto e = t->client->statRel({}, t->rel);
    if (!e) return fail(e.error());
    FileProps p;
    p.name = e->name;
    p.path = path;
    p.isDir = e->isDir;
    p.size = e->size;
    p.modified = e->mtime;
    // The modification time fills the creation time too, so the two are equal for every WebDAV
    // item.
    p.created = e->mtime;
    p.extension = webdavExtensionOf(e->name);
    return p;
}

Result<std::string> WebDavFiles::readBytes(const std::string& path, int64_t limit) {
    auto t = target(path);
    if (!t) return fail(t.error());
    auto e = t->client->statRel({}, t->rel);
    if (!e) return fail(e.error());
    if (e->isDir) return fail("目标是文件夹");
    // Checked before the read, so that a file known to be too large costs one stat and no
    // transfer. A limit of 0 or less turns both checks off.
    if (limit > 0 && e->size > limit) return fail("文件超过大小上限，暂不支持预览");
    auto bytes = t->client->read({}, t->rel);
    if (!bytes) return bytes;
    // The server's size may have been stale; the limit holds for what came.
    if (limit > 0 && int64_t(bytes->size()) > limit) return fail("文件超过大小上限，暂不支持预览");
    return bytes;
}

Status WebDavFiles::writeText(const std::string& path, const std::string& text, const std::string& encoding) {
    auto t = target(path);
    if (!t) return fail(t.error());
    // An empty relative path is the server's root, which cannot hold text.
    if (t->rel.empty()) return fail("目标是文件夹");
    auto asked = textEncodingNamed(encoding);
    if (!asked) return fail(asked.error());
    auto bytes = encodeTextFile(text, *asked, false);
    if (!bytes) return fail(bytes.error());
    // The bytes are copied into the body, not moved, because their size is still needed for the
    // length below. `body` stays the owner and must outlive the write, which gets only a raw
    // pointer.
    auto body = webdavTextBody(*bytes);
    return t->client->write({}, t->rel, body.get(), int64_t(bytes->size()));
}

// Maps each part of the remote path to a local name under the server's own folder. With root
// "C:\cache" and id "s1", "a/b.txt" becomes "C:\cache\s1\a\b.txt" when localNameForRemote() leaves
// both names as they are. The root itself has no cache path and is refused.
Result<std::string> WebDavFiles::cachePath(const WebDavServer& server, std::string_view rel) const {
    auto bad = [] { return fail("非法的 WebDAV 缓存路径"); };
    // The id becomes a single folder name, so separators, colons and dots are refused: an id of
    // ".." would otherwise climb out of the cache root.
    if (cacheRoot_.empty() || server.id.empty() || server.id.find_first_of("\\/:.") != std::string::npos) return bad();
    const std::string folder = joinPath(cacheRoot_, server.id);
    std::string out = folder;
    std::string_view rest = webdavTrimSlashes(rel);
    if (rest.empty()) return bad();
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        auto name = localNameForRemote(rest.substr(0, slash));
        // A name that is too long keeps its own error, so the caller can tell it from the general
        // one.
        if (!name) return name.error().is(errLocalNameTooLongTag) ? fail(name.error()) : bad();
        out = joinPath(out, *name);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    out = cleanPath(out);
    // The trailing backslash matters: without it, a path in "s10" would pass as being inside "s1".
    if (!out.starts_with(cleanPath(folder) + "\\")) return bad();
    return out;
}

// The stat comes first, since its size and time decide whether the copy is reused. A copy stamped
// 1700000000 is kept while the server reports that second and the same size; one second's
// difference streams it again. A server time of 0 never matches, so such a file is fetched on
// every call.
Result<std::string> WebDavFiles::download(const WebDavTarget& t) {
    auto e = t.client->statRel({}, t.rel);
    if (!e) return fail(e.error());
    if (e->isDir) return fail("目标是文件夹");
    auto local = cachePath(t.server, t.rel);
    if (!local) return local;
    // A copy is the server's file while both its size and its modification time are.
    if (auto have = localFileFacts(*local); have && have->size == e->size && e->mtime != 0 && have->mtime == e->mtime)
        return local;
    if (auto made = createDirs(parentDir(*local)); !made) return fail(made.error());
    auto stream = t.client->readStream({}, t.rel);
    if (!stream) return fail(stream.error());
    // Replaces a stale copy and stamps it with the server's time, which is what the comparison
    // above relies on next time.
    if (auto st = streamToLocalFile(**stream, *local, true, e->mtime, {}); !st) return fail(st.error());
    return local;
}

Status WebDavFiles::openFile(const std::string& path) {
    auto t = target(path);
    if (!t) return fail(t.error());
    auto local = download(*t);
    if (!local) return fail(local.error());
    return opener_(*local);
}

Result<std::string> WebDavFiles::createFolder(const std::string& parent, const std::string& name) {
    auto t = target(parent);
    if (!t) return fail(t.error());
    auto n = validateName(name);
    if (!n) return fail(n.error());
    if (auto s = t->client->ensureBase({}); !s) return fail(s.error());
    const std::string rel = webdavChildRel(t->rel, *n);
    // Only a successful stat means the name is taken. After any stat error the MKCOL is still
    // tried, and its answer decides.
    if (t->client->statRel({}, rel)) return fail(kExists);
    // The one new collection is judged by its answer: a refused MKCOL is no new folder.
    if (auto s = t->client->mkcol({}, rel); !s) return fail(s.error());
    return t->path(rel);
}

Result<std::string> WebDavFiles::createFile(const std::string& parent, const std::string& name) {
    auto t = target(parent);
    if (!t) return fail(t.error());
    auto n = validateName(name);
    if (!n) return fail(n.error());
    if (auto s = t->client->ensureBase({}); !s) return fail(s.error());
    std::string rel = webdavChildRel(t->rel, *n);
    // Three cases: not found keeps the name, another error is returned, and an existing item leads
    // to a listing from which webdavUniqueName() picks a different name.
    if (auto existing = t->client->statRel({}, rel); existing || !existing.error().is(errWebDavNotFound)) {
        if (!existing && !existing.error().is(errWebDavNotFound)) return fail(existing.error());
        auto members = t->client->listDir({}, t->rel);
        if (!members) return fail(members.error());
        std::set<std::string> taken;
        for (const auto& m : *members) taken.insert(m.name);
        rel = webdavChildRel(t->rel, webdavUniqueName(taken, *n));
    }
    // No body and length 0 create an empty file.
    if (auto s = t->client->put({}, rel, nullptr, 0); !s) return fail(s.error());
    return t->path(rel);
}

Result<std::string> WebDavFiles::rename(const std::string& path, const std::string& newName) {
    auto t = target(path);
    if (!t) return fail(t.error());
    auto n = validateName(newName);
    if (!n) return fail(n.error());
    if (t->rel.empty()) return fail("不能重命名 WebDAV 服务器的根目录");
    // An unchanged name returns early; otherwise the stat below would find the item itself and
    // report the name as taken.
    if (*n == webdavBaseName(t->rel)) return path;
    const std::string to = webdavChildRel(parentRel(t->rel), *n);
    if (t->client->statRel({}, to)) return fail(kExists);
    if (auto s = t->client->move({}, t->rel, to); !s) return fail(s.error());
    return t->path(to);
}

// For "a.pdf" the type lookup gets ".pdf". It is skipped when there is no extension or the
// function is empty, since calling an empty std::function throws.
std::string webdavIcon(const std::string& path, int size, bool isDir, const FileTypeIconOf& typeIcon) {
    if (isDir) return stockIconLarge(SIID_FOLDER, size);
    std::string_view p = trimView(path);
    const std::string ext = webdavExtensionOf(p);
    std::string icon = ext.empty() || !typeIcon ? std::string() : typeIcon("." + ext);
    return icon.empty() ? stockIconLarge(SIID_DOCNOASSOC, size) : icon;
}

}  // namespace tarvok
