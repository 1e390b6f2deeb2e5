// The places where the file-operation registry and the question code reach the
// operation window and the hang watchdog. Those owners install their functions
// at start-up; until then each call does nothing (and questions may be asked).
// The hooks are called with no lock of the registry or of the questions held.
#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace tarvok {

struct FileOpWindowHooks {
    std::function<void()> ensure;        // on every start of an operation
    std::function<void()> release;       // when the running count falls to 0
    std::function<void()> raise;         // before a question is sent
    std::function<bool()> canAskInWindow;  // false while the window is marked unavailable
};
void installFileOpWindowHooks(FileOpWindowHooks hooks);

struct HangWatchHooks {
    std::function<void(const std::string& tag)> add;  // "文件操作 " + kind
    std::function<void()> done;
};
void installHangWatchHooks(HangWatchHooks hooks);

// The log of the question code ("[ask]" lines); does nothing until installed.
void installAskLog(std::function<void(std::string_view)> log);

// Callers of the hooks.
void fileOpWindowEnsure();
void fileOpWindowRelease();
void fileOpWindowRaise();
bool opWinUIAvailable();
void hangWatchAdd(const std::string& tag);
void hangWatchDone();
void askLog(std::string_view line);

}  // namespace tarvok
