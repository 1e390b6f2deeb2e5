#include "app/file_service.h"

#include "fs/copymove_jobs.h"
#include "fs/file_service.h"
#include "fs/fileop_state.h"
#include "fs/pendingask.h"
#include "shell/openpath_windows.h"

namespace tarvok {

void bindFileService(webshell::MethodTable& table) {
    bindDiagMethods(table);
    bindSettingsMethods(table);
    bindHostMethods(table);
    bindOpWindowMethods(table);
    bindOpenPathMethods(table);
    bindBrowseMethods(table);
    bindFileOpStateMethods(table);
    bindPendingAskMethods(table);
    bindCopyMoveMethods(table);
}

}  // namespace tarvok
