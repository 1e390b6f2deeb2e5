// The "save as" choice of a file name for the text editor and the settings export:
// the shell's file-save dialog, and when it cannot be shown the classic common
// dialog. Both are modal and can't be driven by a test, so they sit behind a small
// seam: SaveTextFileAs's order, defaults and messages are tested with stand-ins,
// and the real dialog object's set-up (without showing it) is tested on its own.
#pragma once
#include <functional>
#include <string>

#include "base/error.h"

namespace tarvok {

struct SaveDialogAnswer {
    enum Kind { Chosen, Cancelled, Failed } kind = Failed;
    std::string path;  // Chosen
    Error error;       // Failed
};

// One way of asking for a file name; `suggested` is the name the dialog starts with.
using SaveDialogFn = std::function<SaveDialogAnswer(const std::string& suggested)>;

struct SaveDialogs {
    SaveDialogFn shell;    // the shell's file-save dialog object
    SaveDialogFn classic;  // GetSaveFileNameW
};

// The real dialogs.
SaveDialogs systemSaveDialogs();

// The chosen path, "" when the user cancelled, or "另存为对话框不可用: ..." when no dialog could be
// shown. A blank suggestion becomes "未命名.txt". `Via` asks through the given dialogs.
Result<std::string> SaveTextFileAs(const std::string& suggested);
Result<std::string> SaveTextFileAsVia(const SaveDialogs& dialogs, const std::string& suggested);

// The shell dialog object created (through the guarded call) and set up with the overwrite prompt,
// the title, the file types and `suggested`, not shown; gives the file name it holds then. For the
// test of the set-up, and the first half of the shell dialog.
Result<std::string> prepareShellSaveDialog(const std::string& suggested);

}  // namespace tarvok
