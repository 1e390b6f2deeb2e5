// Moving one item back to where it was, for undo: a rename, or, when the item
// now lies on another volume, a move by copying and removing.
#pragma once
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvok {

// True for a rename refused because source and target lie on different volumes: the system's
// not-same-device error, or a text naming it (never an invalid-argument error).
bool isCrossDeviceErr(const Error& e);

// Moves `from` to `to`, never over an existing item.
Status undoMoveBack(const std::string& from, const std::string& to);

}  // namespace tarvok
