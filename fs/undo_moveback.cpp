/*
 * Puts an item back by a verified rename and, when the rename is refused because the two paths lie
 * on different volumes, by a checked move instead.
 */
#include "fs/undo_moveback.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>

#include "base/paths.h"
#include "fs/itemstat_windows.h"
#include "fs/movecopy.h"
#include "fs/fs_error.h"
#include "fs/paths.h"
#include "fs/rename_windows.h"

namespace tarvok {

namespace {

// Folds only A to Z, so the bytes of non-ASCII UTF-8 text have to match exactly.
bool containsAsciiBlind(std::string_view hay, std::string_view needle) {
    auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), [](char a, char b) {
        auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        return low(a) == low(b);
    });
    return it != hay.end();
}

// Across volumes: copied, then the source removed (a failed copy keeps the source whole).
Status moveAcrossVolumes(const std::string& from, const std::string& to) {
    // The Fail mode passed below still covers a target that appears after this check.
    if (itemExists(to)) return fail("已存在同名项目：" + to);
    if (Status st = moveItem(from, parentDir(to), baseName(to), 0, IfTargetExists::Fail, nullptr, {}); !st) return st;
    // A reported success counts only when the source is gone and the target is there.
    if (itemExists(from) || !itemExists(to)) return fail("移动未生效：系统报告已完成，但 " + from + " 仍在原处");
    return {};
}

}  // namespace

bool isCrossDeviceErr(const Error& e) {
    if (e.is(errNotSameDeviceTag)) return true;
    // The wording may sit in a wrapped error, so the whole chain of causes is searched.
    for (const Error* c = &e; c; c = c->cause()) {
        const std::string& m = c->message();
        if (containsAsciiBlind(m, "not same device") || containsAsciiBlind(m, "same device") ||
            containsAsciiBlind(m, "cross-device") || containsAsciiBlind(m, "invalid cross-device link"))
            return true;
    }
    return false;
}

Status undoMoveBack(const std::string& from, const std::string& to) {
    Status st = renameVerified(from, to);
    // Other refusals are returned as they are; only a cross-volume one leads to the copying move.
    if (st || !isCrossDeviceErr(st.error())) return st;
    return moveAcrossVolumes(from, to);
}

}  // namespace tarvok
