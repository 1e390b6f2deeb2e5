/*
 * Runs the copy, move and delete jobs that involve a WebDAV server. runTransfer picks the route by
 * the destination: a server receives uploads, copies it makes itself, or content staged locally
 * between two servers; a local folder receives downloads. Each item has its name clash settled
 * before its content is sent, and the tree walks note in a TreeOutcome what arrived and what was
 * left out. When the content passes through this machine, a move deletes from the source only
 * after the walk ended without an error, guided by that record.
 */
#include "remote/webdav_transfer.h"

#include <winsock2.h>
#include <windows.h>

#include <set>
#include <thread>

#include "base/paths.h"
#include "base/text.h"
#include "fs/free_names.h"
#include "fs/item_job.h"
#include "fs/itemstat_windows.h"
#include "fs/paths.h"
#include "fs/tree_walk_windows.h"
#include "remote/webdav_localfile_windows.h"
#include "remote/webdav_names.h"

namespace tarvok {

namespace {

const char kTypeMismatch[] = "无法替换：同名项目一个是文件、一个是文件夹";
const char kIntoItself[] = "不能将文件夹复制或移动到它自身之内";

// The callers pass `modifiedNs`, which is read here as a Windows file time and turned into the
// Unix seconds that server entries use.
int64_t unixOfTicks(int64_t ticks) { return unixSecondsFromFileTime(uint64_t(ticks)); }

// "docs/a" gives "docs"; "a" gives the empty text, which is the root. The root itself gives the
// empty text as well, so callers rule it out as a source first.
std::string parentRelOf(std::string_view rel) {
    rel = webdavTrimSlashes(rel);
    const size_t slash = rel.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

// A folder counts as inside itself, and everything is inside the root. The check for "/" right
// after the prefix keeps neighbours apart: "docs2/x" starts with "docs", but the character at
// index 4 is "2", so it is not inside.
bool insideRel(std::string_view rel, std::string_view folder) {
    rel = webdavTrimSlashes(rel);
    folder = webdavTrimSlashes(folder);
    return folder.empty() || rel == folder || (rel.size() > folder.size() && rel.starts_with(folder) && rel[folder.size()] == '/');
}

// The content of one upload: the local file, counted into the job's byte progress, stopped by its
// cancel; a resend (after a challenge or a busy answer) starts the file's count again.
class ProgressBody final : public WebDavBody {
public:
    // `rep` is kept by reference, so the body must not outlive the job whose reporter it is.
    ProgressBody(std::unique_ptr<WebDavBody> file, OpReporter& rep, CancelToken cancel, std::string name, int64_t size)
        : file_(std::move(file)), rep_(rep), cancel_(std::move(cancel)), name_(std::move(name)), size_(size) {}
    // The cancel is looked at before each read, so a long upload stops between two chunks. A
    // failed read and the end of the file (0 bytes) add nothing to the progress.
    Result<size_t> read(char* buf, size_t n) override {
        if (cancel_.canceled()) return fail(errOpCanceled);
        auto got = file_->read(buf, n);
        if (got && *got > 0) rep_.addCur(int64_t(*got));
        return got;
    }
    bool canRewind() const override { return file_->canRewind(); }
    Status rewind() override {
        // Checked before the count is touched, so a body that cannot go back leaves the progress
        // as it stands.
        if (!file_->canRewind()) return fail("progress reader 不可回卷");
        rep_.beginCur(name_, size_);
        return file_->rewind();
    }

private:
    std::unique_ptr<WebDavBody> file_;
    OpReporter& rep_;
    CancelToken cancel_;
    std::string name_;
    int64_t size_;
};

// What a tree transfer did beyond its error: whether every entry arrived, and the source entries
// that did (files), so that a move removes those and nothing else.
struct TreeOutcome {
    bool complete = true;
    std::string skipped;  // why the first entry was left out
    size_t skips = 0;     // entries left out so far, anywhere in the tree
    // Uploads enter local paths here, downloads enter server-relative ones. A folder is entered
    // after its contents.
    std::vector<std::string> arrived;
    void skip(const std::string& why) {
        // `complete` also tells whether this is the first entry left out, so it has to be read
        // before it is cleared; later reasons only raise the count.
        if (complete) skipped = why;
        complete = false;
        ++skips;
    }
};

struct Job : ItemJob {
    WebDavContext ctx;

    Job(FileOpRegistry& ops, const FileOpHandle& handle, const std::string& op, int64_t total)
        : ItemJob(ops, handle, op, total) {
        // Requests made through `ctx` carry the same token as the tree walks and file streams, so
        // one cancel reaches them all.
        ctx.cancel = handle.token;
    }
    // Counts one item's end; false when the job stops there (a cancel). `kept` says where what did
    // not arrive stays.
    bool settle(const Status& done, const TreeOutcome& tree, const char* kept) {
        // An item that ended without an error but left entries out is settled as a failure that
        // names the first reason. When `done` already holds an error, that error is passed on
        // alone, since it is what stopped the item.
        if (done && !tree.complete)
            return ItemJob::settle(fail(std::string("部分条目未能传输，") + kept + "：" + tree.skipped));
        return ItemJob::settle(done);
    }
};

// ---- up ------------------------------------------------------------------------------------

Status uploadFile(WebDavClient& c, Job& job, const std::string& local, const std::string& rel, int64_t size) {
    auto file = webdavFileBody(local);
    if (!file) return fail(file.error());
    const std::string name = baseName(local);
    // The body takes over the open file and lends `put` a pointer to itself, so it has to live
    // until `put` returns. It also keeps the name and size, which a rewind needs to start the
    // count again.
    ProgressBody body(std::move(*file), job.rep, job.h.token, name, size);
    job.rep.beginCur(name, size);
    if (auto s = c.put(job.ctx, rel, &body, size); !s) return s;
    job.rep.finishCur(size);
    return {};
}

// One collection; one that is there already is fine when the item may be merged into.
Status makeCollection(WebDavClient& c, Job& job, const std::string& rel, bool mayExist) {
    // The collection is requested first and looked up only when the server says the name exists. A
    // file of that name, or a lookup that fails, brings back the original "exists" error, so a
    // folder is never merged into a file.
    auto made = c.mkcol(job.ctx, rel);
    if (made || !made.error().is(errWebDavExistsTag) || !mayExist) return made;
    auto there = c.statRel(job.ctx, rel);
    if (there && there->isDir) return {};
    return made;
}

// The local item (not followed when it is a link) to `rel`; the folders are made one by one, each
// once, as the walk meets them.
Status uploadTree(WebDavClient& c, Job& job, const std::string& local, const std::string& rel, bool merge,
                  TreeOutcome& tree) {
    auto st = statNoFollow(local);
    if (!st) return fail(st.error());
    // A link chosen as the item itself fails the whole item, while a link met further down is only
    // left out and recorded.
    if (st->isReparse) return fail("不上传链接（符号链接或联接点）：" + local);
    if (!st->isDir) {
        if (auto s = uploadFile(c, job, local, rel, st->size); !s) return s;
        tree.arrived.push_back(local);
        return {};
    }
    // The top folder is made here because the walk below passes over its own "." entry. It must
    // come first: WebDAV refuses to make a collection whose parent does not exist.
    if (auto s = makeCollection(c, job, rel, merge); !s) return s;
    // The callback can only answer with a step, so the error that made it stop is carried out in
    // this variable.
    Status result;
    Status walked = walkTree(local, WalkRoot::AsIs, job.h.token, [&](const WalkEntry& e, const Error* error) {
        if (e.rel == ".") return WalkStep::Continue;
        // An entry that cannot be read is left out and the rest goes on. The record then marks the
        // tree incomplete, which keeps a move from removing the source whole.
        if (error) {
            tree.skip(error->message());
            return WalkStep::Continue;
        }
        if (e.isReparse()) {
            tree.skip("不上传链接（符号链接或联接点）：" + e.path);
            return WalkStep::Continue;
        }
        // The walk's relative path has "\" between its parts where the server needs "/". With
        // `rel` "docs/x" and the entry "sub\a.txt" the result is "docs/x/sub/a.txt".
        std::string remote = rel + "/" + e.rel;
        for (char& ch : remote)
            if (ch == '\\') ch = '/';
        Status s = e.isDir() ? makeCollection(c, job, remote, merge) : uploadFile(c, job, e.path, remote, e.size);
        if (!s) {
            result = s;
            return WalkStep::Stop;
        }
        // Subfolders are not entered, because one may still hold entries that were left out.
        if (!e.isDir()) tree.arrived.push_back(e.path);
        return WalkStep::Continue;
    });
    // A failure of the walk itself is reported ahead of one that the callback kept.
    if (!walked) return walked;
    if (!result) return result;
    tree.arrived.push_back(local);  // the folder itself, last
    return {};
}

// Removes what a move took up: the whole tree when all of it arrived, else the files that did.
void removeArrivedLocal(const std::string& source, const TreeOutcome& tree) {
    // Called only after an upload without an error, so a complete outcome means that the walk left
    // nothing out.
    if (tree.complete) {
        (void)removeTree(source);
        return;
    }
    // The top folder is in the list even when entries were left out, so it is passed over here.
    // Folders stay in place, emptied of the files that arrived.
    for (const auto& p : tree.arrived)
        if (p != source) DeleteFileW(longPathW(p).c_str());
}

// ---- down ----------------------------------------------------------------------------------

Status downloadFile(WebDavClient& c, Job& job, const std::string& rel, const std::string& local, int64_t size,
                    int64_t mtime, bool replace) {
    // The stream is opened before the progress of the file begins, so a refused request shows no
    // file as started.
    auto stream = c.readStream(job.ctx, rel);
    if (!stream) return fail(stream.error());
    job.rep.beginCur(baseName(local), size);
    if (auto s = streamToLocalFile(**stream, local, replace, mtime, {&job.rep, job.h.token}); !s) return s;
    job.rep.finishCur(size);
    return {};
}

Status downloadTree(WebDavClient& c, Job& job, const WebDavEntry& item, const std::string& local, bool merge, int depth,
                    TreeOutcome& tree) {
    if (!item.isDir) {
        // `present` is passed on as the right to replace. Without `merge` a file that is already
        // there ends the download; with it the old file stays whole until the new one is complete.
        const bool present = itemExists(local);
        if (present && !merge) return fail("已存在同名项目");
        if (auto s = downloadFile(c, job, item.rel, local, item.size, item.mtime, present); !s) return s;
        tree.arrived.push_back(item.rel);
        return {};
    }
    // The nesting comes from the server's listings, so this limit is what ends a tree without a
    // bottom. The chosen item has depth 0, and a folder at exactly the limit is still taken. Going
    // beyond it fails the whole item instead of leaving one folder out, so a move deletes nothing.
    if (depth > kWebDavMaxTreeDepth)
        return fail("WebDAV 文件夹层级过深（超过 " + std::to_string(kWebDavMaxTreeDepth) + " 层），已停止：" + item.rel);
    // A file or a link standing where the folder should go is refused, since the contents would
    // otherwise land wherever the link leads. When nothing is there the lookup fails and
    // createDirs makes the folder.
    if (auto st = statNoFollow(local); st && (!st->isDir || st->isReparse)) return fail(kTypeMismatch);
    if (auto made = createDirs(local); !made) return made;
    auto members = c.listDir(job.ctx, item.rel);
    if (!members) return fail(members.error());
    std::set<std::wstring> used;  // local names given in this folder, compared as the system does
    // The folder counts as arrived only when nothing below it was left out at any depth: a move
    // deletes an arrived folder on the server whole, with everything still in it.
    const size_t skipsBefore = tree.skips;
    for (const auto& m : *members) {
        if (job.canceled()) return fail(errOpCanceled);
        // The listed path must be exactly this folder plus the name. In "a", a member "x" with the
        // path "b/x" is left out, because it would name an item from somewhere else.
        if (!webdavMemberNameUsable(m.name) || m.rel != webdavChildRel(item.rel, m.name)) {
            tree.skip("服务器返回了无法在本地使用的名称「" + m.name + "」");
            continue;
        }
        auto name = localNameForRemote(m.name);
        // Names that differ on the server can meet locally: "Readme" and "README" differ only in
        // case, and "a:b" and "a?b" both become "a_b". The later one is left out, or it would
        // collide with the first or replace it during a merge.
        std::wstring key = name ? toWide(*name) : std::wstring();
        CharLowerBuffW(key.data(), DWORD(key.size()));
        if (!name || !used.insert(key).second) {
            tree.skip(name ? "服务器上有多个项目在本地同名「" + *name + "」" : name.error().message());
            continue;
        }
        // The member's place comes from its folder and its name, never from the server's href.
        WebDavEntry child = m;
        child.rel = webdavChildRel(item.rel, m.name);
        const std::string childLocal = joinPath(local, *name);
        // An error below ends the whole item, unlike an entry left out. Files already written stay
        // in the local folder, and the caller deletes nothing on the server.
        if (auto s = downloadTree(c, job, child, childLocal, merge, depth + 1, tree); !s) return s;
    }
    // If two entries were left out before this folder and three are by now, one of them lies
    // somewhere below it, so the folder is not entered.
    if (tree.skips == skipsBefore) tree.arrived.push_back(item.rel);
    return {};
}

// Deletes on the server what a move took down: the whole item when all of it arrived, else the
// files that did.
void removeArrivedRemote(WebDavClient& c, Job& job, const std::string& rel, const TreeOutcome& tree) {
    if (tree.complete) {
        (void)c.del(job.ctx, rel);
        return;
    }
    // Contents precede their folder in the list. With "a/b/y" and "a/b" arrived but something else
    // in "a" left out, the file goes first, then the folder "a/b", and "a" itself stays.
    for (const auto& r : tree.arrived)
        if (r != rel) (void)c.del(job.ctx, r);
}

// ---- questions -----------------------------------------------------------------------------

std::set<std::string> memberNames(WebDavClient& c, Job& job, const std::string& dirRel, bool& ok) {
    // `ok` tells a listing that failed from a folder that is empty, as both give an empty set.
    std::set<std::string> names;
    auto list = c.listDir(job.ctx, dirRel);
    ok = bool(list);
    if (list)
        for (const auto& m : *list) names.insert(m.name);
    return names;
}

}  // namespace

WebDavTransfers::WebDavTransfers(std::shared_ptr<WebDavFiles> files, std::shared_ptr<FileOpRegistry> ops)
    : files_(std::move(files)), ops_(std::move(ops)) {}

int64_t WebDavTransfers::transferAsync(const std::string& op, const std::vector<Location>& sources,
                                       const Location& dstDir) {
    // The job gets its own copies of the arguments but holds `this` as a plain pointer, so the
    // WebDavTransfers has to live until its jobs have ended.
    return startItemJob(*ops_, op, int64_t(sources.size()),
                        [this, op, sources, dstDir](const FileOpHandle& h) { runTransfer(h, op, sources, dstDir); });
}

int64_t WebDavTransfers::deleteAsync(const std::string& op, const std::vector<std::string>& paths) {
    return startItemJob(*ops_, op, int64_t(paths.size()),
                        [this, op, paths](const FileOpHandle& h) { runDelete(h, op, paths); });
}

FileOpOutcome WebDavTransfers::runDelete(const FileOpHandle& h, const std::string& op,
                                         const std::vector<std::string>& paths) {
    Job job(*ops_, h, op, int64_t(paths.size()));
    // Waits for other file operations for at most `drainWait_`; if they are still running by then,
    // no item is tried.
    if (!ops_->waitDrained(h.id, drainWait_)) {
        // Nothing was tried, so nothing failed: the message says why nothing was deleted.
        job.out.message = "有文件操作正在进行（这些文件可能正被占用），请先取消或等它结束后再删除";
        return job.end();
    }
    // The callback answers whether to go on: true after a failed item, so that the others are
    // still tried, and false only for a cancel.
    job.eachItem(paths, [&](const std::string& p, int64_t index) {
        auto t = files_->target(p);
        if (!t) {
            job.failed(t.error());
            return true;
        }
        ops_->emitProgress(h.id, index, job.out.total, webdavBaseName(t->rel), op);
        // An empty relative path is the server's root, and deleting it would take everything below
        // it.
        if (t->rel.empty()) {
            job.failed(Error("不能删除 WebDAV 服务器的根目录"));
            return true;
        }
        if (auto s = t->client->del(job.ctx, t->rel); !s) {
            if (s.error().is(errOpCanceled)) {
                job.out.canceled = true;
                return false;
            }
            job.failed(s.error());
            return true;
        }
        // A server can answer that it deleted what it still has.
        auto still = t->client->statRel(job.ctx, t->rel);
        // Only a "not found" answer counts the item as deleted. If the lookup fails in another
        // way, the item is counted as failed, because its absence is not confirmed.
        if (still || !still.error().is(errWebDavNotFound)) {
            job.failed(Error("服务器报告已删除，但项目仍在：" + webdavBaseName(t->rel)));
            return true;
        }
        ++job.out.done;
        return true;
    });
    return job.end();
}

FileOpOutcome WebDavTransfers::runTransfer(const FileOpHandle& h, const std::string& op,
                                           const std::vector<Location>& sources, const Location& dstDir) {
    Job job(*ops_, h, op, int64_t(sources.size()));
    const bool move = op == "move";

    if (dstDir.kind == LocationKind::WebDav) {
        auto dst = files_->target(dstDir.sent);
        if (!dst) return job.end(&dst.error());
        // Checked once for the whole job, so a server that cannot be used ends it here with one
        // message and not one for each item.
        if (auto s = dst->client->ensureBase(job.ctx); !s) {
            Error e = webdavAuthHint(s.error());
            return job.end(&e);
        }
        WebDavClient& dc = *dst->client;
        if (auto there = dc.statRel(job.ctx, dst->rel); !there || !there->isDir) {
            Error e = there ? Error("目标不是文件夹：" + dst->rel)
                            : there.error().is(errWebDavNotFound) ? Error("目标文件夹不存在：" + dst->rel) : there.error();
            return job.end(&e);
        }
        // The byte total: local sources by their trees, remote ones by their own sizes.
        int64_t totalBytes = 0;
        // A source that cannot be resolved or measured adds nothing to the total and raises no
        // error here; the loop below meets it again and reports it as its own failure.
        for (const auto& s : sources) {
            if (s.kind == LocationKind::WebDav) {
                if (auto t = files_->target(s.sent))
                    if (auto e = t->client->statRel(job.ctx, t->rel); e && !e->isDir) totalBytes += e->size;
            } else if (auto p = s.changePath()) {
                if (auto n = treeSize(*p, WalkRoot::AsIs, h.token); n) totalBytes += *n;
            }
        }
        job.rep.setTotal(totalBytes);

        job.eachItem(sources, [&](const Location& raw, int64_t index) {
            const bool remoteSource = raw.kind == LocationKind::WebDav;
            std::optional<WebDavTarget> src;
            std::string local;
            std::string name;
            bool srcDir = false;
            int64_t srcSize = 0, srcMtime = 0;
            if (remoteSource) {
                auto t = files_->target(raw.sent);
                if (!t) {
                    job.failed(t.error());
                    return true;
                }
                auto e = t->client->statRel(job.ctx, t->rel);
                if (!e) {
                    job.failed(e.error());
                    return true;
                }
                if (t->rel.empty()) {
                    job.failed(Error("不能复制或移动 WebDAV 服务器的根目录"));
                    return true;
                }
                name = webdavBaseName(t->rel);
                srcDir = e->isDir;
                srcSize = e->size;
                srcMtime = e->mtime;
                src = std::move(*t);
            } else {
                auto p = raw.changePath();
                if (!p) {
                    job.failed(p.error());
                    return true;
                }
                local = *p;
                name = baseName(local);
                // A failed lookup is not reported here and leaves the zeros in place; uploadTree
                // looks again and returns the error.
                if (auto st = statNoFollow(local)) {
                    srcDir = st->isDir;
                    srcSize = st->size;
                    srcMtime = unixOfTicks(st->modifiedNs);
                }
            }
            job.rep.setContext(index, name);
            ops_->emitProgress(h.id, index, job.out.total, name, op);

            // Two paths are on the same server when they resolve to the same client object, not
            // when their addresses look alike.
            const bool sameServer = src && src->client == dst->client;
            std::string target = webdavChildRel(dst->rel, name);
            // Copying "a" into "a/b" is refused: "a/b" lies inside "a" and is not the folder that
            // holds it.
            if (sameServer && insideRel(dst->rel, src->rel) && dst->rel != parentRelOf(src->rel)) {
                job.failed(Error(kIntoItself));
                return true;
            }
            if (sameServer && dst->rel == parentRelOf(src->rel)) {
                // Into its own folder: a move has nothing to do, a copy gets a free name.
                if (move) {
                    ++job.out.done;
                    return true;
                }
                // The listing must succeed, since a free name can only be chosen among known ones.
                // A copy of "a.txt" into its own folder becomes "a (2).txt", or the next free
                // number.
                bool listed = false;
                auto taken = memberNames(dc, job, dst->rel, listed);
                if (!listed) {
                    job.failed(Error("无法列出目标文件夹"));
                    return true;
                }
                target = webdavChildRel(dst->rel, webdavUniqueName(taken, name));
            }

            bool replace = false;
            auto existing = dc.statRel(job.ctx, target);
            if (existing) {
                // A listing that fails only leaves the question without a suggested name. It
                // becomes an error if the answer is to rename, which needs the set of names.
                bool listed = false;
                auto taken = memberNames(dc, job, dst->rel, listed);
                const Job::Reply reply = job.ask({.name = name,
                                                    .isDir = srcDir || existing->isDir,
                                                    .srcPath = remoteSource ? raw.sent : local,
                                                    .dstDir = dstDir.sent,
                                                    .srcSize = srcSize,
                                                    .srcMtime = srcMtime,
                                                    .dstSize = existing->size,
                                                    .dstMtime = existing->mtime,
                                                    .suggestedName = !srcDir && listed ? webdavUniqueName(taken, name) : ""},
                                                   index);
                if (reply == Job::Reply::Cancel) return false;
                if (reply == Job::Reply::Skip) return true;
                if (reply == Job::Reply::Rename) {
                    if (!listed) {
                        job.failed(Error("无法列出目标文件夹"));
                        return true;
                    }
                    target = webdavChildRel(dst->rel, webdavUniqueName(taken, name));
                } else {
                    // What remains is the answer to replace, and it is accepted only between two
                    // files or two folders.
                    if (srcDir != existing->isDir) {
                        job.failed(Error(kTypeMismatch));
                        return true;
                    }
                    // Allows the server to overwrite when it copies or moves by itself, and is the
                    // `merge` of uploadTree on the other routes. After a rename it stays false,
                    // because the new name was chosen to be free.
                    replace = true;
                }
            }

            Status done;
            TreeOutcome tree;
            if (sameServer) {
                // The server copies or moves it itself.
                done = move ? dc.move(job.ctx, src->rel, target, replace) : dc.copy(job.ctx, src->rel, target, replace);
            } else if (src) {
                // Between two servers: down into a staging folder of our own, then up.
                const std::string staging = joinPath(tempDir(), "tarvok-webdav-" + webdavRandHex(12));
                done = createDirs(staging);
                TreeOutcome down;
                if (done) {
                    WebDavEntry item{src->rel, name, srcDir, srcSize, srcMtime};
                    // This name serves only inside the staging folder; the upload goes to
                    // `target`, built from the server's own name. So a name with no local form can
                    // fall back to "item".
                    const std::string stagedName = localNameForRemote(name).value_or("item");
                    const std::string staged = joinPath(staging, stagedName);
                    done = downloadTree(*src->client, job, item, staged, false, 0, down);
                    if (done) done = uploadTree(dc, job, staged, target, replace, tree);
                    // What the download left out is missing from the staging folder, so the upload
                    // alone would look complete. Carrying the reason over marks the item
                    // incomplete and keeps the source.
                    if (done && !down.complete) tree.skip(down.skipped);
                }
                (void)removeTree(staging);
                // A move between servers deletes its source whole or not at all: a single entry
                // left out, on the way down or up, leaves the entire source in place.
                if (done && move && tree.complete) (void)src->client->del(job.ctx, src->rel);
            } else {
                done = uploadTree(dc, job, local, target, replace, tree);
                // An upload that ended with an error removes nothing locally, not even the files
                // that had already arrived.
                if (done && move) removeArrivedLocal(local, tree);
            }
            return job.settle(done, tree, move ? "源位置保留了这些条目" : "已跳过");
        });
        return job.end();
    }

    // Down: the destination is a local folder.
    auto dst = dstDir.changePath();
    if (!dst) return job.end(&dst.error());
    int64_t totalBytes = 0;
    // Both lists get one element for each source, an empty one when the lookup failed, so that a
    // position in them matches the position in `sources`.
    std::vector<std::optional<WebDavTarget>> targets;
    std::vector<std::optional<WebDavEntry>> items;
    for (const auto& s : sources) {
        auto t = files_->target(s.sent);
        std::optional<WebDavEntry> e;
        if (t)
            if (auto got = t->client->statRel(job.ctx, t->rel)) e = *got;
        if (e && !e->isDir) totalBytes += e->size;
        targets.push_back(t ? std::optional<WebDavTarget>(std::move(*t)) : std::nullopt);
        items.push_back(e);
    }
    job.rep.setTotal(totalBytes);
    job.eachItem(sources, [&](const Location& source, int64_t index) {
        // The job counts items from 1, the lists from 0: item 3 is found at position 2.
        const size_t i = size_t(index - 1);
        if (!targets[i]) {
            job.failed(files_->target(source.sent).error());
            return true;
        }
        WebDavTarget& t = *targets[i];
        // The first lookup kept no error, so the server is asked again for one. Even if it answers
        // this time the item fails, with a general message.
        if (!items[i]) {
            auto again = t.client->statRel(job.ctx, t.rel);
            job.failed(again ? Error("无法读取远端项目") : again.error());
            return true;
        }
        WebDavEntry item = *items[i];
        // The path that was asked for replaces the one in the server's answer, so the walk and any
        // later delete stay on the chosen item.
        item.rel = t.rel;
        const std::string remoteName = webdavBaseName(t.rel);
        job.rep.setContext(index, remoteName);
        ops_->emitProgress(h.id, index, job.out.total, remoteName, op);
        auto name = localNameForRemote(remoteName);
        if (!name) {
            job.failed(name.error());
            return true;
        }
        std::string target = joinPath(*dst, *name);
        bool merge = false;
        if (itemExists(target)) {
            auto st = statNoFollow(target);
            // A folder gets no suggested name, though the answer to rename is still open to it.
            auto free = item.isDir ? Result<std::string>(std::string()) : uniqueTargetName(*dst, *name);
            const Job::Reply reply = job.ask({.name = *name,
                                                .isDir = item.isDir,
                                                .srcPath = t.rel,
                                                .dstDir = *dst,
                                                .srcSize = item.size,
                                                .srcMtime = item.mtime,
                                                .dstSize = st ? st->size : 0,
                                                .dstMtime = st ? unixOfTicks(st->modifiedNs) : 0,
                                                .suggestedName = free ? *free : ""},
                                               index);
            if (reply == Job::Reply::Cancel) return false;
            if (reply == Job::Reply::Skip) return true;
            if (reply == Job::Reply::Rename) {
                // The free name is looked up anew after the answer, since the one suggested may
                // have been taken in the meantime.
                auto free = uniqueTargetName(*dst, *name);
                if (!free) {
                    job.failed(free.error());
                    return true;
                }
                target = joinPath(*dst, *free);
            } else {
                // The existing item has to be readable, no link, and of the same kind as the
                // remote one before anything is written over it or into it.
                if (!st || st->isReparse || st->isDir != item.isDir) {
                    job.failed(Error(st && st->isReparse ? "目标是链接（符号链接或联接点），不会替换" : kTypeMismatch));
                    return true;
                }
                merge = true;
            }
        }
        TreeOutcome tree;
        Status done = downloadTree(*t.client, job, item, target, merge, 0, tree);
        // Runs only after a download without an error. With entries left out, just those that
        // arrived are deleted on the server, and settle reports that the rest stayed there.
        if (done && move) removeArrivedRemote(*t.client, job, t.rel, tree);
        return job.settle(done, tree, move ? "服务器上保留了这些条目" : "已跳过");
    });
    return job.end();
}

}  // namespace tarvok
