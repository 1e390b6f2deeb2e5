/*
 * Carries a file job over to an elevated process and brings its progress and counts back into the
 * job. The parent asks the user, settles name conflicts, writes the plan, starts the child and
 * polls until the child exits, the job is cancelled or the deadline passes. The child verifies the
 * plan, works through the items one after another and records progress and a result beside it. The
 * shared folder has to outlive the child, so when the parent stops early it passes the folder and
 * the process handle to a waiting thread.
 */
#include "fs/fileop_elevated_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/digest_windows.h"
#include "base/handles.h"
#include "base/own_thread.h"
#include "base/paths.h"
#include "base/plain_files.h"
#include "base/text.h"
#include "base/user_security_windows.h"
#include "fs/file_identity_windows.h"
#include "fs/free_names.h"
#include "fs/inuse_retry.h"
#include "fs/movecopy.h"
#include "fs/pendingask.h"
#include "fs/recyclebin_windows.h"
#include "fs/tree_walk_windows.h"
#include "gen/fs_events.h"

namespace tarvok {

namespace {

using OJson = nlohmann::ordered_json;

constexpr const char* kSwitch = "--fileop-elevated";
// One round of the parent's wait is up to six steps of kCancelCheck (300 / 50), and progress is
// read once per round.
constexpr auto kPollInterval = std::chrono::milliseconds(300);
constexpr auto kCancelCheck = std::chrono::milliseconds(50);
constexpr auto kDeadline = std::chrono::hours(6);
constexpr auto kProgressEvery = std::chrono::milliseconds(200);
constexpr size_t kPlanLimit = 256u << 20;   // far above any plan a job can build
constexpr size_t kRecordLimit = 1u << 20;  // progress and result records

// ---- the child program ----------------------------------------------------------------------

std::string elevatedChildProgram(const ElevationJob& job) { return job.program.empty() ? exePath() : job.program; }

// ---- the shared files -----------------------------------------------------------------------

Status writeJSONFile(const std::string& path, const OJson& value) { return replacePlainFile(path, value.dump()); }

// Writes to "<path>.tmp" and renames it over `path`: a reader sees the old or the new record whole.
void writeJSONAtomic(const std::string& path, const OJson& value) {
    const std::string tmp = path + ".tmp";
    // When the companion file cannot be written the rename is skipped, so the previous record
    // stays in place.
    if (!replacePlainFile(tmp, value.dump())) return;
    MoveFileExW(toWide(tmp).c_str(), toWide(path).c_str(), MOVEFILE_REPLACE_EXISTING);
}

// Parsing runs with exceptions off and yields a discarded value on bad text. A success is always a
// JSON object, which lets callers look up keys without checking again.
Result<nlohmann::json> readJSONRecord(const std::string& path) {
    auto text = readPlainFile(path, kRecordLimit);
    if (!text) return fail(std::move(text.error()));
    if (text->empty()) return fail("空文件：" + path);
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return fail("格式错误：" + path);
    return j;
}

// A missing key or a value that does not convert to T gives the fallback, so an incomplete record
// or plan never throws out of the polling loop or the child.
template <class T>
T field(const nlohmann::json& j, const char* key, T fallback) {
    auto it = j.find(key);
    if (it == j.end()) return fallback;
    try {
        return it->get<T>();
    } catch (const nlohmann::json::exception&) {
        return fallback;
    }
}

// The keys must match those runFileOpElevatedChild reads back: field() would silently turn a
// renamed one into an empty text or a zero.
OJson planJson(const std::string& op, const std::string& dstDir, const std::vector<ElevatedPlanItem>& items) {
    OJson list = OJson::array();
    for (const auto& it : items) list.push_back(OJson{{"src", it.src}, {"targetName", it.targetName}, {"size", it.size}});
    return OJson{{"op", op}, {"dstDir", dstDir}, {"items", std::move(list)}};
}

// ---- the hand-over folder -------------------------------------------------------------------

// "tarvok-fileop<random>" in the temporary folder, made new (never an existing folder or link) and
// open to the current user alone. Removed with its contents when the owner lets go of it.
class HandOverFolder {
public:
    HandOverFolder() = default;
    HandOverFolder(const HandOverFolder&) = delete;
    HandOverFolder& operator=(const HandOverFolder&) = delete;
    // The source's path is emptied, so of all the objects a folder passes through only the last
    // one removes it.
    HandOverFolder(HandOverFolder&& o) noexcept : path_(std::exchange(o.path_, {})) {}
    ~HandOverFolder() {
        if (!path_.empty()) removeTree(path_);
    }
    const std::string& path() const { return path_; }

    static Result<HandOverFolder> create() {
        UserOnlySecurity security;
        if (auto s = security.init(); !s) return fail(std::move(s.error()));
        DWORD lastErr = 0;
        // CreateDirectoryW fails on a name that exists, which is what guarantees a new folder.
        // Only that error is worth another random name; any other ends the loop at once and is
        // reported.
        for (int attempt = 0; attempt < 16; ++attempt) {
            uint32_t r = 0;
            if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&r), sizeof r,
                                                BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
                return fail(lastError("BCryptGenRandom"));
            const std::string path = joinPath(tempDir(), "tarvok-fileop" + std::to_string(r));
            if (CreateDirectoryW(toWide(path).c_str(), security.attributes())) {
                HandOverFolder f;
                f.path_ = path;
                return f;
            }
            lastErr = GetLastError();
            if (lastErr != ERROR_ALREADY_EXISTS) break;
        }
        return fail(win32Error("CreateDirectory", lastErr));
    }

private:
    std::string path_;
};

// ---- starting the child ---------------------------------------------------------------------

struct StartedChild {
    UniqueHandle process;
    DWORD error = 0;
};

// Starts `program` with the "runas" verb (the system's elevation prompt), hidden, and keeps its
// process handle; error 1223 when the user declined the prompt.
StartedChild shellExecuteRunAsStart(const std::string& program, const std::string& args, const std::string& dir) {
    const std::wstring file = toWide(program), params = toWide(args), folder = toWide(dir);
    SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof sei;
    // SEE_MASK_NOCLOSEPROCESS makes the call return the process handle, which the parent waits on
    // and must close itself; `out.process` takes it over. SEE_MASK_FLAG_NO_UI keeps the system
    // from showing its own error box, as the job reports the error.
    sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;  // 0x440
    sei.lpVerb = L"runas";
    sei.lpFile = file.c_str();
    sei.lpParameters = params.c_str();
    sei.lpDirectory = folder.c_str();
    sei.nShow = SW_HIDE;
    StartedChild out;
    if (!ShellExecuteExW(&sei)) {
        out.error = GetLastError();
        // The caller takes zero to mean the child started, so a failure without a code is given
        // one.
        if (out.error == 0) out.error = ERROR_GEN_FAILURE;
        return out;
    }
    out.process.reset(sei.hProcess);
    if (!out.process) out.error = ERROR_INVALID_HANDLE;  // started, but nothing to wait for
    return out;
}

}  // namespace

// ---- parent side ----------------------------------------------------------------------------

void emitElevatedProgress(FileOpRegistry& ops, int64_t opId, const std::string& op, const std::string& fileName,
                          const std::string& curFile, int64_t current, int64_t total, int64_t doneBytes,
                          int64_t totalBytes, int64_t curFileSize, int64_t curFileDone) {
    // The record takes totalBytes before doneBytes, the reverse of the parameters. Both are
    // int64_t, so the compiler would not notice a swap.
    const ByteProgress p{current, total, fileName, curFile, totalBytes, doneBytes, curFileSize, curFileDone};
    ops.storeByteProgress(opId, p);
    ops.emitByteProgress(opId, op, p);
}

namespace {

// The elevation question was refused, withdrawn or never answered: the job ends as cancelled and
// says what became of the items that needed the administrator (nothing was done to them).
ElevatedOutcome notElevated(int64_t count) {
    ElevatedOutcome out;
    out.cancelled = true;
    out.message = fmt::format("已取消：{} 项需要管理员权限，未以管理员身份继续，这些项目未处理", count);
    return out;
}

}  // namespace

ElevatedOutcome handleElevation(const ElevationJob& job, const std::string& dstDir, const std::vector<PlanItem>& remaining,
                                OpReporter& reporter) {
    ElevatedOutcome out;
    int64_t bytes = 0;
    for (const auto& it : remaining) bytes += it.size;
    if (!job.ops->asks().askElevate(job.opId, job.op, dstDir, static_cast<int64_t>(remaining.size()), bytes))
        return notElevated(static_cast<int64_t>(remaining.size()));
    // A copy, because skipped items move its indexBase while `job.indexBase` must stay put to
    // number the conflict questions below.
    ElevationJob run = job;
    std::vector<ElevatedPlanItem> plan;
    int64_t doneBytesBase = reporter.doneBytes();
    for (size_t i = 0; i < remaining.size(); ++i) {
        const PlanItem& item = remaining[i];
        if (job.token.canceled()) {
            out.cancelled = true;
            return out;
        }
        // A skipped item counts as passed. Its bytes go to the reporter and to the base the
        // child's bytes are added to, and the index base moves on: with indexBase 4 and one skip,
        // the child's first item is shown as 4 + 1 + 1 = 6.
        auto skip = [&] {
            ++out.skipped;
            reporter.account(item.size);
            doneBytesBase += item.size;
            ++run.indexBase;
        };
        // Moving an item into the folder it is already in would change nothing, so it is skipped
        // without a question.
        if (job.op == "move" && sameFolder(parentDir(item.src), dstDir)) {
            skip();
            continue;
        }
        std::string targetName = item.targetName;
        // The denied item's conflict was answered before the denial; the others are asked now,
        // while the other item is still there.
        if (i > 0 && item.conflict && nameExistsIn(dstDir, targetName)) {
            // The position is the one in the whole job: with indexBase 4, the third remaining item
            // (i = 2) is asked about as number 7. The last argument is true only for the final
            // remaining item.
            const std::string answer =
                job.ops->asks().askLocalConflict(job.opId, job.indexBase + static_cast<int64_t>(i) + 1, job.itemTotal,
                                                 item.src, dstDir, remaining.size() - i == 1);
            // An empty answer cancels the whole job. Nothing has been started yet, so the plan
            // built so far is simply dropped.
            if (answer.empty()) {
                out.cancelled = true;
                return out;
            }
            if (answer == "skip") {
                skip();
                continue;
            }
            // Any answer other than "skip" and "rename" leaves the planned name alone, and the
            // child then replaces what exists under it.
            if (answer == "rename") {
                auto free = uniqueTargetName(dstDir, baseName(item.src));
                if (free) targetName = *free;
            }
        }
        if (targetName.empty()) targetName = baseName(item.src);
        plan.push_back({item.src, targetName, item.size});
    }
    // With every item skipped there is nothing to elevate, and the system's prompt is not shown.
    if (plan.empty()) return out;
    // The outcome of the run replaces `out` as a whole and knows nothing of skips, so their count
    // is carried across the assignment.
    const int64_t skipped = out.skipped;
    out = runElevatedFileOp(run, dstDir, plan, doneBytesBase, reporter.totalBytes());
    out.skipped = skipped;
    return out;
}

// Deleting has no target names and so no conflict questions: each item is planned with an empty
// name, and nothing is skipped.
ElevatedOutcome handleElevationDelete(const ElevationJob& job, const std::vector<DelItem>& remaining, int64_t doneBytes,
                                      int64_t totalBytes) {
    ElevatedOutcome out;
    int64_t bytes = 0;
    for (const auto& it : remaining) bytes += it.size;
    if (!job.ops->asks().askElevate(job.opId, job.op, "", static_cast<int64_t>(remaining.size()), bytes))
        return notElevated(static_cast<int64_t>(remaining.size()));
    std::vector<ElevatedPlanItem> plan;
    for (const auto& it : remaining) {
        if (job.token.canceled()) {
            out.cancelled = true;
            return out;
        }
        plan.push_back({it.path, "", it.size});
    }
    return runElevatedFileOp(job, "", plan, doneBytes, totalBytes);
}

namespace {

// After a cancel the child runs on: its folder goes once it has exited.
void removeWhenExited(UniqueHandle process, HandOverFolder folder) {
    // The lambda owns both the handle and the folder, so the endless wait blocks only this thread
    // and not the job. Removing the folder sooner could take the plan away before the child has
    // read it, or leave it nowhere to put its result.
    runOnOwnThread([process = std::move(process), folder = std::move(folder)]() mutable {
        WaitForSingleObject(process.get(), INFINITE);
        process.reset();
        { HandOverFolder gone = std::move(folder); }
    });
}

}  // namespace

// On an ordinary return the local `folder` removes the shared files as it goes out of scope, which
// is why the result is read before returning. The deadline and cancel exits move the folder away
// first, since the child is still running then.
ElevatedOutcome runElevatedFileOp(const ElevationJob& job, const std::string& dstDir,
                                  const std::vector<ElevatedPlanItem>& items, int64_t doneBytesBase, int64_t totalBytes) {
    ElevatedOutcome out;
    if (items.empty()) return out;
    auto failWith = [&](std::string message) {
        out.message = std::move(message);
        return out;
    };
    const std::string program = elevatedChildProgram(job);
    if (program.empty()) return failWith("无法定位程序自身路径：" + win32Message(GetLastError()));

    auto folder = HandOverFolder::create();
    if (!folder) return failWith("创建临时目录失败：" + folder.error().message());
    const std::string planPath = joinPath(folder->path(), "plan.json");
    // The same string is hashed and written. The child hashes the raw bytes it reads, so any
    // change of format between the two steps would make it refuse the plan.
    const std::string planText = planJson(job.op, dstDir, items).dump();
    auto digest = sha256Hex(planText);
    if (!digest) return failWith("写入计划文件失败：" + digest.error().message());
    if (auto s = replacePlainFile(planPath, planText); !s) return failWith("写入计划文件失败：" + s.error().message());

    // The plan path is quoted because the temporary folder's path may contain spaces; the hex
    // digest needs no quotes.
    StartedChild child =
        shellExecuteRunAsStart(program, std::string(kSwitch) + " \"" + planPath + "\" " + *digest, folder->path());
    // A declined system prompt ends the job as cancelled, not as failed, though it still carries a
    // message.
    if (child.error == ERROR_CANCELLED) {
        out.cancelled = true;
        return failWith("已取消：该操作需要管理员权限");
    }
    if (child.error) return failWith("提权启动失败：" + win32Message(child.error));

    const auto itemTotal = job.itemTotal;
    // Sent before the child has written anything, so the display already shows where the job
    // stands.
    emitElevatedProgress(*job.ops, job.opId, job.op, "", "", job.indexBase, itemTotal, doneBytesBase, totalBytes, 0, 0);
    const std::string progressPath = joinPath(folder->path(), "progress.json");
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    // The child's first record has an empty item name; the last name seen is kept so that an empty
    // one never replaces it.
    std::string lastItem;
    // The child counts from the start of its own plan, so the bases are added: indexBase 4 and
    // index 2 give item 6, and 1000 bytes done before plus 500 give 1500. A record that is not
    // there yet or cannot be read skips this round only.
    auto relayProgress = [&] {
        auto p = readJSONRecord(progressPath);
        if (!p) return;
        const std::string cur = field<std::string>(*p, "curItem", "");
        if (!cur.empty()) lastItem = cur;
        emitElevatedProgress(*job.ops, job.opId, job.op, lastItem, field<std::string>(*p, "curFile", ""),
                             job.indexBase + field<int64_t>(*p, "index", 0), itemTotal,
                             doneBytesBase + field<int64_t>(*p, "doneBytes", 0), totalBytes,
                             field<int64_t>(*p, "curSize", 0), field<int64_t>(*p, "curDone", 0));
    };
    while (!job.token.canceled()) {
        if (std::chrono::steady_clock::now() > deadline) {
            // The child is left running; its folder goes when it has exited.
            removeWhenExited(std::move(child.process), std::move(*folder));
            return failWith("提权操作超时（超过 6h0m0s）");
        }
        relayProgress();
        // Waiting on the process itself, in short steps that notice a cancel: its exit ends the
        // wait at once.
        bool exited = false;
        // Multiplying by zero gives a zero of the same duration type. A cancel is noticed after at
        // most one 50 ms step, without reading the progress file that often.
        for (auto waited = kCancelCheck * 0; !exited && waited < kPollInterval && !job.token.canceled();
             waited += kCancelCheck)
            exited = WaitForSingleObject(child.process.get(), static_cast<DWORD>(kCancelCheck.count())) == WAIT_OBJECT_0;
        if (!exited) continue;
        relayProgress();  // the child's last state reaches the window too

        // Starts as a failure, so an exit code that cannot be read does not count as success.
        DWORD code = 1;
        GetExitCodeProcess(child.process.get(), &code);
        auto result = readJSONRecord(joinPath(folder->path(), "result.json"));
        out.done = result ? field<int64_t>(*result, "done", 0) : 0;
        out.failed = result ? field<int64_t>(*result, "failed", 0) : 0;
        // Without a usable count the exit code speaks for the whole plan: for three items, code 0
        // gives three done and any other code three failed. This covers a child that ended before
        // writing its result.
        if (out.done == 0 && out.failed == 0) {
            (code == 0 ? out.done : out.failed) = static_cast<int64_t>(items.size());
        }
        if (out.failed > 0) {
            out.message = result ? field<std::string>(*result, "message", "") : "";
            if (out.message.empty()) out.message = fmt::format("提权操作失败（退出码 {}）", code);
        }
        return out;
    }
    // Cancelled: the child is not told and finishes its plan, which it may still be reading.
    removeWhenExited(std::move(child.process), std::move(*folder));
    out.cancelled = true;
    return out;
}

// ---- child side -----------------------------------------------------------------------------

FileProgressSink::FileProgressSink(std::string path, int64_t totalBytes) : path_(std::move(path)) {
    rec_.totalBytes = totalBytes;
}

// Entered with `lock` held and, when it writes, left with it released, so callers must not touch
// rec_ afterwards. The record is copied under the lock and the slow file work uses the copy. An
// unforced call within 200 ms of the last write returns early; its bytes stay in rec_ and go out
// with the next write.
void FileProgressSink::write(bool force, std::unique_lock<std::mutex>& lock) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastWrite_ < kProgressEvery) return;
    lastWrite_ = now;
    const Record r = rec_;
    lock.unlock();
    writeJSONAtomic(path_, OJson{{"index", r.index},
                                 {"done", r.done},
                                 {"failed", r.failed},
                                 {"curItem", r.curItem},
                                 {"curFile", r.curFile},
                                 {"doneBytes", r.doneBytes},
                                 {"curSize", r.curSize},
                                 {"curDone", r.curDone},
                                 {"totalBytes", r.totalBytes}});
}

// Clears the file fields along with the change of item, so a record never shows the previous
// item's file under the new name.
void FileProgressSink::setContext(int64_t index, const std::string& name) {
    std::unique_lock lock(mu_);
    rec_.index = index;
    rec_.curItem = name;
    rec_.curFile.clear();
    rec_.curSize = rec_.curDone = 0;
    write(true, lock);
}
void FileProgressSink::beginCur(const std::string& name, int64_t size) {
    std::unique_lock lock(mu_);
    rec_.curFile = name;
    rec_.curSize = size;
    rec_.curDone = 0;
    write(true, lock);
}
void FileProgressSink::addCur(int64_t bytes) {
    std::unique_lock lock(mu_);
    rec_.curDone += bytes;
    write(false, lock);
}
// Adds the size passed in, not the bytes seen by addCur: after 60 of 100 bytes, finishCur(100)
// raises doneBytes by 100. curDone is zeroed in the same step, so no record counts those bytes
// twice.
void FileProgressSink::finishCur(int64_t size) {
    std::unique_lock lock(mu_);
    if (size > 0) rec_.doneBytes += size;
    rec_.curSize = rec_.curDone = 0;
    write(true, lock);
}
// For bytes that never were a current file. Zero or less returns before the lock and causes no
// write.
void FileProgressSink::account(int64_t bytes) {
    if (bytes <= 0) return;
    std::unique_lock lock(mu_);
    rec_.doneBytes += bytes;
    write(true, lock);
}
void FileProgressSink::markDone(bool ok) {
    std::unique_lock lock(mu_);
    ++(ok ? rec_.done : rec_.failed);
    write(true, lock);
}

namespace {

bool knownOp(const std::string& op) { return op == "copy" || op == "move" || op == "delete" || op == "purge"; }

// Copy, move and purge report through the sink they are given. A move to the recycle bin has no
// sink, so the item is shown as one file around the call, and its bytes are counted even when the
// call fails.
Status runChildItem(const std::string& op, const std::string& dstDir, const ElevatedPlanItem& item,
                    FileProgressSink& sink) {
    // The parent already asked about every name conflict: what exists is replaced.
    if (op == "copy") return copyItem(item.src, dstDir, item.targetName, IfTargetExists::Replace, &sink, {});
    if (op == "move") return moveItem(item.src, dstDir, item.targetName, item.size, IfTargetExists::Replace, &sink, {});
    if (op == "purge") return removeTree(item.src, &sink);
    if (op == "delete") {
        sink.beginCur(baseName(item.src), item.size);
        Status st = inUseBackoffRetry([&] { return moveToRecycleBin(item.src, item.size); });
        sink.finishCur(item.size);
        return st;
    }
    return fail("未知操作：" + op);
}

}  // namespace

int runFileOpElevatedChild(const std::string& planPath, const std::string& planDigest) {
    const std::string folder = parentDir(planPath);
    const std::string resultPath = joinPath(folder, "result.json");
    // Every way out from here on goes through this, so the parent finds a record as well as an
    // exit code. A plain write is enough, because the parent reads the result only after the child
    // has exited.
    auto finish = [&](int64_t done, int64_t failed, const std::string& message, int code) {
        writeJSONFile(resultPath, OJson{{"done", done}, {"failed", failed}, {"message", message}});
        return code;
    };
    auto text = readPlainFile(planPath, kPlanLimit);
    // One failure is reported even though no item was tried: with both counts zero the parent
    // would put the whole plan down as failed.
    if (!text) return finish(0, 1, "读取计划失败：" + text.error().message(), 2);
    // The digest is taken from the buffer that is parsed below, not from a second read, so the
    // text that was checked is the text that is carried out.
    auto digest = sha256Hex(*text);
    if (!digest) return finish(0, 1, "读取计划失败：" + digest.error().message(), 2);
    if (planDigest.empty() || *digest != planDigest)
        return finish(0, 1, "计划校验失败：计划文件在交给提权进程后被改动过", 2);

    auto plan = nlohmann::json::parse(*text, nullptr, false);
    // The order matters: the lookup of "items" is valid only on an object, and on a missing key it
    // would insert a null.
    if (plan.is_discarded() || !plan.is_object() || !plan.contains("items") || !plan["items"].is_array())
        return finish(0, 1, "计划格式错误：" + std::string(plan.is_discarded() ? "不是有效的 JSON" : "缺少项目列表"), 2);
    const std::string op = field<std::string>(plan, "op", "");
    const std::string dstDir = field<std::string>(plan, "dstDir", "");
    if (!knownOp(op)) return finish(0, 1, "未知操作：" + op, 2);
    std::vector<ElevatedPlanItem> items;
    int64_t totalBytes = 0;
    for (const auto& it : plan["items"]) {
        if (!it.is_object()) return finish(0, 1, "计划格式错误：项目不是对象", 2);
        items.push_back({field<std::string>(it, "src", ""), field<std::string>(it, "targetName", ""),
                         field<int64_t>(it, "size", 0)});
        totalBytes += items.back().size;
    }
    if (items.empty()) return finish(0, 0, "", 0);
    const auto n = static_cast<int64_t>(items.size());
    // Delete and purge have no destination. If the folder cannot be created no item can succeed,
    // so all n are reported as failed.
    if (op == "copy" || op == "move") {
        if (auto s = createDirs(dstDir); !s) return finish(0, n, "创建目标目录失败：" + s.error().message(), 1);
    }

    FileProgressSink sink(joinPath(folder, "progress.json"), totalBytes);
    sink.setContext(0, "");
    int64_t done = 0, failed = 0;
    std::string message;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        // Counted from 1, so adding the parent's indexBase, the number of items before the plan,
        // gives the position in the job.
        sink.setContext(static_cast<int64_t>(i + 1), baseName(item.src));
        Status st = runChildItem(op, dstDir, item, sink);
        if (st) {
            ++done;
        } else {
            // A failure does not stop the loop, and only the first is described. With five items
            // of which the second and fourth fail, the result is 3 done, 2 failed, the second
            // item's message and exit code 1.
            if (++failed == 1) message = baseName(item.src) + ": " + st.error().message();
        }
        sink.markDone(bool(st));
    }
    return finish(done, failed, message, failed > 0 ? 1 : 0);
}

int fileOpElevatedRole(const std::vector<std::string>& args) {
    // args: program, switch, plan path, digest (a missing digest is refused by the child itself)
    return runFileOpElevatedChild(args.size() > 2 ? args[2] : "", args.size() > 3 ? args[3] : "");
}

}  // namespace tarvok
