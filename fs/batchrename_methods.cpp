#include "fs/fs_methods.h"

#include "fs/batchrename.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindBatchRenameMethods(webshell::MethodTable& table) {
    webshell::bindMethod(table, "BatchRenameItems",
                         [](std::vector<RenamePair> pairs) { return BatchRenameItems(pairs); });
}

}  // namespace tarvok
