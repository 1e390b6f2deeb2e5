/*
 * Mounts a tmpfs on a folder through a host shell script and unmounts it in the destructor. The
 * outcome comes back in an answer file: it either sets mounted_ or becomes the text in reason_, so
 * a failed mount leaves an object that can still be queried.
 */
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
#include "tests/support/host_script.h"
#include "webshell/page_surface.h"

namespace tarvok::test {

FullVolume::FullVolume(const std::string& dir, unsigned long bytes, unsigned long inodes) : dir_(dir) {
    makeDir(dir_);
    unixDir_ = webshell::browser::unixPath(dir_);
    if (unixDir_.empty()) {
        reason_ = "no host file system to mount on (not running under Wine)";
        return;
    }
    std::string options = "size=" + std::to_string(bytes);
    // With 0 the option is left out and tmpfs applies its own default limit.
    if (inodes) options += ",nr_inodes=" + std::to_string(inodes);
    const std::string answerFile = parentDir(dir_) + "\\mount-answer.txt";
    // The script writes a .tmp file and renames it, so the answer never appears half written.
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
    // Without a mount there is nothing to undo, and umount would only fail.
    if (!mounted_) return;
    const std::string answerFile = parentDir(dir_) + "\\umount-answer.txt";
    runHostScript("umount \"$1\"; echo done >\"$2.tmp\"; mv \"$2.tmp\" \"$2\"", {unixDir_, webshell::browser::unixPath(answerFile)},
                  answerFile);
}

}  // namespace tarvok::test
