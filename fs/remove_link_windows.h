// Links of every kind (junctions, symbolic links, other reparse points, and the
// host's symbolic links that Wine shows) and the removal of single entries of a
// tree: a link is removed as the link itself, never what it points to, and when
// the system cannot do that the link stays and the failure says why. Every
// removal that may meet a link goes through here.
#pragma once
#include <string>

#include "base/error.h"

namespace tarvok {

// Whether the item at `path` (with the attributes its listing or examination gave) is a link:
// a reparse point, or an item that the system opens somewhere else than its name says (Wine
// shows a host symbolic link to a file as a plain file and opens its target).
bool isLinkItem(const std::string& path, unsigned long attributes);

// Fails, saying why, when the system cannot act on the link at `path` without reaching what it
// points to (it opens the target even when asked for the link itself).
Status linkReachableAlone(const std::string& path);

// Fails, saying why, when `path` is a link that the system cannot rename or move as itself: it
// would move what the link points to instead (Wine renames a host link's target). `verb` is
// "重命名" or "移动". Anything else, a link the system reaches alone among it, passes.
Status refuseLinkMove(const std::string& path, const char* verb);

// Removes a link as itself through a handle opened on the link; refuses when the system would
// reach the target instead.
Status removeLink(const std::string& path);

// Removes one entry for good: a file (its read-only attribute cleared when that is the only
// obstacle), an empty folder, or a link of any kind as the link itself. Checked on disk afterwards.
Status removeEntry(const std::string& path, unsigned long attributes);

}  // namespace tarvok
