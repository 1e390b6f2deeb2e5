#include "app/file_service.h"

#include "fs/batchrename.h"
#include "fs/copymove_jobs.h"
#include "fs/deleteop.h"
#include "fs/file_service.h"
#include "fs/fileop_state.h"
#include "fs/itemops.h"
#include "fs/pendingask.h"
#include "fs/pingroup.h"
#include "fs/undo.h"
#include "remote/drives_windows.h"
#include "shell/openpath_windows.h"

namespace tarvok {

void bindFileService(webshell::MethodTable& table) {
    bindDiagMethods(table);
    bindSettingsMethods(table);
    bindHostMethods(table);
    bindOpWindowMethods(table);
    bindOpenPathMethods(table);
    bindBrowseMethods(table);
    bindDriveMethods(table);
    bindPinMethods(table);
    bindFileOpStateMethods(table);
    bindPendingAskMethods(table);
    bindCopyMoveMethods(table);
    bindItemMethods(table);
    bindBatchRenameMethods(table);
    bindUndoMethods(table);
    bindDeleteMethods(table);
}

}  // namespace tarvok
