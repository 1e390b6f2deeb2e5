#include "tests/fs/full_volume.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "fs/paths.h"
#include "tests/fs/browse_fixture.h"
#include "webshell/page_surface.h"

namespace tarvok::test {

namespace {

// Runs a /bin/sh script on the host with the given arguments ($1...). Wine starts a host
// program by its path but gives no handle to wait on, so the script's last act is to write
// its answer into `answerFile` (by a rename, so it appears whole); that file's arrival is
// waited for through a change notification on its folder. Empty when no answer came.
std::string runHostScript(const std::string& script, const std::vector<std::string>& args,
                          const std::string& answerFile) {
    UniqueFind watch(FindFirstChangeNotificationW(longPathW(parentDir(answerFile)).c_str(), FALSE,
                                                  FILE_NOTIFY_CHANGE_FILE_NAME));
    if (!watch) return {};
    std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::wstring cmd = toWide(buildCommandLine(argv));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(L"/bin/sh", cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return {};
    if (pi.hThread) CloseHandle(pi.hThread);
    if (pi.hProcess) CloseHandle(pi.hProcess);
    const ULONGLONG deadline = GetTickCount64() + 30000;
    for (;;) {
        if (auto answer = readFile(answerFile)) {
            DeleteFileW(longPathW(answerFile).c_str());
            return *answer;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return {};
        // The file is looked at again after each change, and at least every half second in case
        // a change slipped between the look and the wait.
        if (WaitForSingleObject(watch.get(), DWORD(std::min<ULONGLONG>(deadline - now, 500))) == WAIT_OBJECT_0)
            FindNextChangeNotification(watch.get());
    }
}

}  // namespace

FullVolume::FullVolume(const std::string& dir, unsigned long bytes, unsigned long inodes) : dir_(dir) {
    makeDir(dir_);
    unixDir_ = webshell::browser::unixPath(dir_);
    if (unixDir_.empty()) {
        reason_ = "no host file system to mount on (not running under Wine)";
        return;
    }
    std::string options = "size=" + std::to_string(bytes);
    if (inodes) options += ",nr_inodes=" + std::to_string(inodes);
    const std::string answerFile = parentDir(dir_) + "\\mount-answer.txt";
    const std::string answer = runHostScript(
        "if mount -t tmpfs -o \"$2\" tarvok-full \"$1\" 2>\"$3.err\"; then echo mounted >\"$3.tmp\";"
        " else echo \"mount -t tmpfs: $(cat \"$3.err\")\" >\"$3.tmp\"; fi; rm -f \"$3.err\"; mv \"$3.tmp\" \"$3\"",
        {unixDir_, options, webshell::browser::unixPath(answerFile)}, answerFile);
    if (answer.starts_with("mounted")) {
        mounted_ = true;
    } else {
        reason_ = answer.empty() ? "the host's mount gave no answer" : answer;
        while (!reason_.empty() && (reason_.back() == '\n' || reason_.back() == '\r')) reason_.pop_back();
    }
}

FullVolume::~FullVolume() {
    if (!mounted_) return;
    const std::string answerFile = parentDir(dir_) + "\\umount-answer.txt";
    runHostScript("umount \"$1\"; echo done >\"$2.tmp\"; mv \"$2.tmp\" \"$2\"", {unixDir_, webshell::browser::unixPath(answerFile)},
                  answerFile);
}

}  // namespace tarvok::test
