/*
 * Free functions that look up the window, the watchdog and the log in fileSystemLinks() on each
 * call and do nothing when that link is unset.
 */
#include "fs/fileop_hooks.h"

#include "fs/fs_links.h"

namespace tarvok {

void fileOpWindowEnsure() {
    if (auto w = fileSystemLinks()->opWindow) w->ensure();
}
void fileOpWindowRelease() {
    if (auto w = fileSystemLinks()->opWindow) w->release();
}
void fileOpWindowRaise() {
    if (auto w = fileSystemLinks()->opWindow) w->raise();
}
// With no window linked the answer is true, so its absence holds back no question.
bool opWinUIAvailable() {
    auto w = fileSystemLinks()->opWindow;
    return w ? w->canAskInWindow() : true;
}
void hangWatchAdd(const std::string& tag) {
    if (auto h = fileSystemLinks()->hangWatch) h->add(tag);
}
void hangWatchDone() {
    if (auto h = fileSystemLinks()->hangWatch) h->done();
}
void askLog(std::string_view line) {
    auto links = fileSystemLinks();
    if (links->askLog) links->askLog(line);
}

}  // namespace tarvok
