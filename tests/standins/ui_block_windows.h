// The test build's blocks of the user-interface thread, for the tests of the hang watchdog (the
// page cannot reach it): the environment variable TARVOK_TEST_BLOCK_UI gives spans in milliseconds
// separated by commas.
#pragma once
#include <memory>
#include <string>

#include "app/app_shell.h"
#include "app/hangwatch_windows.h"

namespace tarvok {

// Opens a long task "测试 卡顿" and blocks the main window's user-interface thread for each span in
// turn, every block after the window has answered the watchdog again; the task closes after the
// last one. Nothing happens when `spans` names none.
void startUiBlocks(const std::string& spans, AppShell shell, std::shared_ptr<hangwatch::Watchdog> watchdog);

}  // namespace tarvok
