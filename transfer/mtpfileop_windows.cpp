// Device file operations: the shell's file-operation object (one request per object), the shell
// items of either kind of path, name sets, the batch copy, move and delete jobs with their
// progress, conflict questions, cancellation and summary, and rename, create and the single copy.
#include <optional>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
#include "fs/pendingask.h"
#include "fs/entry.h"
#include "fs/itemstat_windows.h"
#include "fs/listing_windows.h"
#include "fs/names.h"
#include "shell/shell_windows.h"
#include "transfer/mtpdev_windows.h"

namespace tarvok {

namespace {

// Slots of IFileOperation.
enum : size_t {
    // Copies, moves, deletes, renames and creates items on devices by handing shell items to the
    // shell's file-operation object. Batch requests register with the file-operation registry,
    // start a thread of their own and return an id; their jobs count results in a JobTally, whose
    // finish closes the operation. The other requests wait for their thread and return the
    // resulting path. Requests that put a name into a folder read the names there first, since the
    // shell is told to replace without asking. Local and device paths share the same helpers,
    // which branch on isMtpPath.
    kFoSetOperationFlags = 5, kFoRenameItem = 12, kFoMoveItem = 14, kFoCopyItem = 16, kFoDeleteItem = 18,
    kFoNewItem = 20, kFoPerformOperations = 21,
};
// The sum is 0x4 + 0x10 + 0x200 + 0x400. With these flags the shell neither asks nor shows errors,
// so name clashes have to be settled before a request is made.
constexpr DWORD kFoFlags = 0x614;  // FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI

Error mtpOpError(const char* verb, uint32_t code) {
    // The low 16 bits of a result made from a Win32 error hold that error: 0x800704C7 gives 0x4C7,
    // which is ERROR_CANCELLED. The batch jobs depend on getting errOpCanceled here to stop
    // instead of counting a failure.
    if ((code & 0xFFFF) == ERROR_CANCELLED) return errOpCanceled;
    return Error(fmt::format("{}失败：{}", verb, win32HResultText(code)));
}

// Each method only describes its one request as a callback; perform creates the object, sets the
// flags, lets the callback queue the request and then carries it out. As the object is new every
// time, a request that failed leaves nothing queued for the next.
class ShellFileOps final : public DeviceFileOps {
public:
    Status transfer(const std::string& op, const DeviceOpItem& item, const DeviceOpItem& dst, const std::string& name) override {
        // Converted outside the callback, so the text is still alive when perform calls it. An
        // empty name is passed as null, which tells the shell to keep the item's own name.
        const std::wstring wide = toWide(name);
        // Whatever is not "move" is taken as a copy.
        const size_t slot = op == "move" ? kFoMoveItem : kFoCopyItem;
        return perform([&](IFileOperation* fo) {
            return guardedCall(comSlot(fo, slot), fo, item.item, dst.item, wide.empty() ? uintptr_t(0) : wide.c_str(),
                               uintptr_t(0));
        });
    }
    Status remove(IShellItem* item) override {
        return perform([&](IFileOperation* fo) { return guardedCall(comSlot(fo, kFoDeleteItem), fo, item, uintptr_t(0)); });
    }
    Status rename(IShellItem* item, const std::string& newName) override {
        const std::wstring wide = toWide(newName);
        return perform([&](IFileOperation* fo) {
            return guardedCall(comSlot(fo, kFoRenameItem), fo, item, wide.c_str(), uintptr_t(0));
        });
    }
    Status newItem(IShellItem* folder, const std::string& name, bool isFolder) override {
        const std::wstring wide = toWide(name);
        // The attribute alone decides whether the shell makes a folder or a file.
        const uintptr_t attrs = isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
        return perform([&](IFileOperation* fo) {
            return guardedCall(comSlot(fo, kFoNewItem), fo, folder, attrs, wide.c_str(), uintptr_t(0), uintptr_t(0));
        });
    }

private:
    Status perform(const std::function<uint32_t(IFileOperation*)>& queue) {
        ShellPtr<IFileOperation> fo;
        HRESULT hr = CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOperation, fo.put());
        if (FAILED(hr) || !fo) {
            fo.detach();
            return fail("无法创建文件操作对象：" + win32HResultText(uint32_t(hr)));
        }
        // The flags must be set before PerformOperations, or the shell would use its default
        // windows and questions. Results are compared with 0, so a nonzero success code also
        // counts as a failure.
        if (uint32_t r = guardedCall(comSlot(fo.get(), kFoSetOperationFlags), fo.get(), uintptr_t(kFoFlags)); r != 0)
            return fail("无法设置文件操作标志：" + win32HResultText(r));
        // This call just queues the request; nothing changes on the device or disk until
        // PerformOperations below. The two steps use different verbs in their messages, which
        // tells them apart.
        if (uint32_t r = queue(fo.get()); r != 0) return fail(mtpOpError("操作", r));
        if (uint32_t r = guardedCall(comSlot(fo.get(), kFoPerformOperations), fo.get()); r != 0)
            return fail(mtpOpError("执行", r));
        return {};
    }
};

std::string baseNameAny(const std::string& path) {
    if (isMtpPath(path)) return mtpBaseName(path);
    // Closing separators are cut down to a length of three, so "D:\Music\" gives "Music" while
    // "D:\" keeps the form of a drive root.
    std::string p = trim(path);
    while (p.size() > 3 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
    return baseName(p);
}

std::string joinAny(const std::string& dir, const std::string& name) {
    return isMtpPath(dir) ? mtpJoin(dir, name) : joinPath(trim(dir), name);
}

std::string folderForm(std::string p) {
    p = trim(p);
    for (char& c : p) {
        if (c == '\\') c = '/';
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    while (!p.empty() && p.back() == '/') p.pop_back();
    return p;
}

bool sameDirAny(const std::string& item, const std::string& dir) {
    // The item's parent is compared, not the item: "D:\Photos\a.jpg" is in "d:/photos/", as both
    // sides come down to "d:/photos".
    const std::string parent = isMtpPath(item) ? mtpParentOf(item) : parentDir(trim(item));
    return folderForm(parent) == folderForm(dir);
}

bool isForeignVirtualPath(const std::string& path) { return isExtFsPath(trimView(path)) || isWebDavPath(path); }

// Zeros also stand for values that could not be read, so a size of 0 does not prove an empty file.
struct SizeDate {
    int64_t size = 0, modified = 0;
    bool isDir = false;
};

}  // namespace

std::shared_ptr<DeviceFileOps> makeShellFileOps() { return std::make_shared<ShellFileOps>(); }

// ---- shell items, name sets, one transfer -------------------------------------------------------

Result<OpItem> Devices::opItemAny(IShellFolder* desktop, const std::string& path) {
    OpItem out;
    if (!isMtpPath(path)) {
        // A local path needs no session or device. Trimming is repeated wherever such a path is
        // used, since callers pass it on as they got it.
        auto item = createShellItem(trim(path), IID_IShellItem);
        if (!item) return fail(fmt::format("无法打开设备条目「{}」：{}", baseNameAny(path), item.error().message()));
        // The cast is right only because IID_IShellItem was the interface asked for above; the two
        // have to change together.
        out.shell = ShellPtr<IShellItem>(static_cast<IShellItem*>(*item));
        out.localPath = trim(path);
        return out;
    }
    auto resolved = resolve(desktop, path, true);
    // Wrapped, not rebuilt from text, so the resolution's own error goes along with the longer
    // message.
    if (!resolved) return fail(Error::wrap(fmt::format("无法打开设备条目「{}」：{}", baseNameAny(path), resolved.error().message()),
                                           resolved.error()));
    auto item = shellItemOf(resolved->abs.get());
    if (!item) return fail(fmt::format("无法打开设备条目「{}」：{}", baseNameAny(path), item.error().message()));
    out.shell = std::move(*item);
    // Moved only now, because shellItemOf above still reads the list.
    out.abs = std::move(resolved->abs);
    out.parent = std::move(resolved->parent);
    out.child = std::move(resolved->child);
    return out;
}

Result<ShellPtr<IShellItem>> Devices::shellItemAny(IShellFolder* desktop, const std::string& path) {
    auto item = opItemAny(desktop, path);
    if (!item) return fail(item.error());
    return std::move(item->shell);
}

Result<NameSet> Devices::dirNameSet(IShellFolder* desktop, const std::string& dir) {
    NameSet set;
    if (!isMtpPath(dir)) {
        auto entries = readLocalDir(trim(dir));
        if (!entries) return fail(entries.error());
        // The set holds name keys, not names, so every lookup and insertion has to go through
        // nameKey as well.
        for (const auto& e : *entries) set.insert(nameKey(e.name));
        return set;
    }
    auto item = resolve(desktop, dir, true);
    if (!item) return fail(item.error());
    if (!item->isDir) return fail("目标不是文件夹");
    ShellPtr<IShellFolder> folder = std::move(item->folder);
    if (!folder) return fail("无法打开目标文件夹（设备可能已断开）");
    auto en = shellEnumPidl(folder.get(), kEnumAll);
    // Without an enumerator the folder counts as empty and no clash is found in it.
    if (!en) return set;
    auto folder2 = shellQuery<IShellFolder2>(folder.get(), IID_IShellFolder2);
    // The last argument leaves out size and date, which a name check does not need and which would
    // cost extra reads from the device.
    while (auto c = shellNextChildInfo(en.get(), folder.get(), folder2.get(), false))
        if (!c->display.empty()) set.insert(nameKey(c->name));
    return set;
}

Status Devices::transferOne(IShellFolder* desktop, const std::string& op, const std::string& source,
                            const std::string& dstDir, const std::string& name) {
    auto src = opItemAny(desktop, source);
    if (!src) return fail(src.error());
    auto dst = opItemAny(desktop, dstDir);
    if (!dst) return fail(dst.error());
    // The target name is always given in full: an empty `name` is replaced by the source's own.
    const std::string target = name.empty() ? baseNameAny(source) : name;
    return deps_.ops->transfer(op == "move" ? "move" : "copy", src->view(), dst->view(), target);
}

namespace {

// One source of a job: its size, date and folder flag, and the request's side of it (for a device
// item what its resolution, done once for the whole item, bound; the shell item is made when the
// request is), or the resolution's error.
struct SourceItem {
    SizeDate info;
    OpItem item;
    std::optional<Error> error;
};

// Looks at one source without making its shell item. A device path that does not resolve leaves
// its error in the result, so that the job can still report the item before it counts the failure.
SourceItem sourceItem(Devices& devices, IShellFolder* desktop, const std::string& path, ResolveMemo* memo = nullptr) {
    SourceItem out;
    if (isMtpPath(path)) {
        auto item = devices.resolve(desktop, path, true, memo);
        if (!item) {
            out.error = item.error();
            return out;
        }
        out.info.isDir = item->isDir;
        // Has to run before the moves below, which empty the fields it reads. A folder keeps size
        // and date at 0.
        if (!item->isDir) {
            ItemDetails d = shellItemDetails(item->abs.get(), false, item->parent.get(), item->child.get());
            out.info.size = d.size;
            out.info.modified = d.modified;
        }
        out.item.abs = std::move(item->abs);
        out.item.parent = std::move(item->parent);
        out.item.child = std::move(item->child);
        return out;
    }
    out.item.localPath = trim(path);
    auto st = statNoFollow(trim(path));
    // A local path that cannot be read is not an error yet: its values stay 0, and making the
    // shell item later decides.
    if (!st) return out;
    out.info.isDir = st->isDir;
    out.info.size = st->isDir ? 0 : st->size;
    out.info.modified = unixSecondsFromFileTime(uint64_t(st->modifiedNs));
    return out;
}

SizeDate itemSizeDate(Devices& devices, IShellFolder* desktop, const std::string& path) {
    // Used for the existing item in a conflict question; if it cannot be resolved the question
    // shows zeros and is asked all the same.
    return sourceItem(devices, desktop, path).info;
}

// Gives a source already looked at its shell item.
Status makeShellItemOfSource(SourceItem& src, const std::string& path) {
    const std::string name = baseNameAny(path);
    // The error has to be tested first: a device item that failed to resolve has no absolute list
    // either, and would be taken for a local path below.
    if (src.error) return fail(Error::wrap(fmt::format("无法打开设备条目「{}」：{}", name, src.error->message()), *src.error));
    if (!src.item.abs) {
        auto item = createShellItem(trim(path), IID_IShellItem);
        if (!item) return fail(fmt::format("无法打开设备条目「{}」：{}", name, item.error().message()));
        src.item.shell = ShellPtr<IShellItem>(static_cast<IShellItem*>(*item));
        return {};
    }
    auto item = shellItemOf(src.item.abs.get());
    if (!item) return fail(fmt::format("无法打开设备条目「{}」：{}", name, item.error().message()));
    src.item.shell = std::move(*item);
    return {};
}


}  // namespace

// ---- batch jobs -----------------------------------------------------------------------------

namespace {

// The counts of one batch job: an item that fails counts and gives the summary its first message;
// a request the user cancelled stops the job; one that says the device is gone ends its session.
struct JobTally {
    // The running result of the job, which the item loops also change directly for done, skipped
    // and cancelled items.
    FileOpOutcome out;

    void failItem(const std::string& text) {
        ++out.failed;
        if (out.message.empty()) out.message = text;
    }
    // What the item loop does after a failed request: nothing (go on with the next item), or end
    // the session with the status given.
    std::optional<Status> requestFailed(const Error& e) {
        if (e.is(errOpCanceled)) {
            out.canceled = true;
            // A cancelled request ends the session with success; the flag alone tells of it, and
            // finish does not add an error message.
            return Status{};
        }
        // Counted before the device test, so the item that met the lost device is in the total. If
        // the third of ten sources does, after two copies, the summary has two done and one
        // failed.
        failItem(e.message());
        if (isDeviceGoneErr(&e)) return fail(e);
        return std::nullopt;
    }
    // A session that could not run (or ended early) fails every item when none was counted.
    void finish(FileOpRegistry& ops, int64_t opId, const Status& session) {
        if (!session) {
            if (out.message.empty()) out.message = session.error().message();
            // Covers a session that failed before its first item, for example because the target
            // folder could not be read: with five sources, five are reported as failed.
            if (out.done == 0 && out.failed == 0) out.failed = out.total;
        }
        ops.emitDone(opId, out);
        ops.end(opId);
    }
};

}  // namespace

int64_t Devices::transferAsync(const std::string& op, const std::vector<std::string>& sources, const std::string& dstDir) {
    FileOpHandle h = deps_.fileOps->begin(op, int64_t(sources.size()));
    // Sent before the thread starts, so the first report, 0 of n, comes ahead of the reports of
    // the job itself.
    deps_.fileOps->emitDeviceProgress(h.id, 0, int64_t(sources.size()), "", "", 0, op);
    // The paths are copied because this call returns while the job runs. The device object is
    // captured as a bare pointer and must outlive the job.
    startOnOwnSta([this, h, op, sources, dstDir] { runTransferJob(h.id, h.token, op, sources, dstDir); });
    return h.id;
}

void Devices::runTransferJob(int64_t opId, const CancelToken& token, const std::string& op,
                             const std::vector<std::string>& sources, const std::string& dstDir) {
    FileOpRegistry& ops = *deps_.fileOps;
    const int64_t total = int64_t(sources.size());
    JobTally tally{{op, 0, total, 0, "", false, 0}};
    FileOpOutcome& out = tally.out;
    auto failItem = [&](const std::string& text) { tally.failItem(text); };
    Status session = mtpShellSession([&](IShellFolder* desktop) -> Status {
        // Read once for the whole job; the loop adds the names it creates instead of listing the
        // folder again for every source.
        auto names = dirNameSet(desktop, dstDir);
        if (!names) return fail(names.error());
        OpItem dst;                    // made at the first transfer, used by every item
        ResolveMemo memo = resolveMemoFor(sources);  // the sources' folders, bound (or listed) once
        for (size_t i = 0; i < sources.size(); ++i) {
            // Cancellation is looked at between items. A transfer already handed to the shell runs
            // to its end first.
            if (token.canceled()) {
                out.canceled = true;
                return {};
            }
            const std::string& source = sources[i];
            const std::string name = baseNameAny(source);
            if (name.empty()) {
                failItem("设备根目录不能作为来源");
                continue;
            }
            // The memo lets sources from the same folder share its bound folder, or its single
            // listing, instead of walking down from the desktop each time.
            SourceItem src = sourceItem(*this, desktop, source, &memo);
            const SizeDate& srcInfo = src.info;
            ops.emitDeviceProgress(opId, int64_t(i), total, name, name, srcInfo.isDir ? 0 : srcInfo.size, op);
            if (isForeignVirtualPath(source) || isForeignVirtualPath(dstDir)) {
                failItem("暂不支持在压缩包 / FTP / WebDAV 与设备之间直接传输（请先复制到本地）");
                continue;
            }
            // A move into the folder the item is already in has nothing to do and counts as
            // skipped. A copy there goes on and meets its own name in the set, which leads to the
            // conflict question.
            if (op == "move" && sameDirAny(source, dstDir)) {
                ++out.skipped;
                continue;
            }
            std::string target = name;
            if (names->contains(nameKey(name))) {
                // Worked out before asking, so the question can show the very name that "rename"
                // will use.
                const std::string freeName = uniqueNameInSet(*names, name);
                const SizeDate dstInfo = itemSizeDate(*this, desktop, joinAny(dstDir, name));
                ConflictQuestion q{opId, int64_t(i) + 1, total, name, srcInfo.isDir, source, dstDir, total == 1,
                                   srcInfo.size, srcInfo.modified, dstInfo.size, dstInfo.modified, freeName};
                const std::string answer = ops.asks().askConflict(q);
                // An empty answer cancels the rest of the job, not just this item. An answer other
                // than "skip" or "rename" leaves the target name unchanged, and the shell then
                // replaces the existing item.
                if (answer.empty()) {
                    out.canceled = true;
                    return {};
                }
                if (answer == "skip") {
                    ++out.skipped;
                    continue;
                }
                if (answer == "rename") target = freeName;
            }
            Status st = [&]() -> Status {
                if (Status made = makeShellItemOfSource(src, source); !made) return made;
                // Made when the first item needs it and then kept, so a job whose items are all
                // skipped never opens it. After a failure it stays empty, and the next item tries
                // again.
                if (!dst.shell) {
                    auto made = opItemAny(desktop, dstDir);
                    if (!made) return fail(made.error());
                    dst = std::move(*made);
                }
                return deps_.ops->transfer(op == "move" ? "move" : "copy", src.item.view(), dst.view(), target);
            }();
            if (!st) {
                // The status returned is success for a cancelled request and the error for a lost
                // device; other failures go on to the next item.
                if (auto end = tally.requestFailed(st.error())) return *end;
                continue;
            }
            // Without this, two sources called "x.jpg" from different folders would not clash, and
            // the second would silently replace the first.
            names->insert(nameKey(target));
            ++out.done;
            ops.emitDeviceProgress(opId, out.done, total, name, "", 0, op);
        }
        return {};
    });
    tally.finish(ops, opId, session);
}

int64_t Devices::deleteAsync(const std::vector<std::string>& paths) {
    FileOpHandle h = deps_.fileOps->begin("purge", int64_t(paths.size()));
    deps_.fileOps->emitProgress(h.id, 0, int64_t(paths.size()), "", "purge");
    // The same lifetime rule as for transfers holds: the paths are copied, the device object has
    // to outlive the job.
    startOnOwnSta([this, h, paths] { runDeleteJob(h.id, h.token, paths); });
    return h.id;
}

void Devices::runDeleteJob(int64_t opId, const CancelToken& token, const std::vector<std::string>& paths) {
    FileOpRegistry& ops = *deps_.fileOps;
    const int64_t total = int64_t(paths.size());
    JobTally tally{{"purge", 0, total, 0, "", false, 0}};
    FileOpOutcome& out = tally.out;
    auto failItem = [&](const std::string& text) { tally.failItem(text); };
    Status session = mtpShellSession([&](IShellFolder* desktop) -> Status {
        for (size_t i = 0; i < paths.size(); ++i) {
            if (token.canceled()) {
                out.canceled = true;
                return {};
            }
            const std::string name = mtpBaseName(paths[i]);
            // An empty base name means the path is a device itself, which must not reach the
            // delete request. It counts as a failed item and the loop goes on.
            if (name.empty()) {
                failItem("设备根目录不能删除");
                continue;
            }
            ops.emitProgress(opId, int64_t(i), total, name, "purge");
            auto item = shellItemAny(desktop, paths[i]);
            if (!item) {
                failItem(item.error().message());
                continue;
            }
            Status st = deps_.ops->remove(item->get());
            // The shell item is let go before the result is examined, so no reference to it is
            // held while the loop goes on or ends.
            item->reset();
            if (!st) {
                if (auto end = tally.requestFailed(st.error())) return *end;
                continue;
            }
            ++out.done;
            ops.emitProgress(opId, out.done, total, name, "purge");
        }
        return {};
    });
    tally.finish(ops, opId, session);
}

// ---- synchronous operations -------------------------------------------------------------------

Result<std::string> Devices::rename(const std::string& path, const std::string& newName) {
    auto valid = validateName(newName);
    if (!valid) return fail(valid.error());
    // The name is taken from the check's result, not from the argument, so the clash test, the
    // request and the returned path agree.
    const std::string name = *valid;
    const std::string old = mtpBaseName(path);
    if (old.empty()) return fail("设备根目录不能重命名");
    const std::string parent = mtpParentOf(path);
    // Exactly the same spelling needs no request, so no thread is started and no device is
    // touched.
    if (name == old) return trim(path);
    Status st = runOnOwnSta([&]() -> Status {
        return mtpShellSession([&](IShellFolder* desktop) -> Status {
            auto set = dirNameSet(desktop, parent);
            if (!set) return fail(set.error());
            // The item's own key is taken out first; otherwise a new spelling that shares the old
            // key would be refused as a clash with itself.
            set->erase(nameKey(old));
            if (set->contains(nameKey(name))) return fail("已存在同名项目");
            auto item = shellItemAny(desktop, path);
            if (!item) return fail(item.error());
            return deps_.ops->rename(item->get(), name);
        });
    });
    if (!st) return fail(st.error());
    dirs_.clear();  // names below the old one lead nowhere now
    // Built from the names, without asking the device again how it stored the item.
    return mtpJoin(parent, name);
}

Result<std::string> Devices::createFolder(const std::string& dir, const std::string& rawName) {
    auto valid = validateName(rawName);
    if (!valid) return fail(valid.error());
    const std::string name = *valid;
    // The outer call provides the apartment that the file-operation object needs, the inner one
    // the shell session. Local variables may be captured by reference because both finish before
    // this function goes on.
    Status st = runOnOwnSta([&]() -> Status {
        return mtpShellSession([&](IShellFolder* desktop) -> Status {
            auto set = dirNameSet(desktop, dir);
            if (!set) return fail(set.error());
            // A taken name is refused here, whereas createFile picks a free one.
            if (set->contains(nameKey(name))) return fail("已存在同名项目");
            auto folder = shellItemAny(desktop, dir);
            if (!folder) return fail(folder.error());
            return deps_.ops->newItem(folder->get(), name, true);
        });
    });
    if (!st) return fail(st.error());
    return mtpJoin(dir, name);
}

Result<std::string> Devices::createFile(const std::string& dir, const std::string& rawName) {
    auto valid = validateName(rawName);
    if (!valid) return fail(valid.error());
    // Not const, and declared outside the callback, because the name chosen in there is needed for
    // the path returned below.
    std::string name = *valid;
    Status st = runOnOwnSta([&]() -> Status {
        return mtpShellSession([&](IShellFolder* desktop) -> Status {
            auto set = dirNameSet(desktop, dir);
            if (!set) return fail(set.error());
            // With the name free in the folder as just read, the request has nothing to replace
            // and the caller gets a new file.
            name = uniqueNameInSet(*set, name);
            auto folder = shellItemAny(desktop, dir);
            if (!folder) return fail(folder.error());
            return deps_.ops->newItem(folder->get(), name, false);
        });
    });
    if (!st) return fail(st.error());
    return mtpJoin(dir, name);
}

Result<std::string> Devices::copyOrMoveOne(const std::string& op, const std::string& source, const std::string& dstDir) {
    std::string name = baseNameAny(source);
    if (name.empty()) return fail("设备根目录不能作为来源");
    Status st = runOnOwnSta([&]() -> Status {
        return mtpShellSession([&](IShellFolder* desktop) -> Status {
            auto set = dirNameSet(desktop, dstDir);
            if (!set) return fail(set.error());
            // No question is asked for a single transfer: a clash is settled by a free name, and
            // the existing item stays.
            name = uniqueNameInSet(*set, name);
            return transferOne(desktop, op, source, dstDir, name);
        });
    });
    if (!st) return fail(st.error());
    // The target may be a local folder as well as a device one, hence joinAny. The path carries
    // the name finally used, which can differ from the source's.
    return joinAny(dstDir, name);
}

}  // namespace tarvok
