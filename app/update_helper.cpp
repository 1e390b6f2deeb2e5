/*
 * Replaces an installed executable from a separate process and starts the result, with no state
 * but the files on disk. runApplyUpdateChild drives it: it decodes the arguments, waits for the
 * parent, then goes through verifiedCopy, updSwapExe and updLaunch, and a failure ends the run
 * with the exit code of that step. Nothing beside the target is touched before the parent has
 * ended, and the target itself only once the copy's digest has matched. The running program also
 * uses updPlaceFile and updSpawnDetached, before the hand-off.
 */
#include "app/update_helper.h"

#include <winsock2.h>
#include <windows.h>

#include <cctype>
#include <thread>

#include "app/update_support.h"
#include "base/console.h"
#include "base/digest_windows.h"
#include "base/duration.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/process_information_windows.h"
#include "base/text.h"
#include "fs/tree_walk_windows.h"
#include "webshell/updater.h"

namespace tarvok {

namespace {

constexpr auto kParentLimit = std::chrono::seconds(60);
constexpr auto kPoll = std::chrono::milliseconds(200);
// 30 attempts with a pause of 300 ms after each failed one make about 9 seconds of waiting before
// updSwapExe gives up.
constexpr int kSwapAttempts = 30;
constexpr auto kSwapPause = std::chrono::milliseconds(300);

std::wstring w(const std::string& s) { return toWide(s); }

// A folder of that name counts as missing, and so does a path whose attributes can't be read.
bool fileExists(const std::string& path) {
    const DWORD a = GetFileAttributesW(w(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

Status startDetached(const std::string& exe, const std::string& args, const std::string& folder, bool hidden) {
    // Only the program path is quoted here; args goes in as it stands, so callers quote its parts.
    // CreateProcessW may write into the command line, hence a mutable string.
    std::wstring cmd = w(args.empty() ? quoteArgAlways(exe) : quoteArgAlways(exe) + " " + args);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (hidden) {
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_HIDE;
    }
    PROCESS_INFORMATION pi{};
    const std::wstring dir = w(folder);
    DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | (hidden ? DETACHED_PROCESS : 0);
    // Out of any job the starter is in, so that it outlives the starter; without, when the job forbids that.
    BOOL ok = CreateProcessW(w(exe).c_str(), cmd.data(), nullptr, nullptr, FALSE, flags | CREATE_BREAKAWAY_FROM_JOB,
                             nullptr, folder.empty() ? nullptr : dir.c_str(), &si, &pi);
    // Access denied is the answer when the job forbids breaking away. Other errors are reported
    // without a second attempt.
    if (!ok && GetLastError() == ERROR_ACCESS_DENIED)
        ok = CreateProcessW(w(exe).c_str(), cmd.data(), nullptr, nullptr, FALSE, flags, nullptr,
                            folder.empty() ? nullptr : dir.c_str(), &si, &pi);
    if (!ok) return fail(lastError("启动 " + exe + " 失败"));
    adoptProcessInformation(pi);
    return {};
}

// Looks at the name of the folder that holds the file, not at the file's own name. It guards the
// removal of that whole folder at the end of the helper's run.
bool inStagingFolder(const std::string& file) {
    return baseName(parentDir(file)).starts_with(webshell::kUpdateStagingPrefix);
}

// Answers an empty string for anything but 64 hex digits (32 bytes). Lower-casing matters because
// verifiedCopy compares digests as plain strings.
std::string lowerHex64(std::string s) {
    if (s.size() != 64) return {};
    for (char& c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// Copies the package beside the target, where only who may replace the program may write, and
// checks the copy's digest; the copy is what gets swapped in.
Result<std::string> verifiedCopy(const std::string& staged, const std::string& target, const std::string& sha256) {
    const std::string copy = target + ".update-new";
    DeleteFileW(w(copy).c_str());
    if (!CopyFileW(w(staged).c_str(), w(copy).c_str(), FALSE)) return fail(lastError("复制更新包到程序目录失败"));
    // The digest is taken from the copy, since a digest of the staged file would say nothing about
    // the bytes that get swapped in.
    auto digest = sha256FileHex(copy);
    if (!digest) {
        DeleteFileW(w(copy).c_str());
        return fail(digest.error());
    }
    if (*digest != sha256) {
        DeleteFileW(w(copy).c_str());
        return fail("更新包 SHA-256 不符（应为 " + sha256 + "，实为 " + *digest + "）");
    }
    return copy;
}

}  // namespace

std::string updHexArg(std::string_view text) { return toHex(text); }

bool processElevated() {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
    TOKEN_ELEVATION e{};
    DWORD size = 0;
    const bool ok = GetTokenInformation(token.get(), TokenElevation, &e, sizeof e, &size);
    return ok && e.TokenIsElevated;
}

// Opens the process anew in each round and closes it before sleeping. The state is read before the
// deadline is tested, so even a limit of 0 checks once, and the wait can overrun the limit by
// about one poll.
bool updWaitExit(unsigned long pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        UniqueHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        if (!h) return true;
        DWORD code = 0;
        const bool read = GetExitCodeProcess(h.get(), &code);
        h.reset();
        if (!read || code != STILL_ACTIVE) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPoll);
    }
}

Status updPlaceFile(const std::string& source, const std::string& destination) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails with ERROR_NOT_SAME_DEVICE,
    // which leads to the copy below. Any other error ends the call with the source still in place.
    if (MoveFileExW(w(source).c_str(), w(destination).c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    const DWORD err = GetLastError();
    if (err != ERROR_NOT_SAME_DEVICE) return fail(win32Error("移动文件失败", err));
    UniqueFile in(CreateFileW(w(source).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!in) return fail(lastError("打开更新包失败"));
    // CREATE_ALWAYS empties an existing file, and share mode 0 keeps others from opening it while
    // it is half written.
    UniqueFile out(CreateFileW(w(destination).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr));
    if (!out) return fail(lastError("创建目标文件失败"));
    std::string buf(1 << 20, '\0');
    Status result;
    for (;;) {
        DWORD got = 0, put = 0;
        if (!ReadFile(in.get(), buf.data(), DWORD(buf.size()), &got, nullptr)) {
            result = fail(lastError("读取更新包失败"));
            break;
        }
        // A successful read of 0 bytes is the end of the file: 2.5 MiB takes reads of 1, 1 and 0.5
        // MiB, then one of 0.
        if (got == 0) break;
        if (!WriteFile(out.get(), buf.data(), got, &put, nullptr) || put != got) {
            result = fail(lastError("写入目标文件失败"));
            break;
        }
    }
    // Flushed before the source is deleted, so that the only complete copy isn't one still in the
    // cache.
    if (result && !FlushFileBuffers(out.get())) result = fail(lastError("写入目标文件失败"));
    // Both closed before either file is deleted.
    out.reset();
    in.reset();
    // A partial destination is removed and the source kept, so the caller can still use the
    // original path.
    if (!result) {
        DeleteFileW(w(destination).c_str());
        return result;
    }
    DeleteFileW(w(source).c_str());
    return {};
}

std::pair<int, Error> updSwapExe(const std::string& target, const std::string& newFile) {
    const std::string backup = target + ".bak";
    // The rename to the backup has no replace flag and would fail while an older ".bak" exists.
    DeleteFileW(w(backup).c_str());
    Error last;
    bool placingFailed = false;
    for (int attempt = 0; attempt < kSwapAttempts; ++attempt) {
        if (!MoveFileExW(w(target).c_str(), w(backup).c_str(), 0)) {
            last = Error::wrap("备份失败：" + lastError("重命名").message(), lastError("重命名"));
            std::this_thread::sleep_for(kSwapPause);
            continue;
        }
        // Until this succeeds no file bears the target's name. A copy made by verifiedCopy lies in
        // the same folder, so a plain rename normally does it.
        auto placed = updPlaceFile(newFile, target);
        if (placed) return {kUpdOk, Error()};
        placingFailed = true;
        last = Error::wrap("落新文件失败：" + placed.error().message(), placed.error());
        // Putting the backup back restores the state the next attempt starts from: target present,
        // ".bak" free. When that fails there is nothing left to rename, so the loop ends at once.
        if (!MoveFileExW(w(backup).c_str(), w(target).c_str(), 0)) {
            Error rollback = lastError("回滚");
            updLogf("⚠️ 回滚失败：%s（备份仍在 %s）", rollback.message(), backup);
            return {kUpdPlaceFailed, Error::wrap(last.message() + "；回滚失败：" + rollback.message(), last)};
        }
        std::this_thread::sleep_for(kSwapPause);
    }
    // One failed placing decides the code even if later attempts failed earlier: placing fails in
    // attempt 0, the backup in 1 to 29, and the answer is 14 with the backup's error.
    return {placingFailed ? kUpdPlaceFailed : kUpdBackupFailed, last};
}

Status updSpawnDetached(const std::string& exe, const std::string& args, const std::string& folder) {
    return startDetached(exe, args, folder, true);
}

Status updSpawnVisible(const std::string& exe, const std::string& args, const std::string& folder) {
    return startDetached(exe, args, folder, false);
}

Status updLaunch(const std::string& target) {
    if (processElevated()) {
        wchar_t windows[MAX_PATH] = {};
        const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
        // GetWindowsDirectoryW answers 0 on failure and the needed size when the buffer is too
        // small; both cases fall through to the direct start.
        if (n > 0 && n < MAX_PATH) {
            const std::string explorer = joinPath(toUtf8(std::wstring(windows, n)), "explorer.exe");
            if (updSpawnVisible(explorer, quoteArgAlways(target), parentDir(target))) return {};
        }
    }
    return updSpawnVisible(target, "", parentDir(target));
}

int runApplyUpdateChild(const std::vector<std::string>& args) {
    if (args.size() < 4) {
        writeStderr("--apply-update 需要 4 个参数：<更新包hex> <目标exe hex> <父进程PID> <SHA-256>\n");
        return kUpdBadArgs;
    }
    auto staged = updUnhexArg(args[0]);
    auto target = updUnhexArg(args[1]);
    std::string pidError;
    unsigned long pid = 0;
    {
        const std::string& p = args[2];
        // At most 10 digits keeps std::stoull from overflowing. The range test then takes
        // 4294967295 and rejects 4294967296. A PID of 0 is accepted and means no waiting.
        bool digits = !p.empty() && p.size() < 11;
        for (char c : p) digits = digits && std::isdigit(static_cast<unsigned char>(c));
        if (digits) {
            const unsigned long long v = std::stoull(p);
            if (v <= 0xffffffffULL) pid = static_cast<unsigned long>(v);
            else digits = false;
        }
        if (!digits) pidError = "父进程 PID 非法: " + p;
    }
    const std::string digest = lowerHex64(args[3]);
    const std::string digestError = digest.empty() ? "SHA-256 非法: " + args[3] : std::string();
    // The arguments are judged together, so that one message shows every error, with a placeholder
    // for those that were right.
    if (!staged || !target || !pidError.empty() || !digestError.empty()) {
        auto shown = [](const std::string& e) { return e.empty() ? std::string("<无>") : e; };
        writeStderr("--apply-update 参数非法: " + shown(staged ? "" : staged.error().message()) + " " +
                    shown(target ? "" : target.error().message()) + " " + shown(pidError) + " " +
                    shown(digestError) + "\n");
        return kUpdBadArgs;
    }
    updLogf("助手启动 staged=%s target=%s parent=%d", *staged, *target, pid);
    if (!fileExists(*target)) {
        updLogf("目标 exe 不存在：%s", *target);
        return kUpdNoTarget;
    }
    if (!fileExists(*staged)) {
        updLogf("更新包不存在：%s", *staged);
        return kUpdNoPackage;
    }
    // On a timeout the target and its folder are still as they were, so giving up here needs no
    // cleaning up.
    if (pid > 0 && !updWaitExit(pid, kParentLimit)) {
        updLogf("等父进程退出超时（%s），放弃替换（不半拉子）", formatDuration(kParentLimit));
        return kUpdParentStillRuns;
    }
    auto copy = verifiedCopy(*staged, *target, digest);
    if (!copy) {
        updLogf("更新包校验失败，放弃替换：%s", copy.error().message());
        return kUpdDigestMismatch;
    }
    auto [code, error] = updSwapExe(*target, *copy);
    if (code != kUpdOk) {
        DeleteFileW(w(*copy).c_str());
        updLogf("替换失败：%s", error.message());
        return code;
    }
    updLogf("替换成功 target=%s（旧版备份为 %s.bak）", *target, *target);
    // The package itself is no longer needed once its verified copy is in place.
    DeleteFileW(w(*staged).c_str());
    // At this point the new version is in place and the package gone, so a failed launch undoes
    // nothing; the old version remains as ".bak".
    if (auto s = updLaunch(*target); !s) {
        updLogf("启动新版失败：%s", s.error().message());
        return kUpdLaunchFailed;
    }
    // True only when the package was not moved to the update folder before the hand-off; that
    // folder itself must not be removed.
    if (inStagingFolder(*staged)) {
        if (auto s = removeTree(parentDir(*staged)); !s) updLogf("清理暂存目录失败（无害，忽略）：%s", s.error().message());
    }
    updLogf("新版已启动，助手退出");
    return kUpdOk;
}

}  // namespace tarvok
