// The undo history's barrier after a change on a device, a WebDAV server or in a plug-in location:
// each change, made after a local rename that could be undone, must leave only its barrier (kind
// "remote", its own label, the remote reason), and Undo must stop there and leave the rename alone.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/files.h"
#include "base/paths.h"
#include "fs/itemops.h"
#include "fs/location_owner.h"
#include "fs/undo.h"

namespace tarvok::test {

inline Status statusOf(const Result<std::string>& r) { return r ? Status() : Status(fail(r.error())); }

struct RemoteChange {
    const char* label;  // the barrier's label
    std::function<Status()> change;
};

// Runs the changes in order, each after a rename (over `owners`, into the history `undo`) of a
// probe file of its own in `localDir`.
inline void expectRemoteBarriers(const LocationOwners& owners, UndoHistory& undo, const std::string& localDir,
                                 const std::vector<RemoteChange>& changes) {
    const std::string names[] = {"undo probe 1.txt", "undo probe 2.txt"};
    ASSERT_TRUE(writeFileAtomic(joinPath(localDir, names[0]), "probe"));
    size_t at = 0;
    for (const RemoteChange& c : changes) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(RenameItem(owners, undo, joinPath(localDir, names[at]), names[1 - at]));
        at = 1 - at;
        Status changed = c.change();
        ASSERT_TRUE(changed) << changed.error().message();
        auto state = undo.state();
        EXPECT_EQ(state["count"], 1);
        EXPECT_EQ(state["top"]["op"], "remote");
        EXPECT_EQ(state["top"]["label"], c.label);
        EXPECT_EQ(state["top"]["undoable"], false);
        EXPECT_EQ(state["top"]["why"], kRemoteUndoReason);
        UndoResult undone = undo.undoLast();
        EXPECT_FALSE(undone.ok);
        EXPECT_EQ(undone.message, std::string(c.label) + " 无法撤销：" + kRemoteUndoReason);
        EXPECT_TRUE(pathExists(joinPath(localDir, names[at])));
    }
}

}  // namespace tarvok::test
