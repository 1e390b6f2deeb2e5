/*
 * Exposes the batch rename under a method name; the handler co-owns both objects and dereferences
 * them on each call, so neither may be null.
 */
#include "fs/fs_methods.h"

#include "fs/batchrename.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindBatchRenameMethods(webshell::MethodTable& table, std::shared_ptr<const LocationOwners> locations,
                            std::shared_ptr<UndoHistory> undo) {
    webshell::bindMethod(table, "BatchRenameItems", [locations, undo](std::vector<RenamePair> pairs) {
        return BatchRenameItems(*locations, *undo, pairs);
    });
}

}  // namespace tarvok
