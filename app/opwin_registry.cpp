// The file operations as the file-operation window sees them.
#include "app/opwin_windows.h"

namespace tarvok {

bool fileOpActiveNow() { return false; }
void cancelFileOpsInBackground() {}
void unblockOpQuestions() {}

}  // namespace tarvok
