#include "tests/support/host_script.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>

#include "base/files.h"
#include "base/handles.h"
#include "base/host_program_windows.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "fs/paths.h"
#include "tests/support/test_files.h"
#include "webshell/page_surface.h"

namespace tarvok::test {

std::string runHostScript(const std::string& script, const std::vector<std::string>& args,
                          const std::string& answerFile, std::chrono::milliseconds limit) {
    UniqueFind watch(FindFirstChangeNotificationW(longPathW(parentDir(answerFile)).c_str(), FALSE,
                                                  FILE_NOTIFY_CHANGE_FILE_NAME));
    if (!watch) return {};
    std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The scripts start servers that outlive the script: they get no handle of this process.
    if (!startHostProgram(argv, false)) return {};
    const ULONGLONG deadline = GetTickCount64() + ULONGLONG(limit.count());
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

std::string hostOutput(const std::string& script, const std::vector<std::string>& args,
                       const std::string& answerFolder, std::chrono::milliseconds limit) {
    const std::string answer = joinPath(answerFolder, uniqueName("host-output") + ".txt");
    std::vector<std::string> all = {webshell::browser::unixPath(answer)};
    all.insert(all.end(), args.begin(), args.end());
    const std::string wrapped = "out=$1; shift; { " + script + "; } >\"$out.tmp\" 2>&1; echo \"exit $?\" >>\"$out.tmp\"; " +
                                "mv \"$out.tmp\" \"$out\"";
    return runHostScript(wrapped, all, answer, limit);
}

}  // namespace tarvok::test
