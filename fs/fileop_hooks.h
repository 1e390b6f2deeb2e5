// Where the file-operation registry and the question code reach the operation
// window, the hang watchdog and the question log: through the file system's links
// (fs/fs_links.h). Each call does nothing while its part is not connected (and
// questions may then be asked in the window).
#pragma once
#include <string>
#include <string_view>

namespace tarvok {

void fileOpWindowEnsure();
void fileOpWindowRelease();
void fileOpWindowRaise();
bool opWinUIAvailable();
void hangWatchAdd(const std::string& tag);
void hangWatchDone();
void askLog(std::string_view line);

}  // namespace tarvok
