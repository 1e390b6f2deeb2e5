// The one rename of the file operations: never over an existing item, and
// checked on disk afterwards, since a system (Wine, some servers) can report a
// rename as done that did not happen.
#pragma once
#include <string>

#include "base/error.h"

namespace tarvok {

// Renames `from` to `to` on the same volume. Fails when `to` exists (unless it is `from` itself
// under another letter case), with errNotSameDeviceTag across volumes, and when afterwards `from`
// is still in place or `to` is missing or not spelt as asked.
Status renameVerified(const std::string& from, const std::string& to);

}  // namespace tarvok
