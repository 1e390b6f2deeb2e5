// Data objects of our own for handing items to other programs, in two kinds:
//  - the full object (device items and folders expanded from them): "FileGroupDescriptorW", the
//    bytes of each file as a stream under "FileContents" (by index), and "Preferred DropEffect";
//  - the file-drop-only object (dragging local items): CF_HDROP and nothing else.
// The objects are plain records behind one static function table per interface; every operation
// first looks its address up in the process's one registry of live objects (a call brings nothing
// else to find it by), so a call on an object that is gone answers with a result code and never
// touches freed memory.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <objidl.h>

#include <memory>
#include <vector>

#include "base/error.h"
#include "transfer/drag_items.h"

namespace tarvok {

inline constexpr size_t kDescriptorBytes = 592;

class Devices;

// A registered object with one reference, held by the caller. The full object reads device files
// through `devices` (none: their contents are not available).
IDataObject* newFileDataObj(std::shared_ptr<Devices> devices, std::vector<DragItem> items, bool cut);
// The drop-only object answers IAgileObject when `agile`.
IDataObject* newLocalHdropDataObj(std::vector<DragItem> items, bool agile);
// A registered enumerator of the object's formats with one reference; null for an unknown object.
IEnumFORMATETC* newFormatEnum(IDataObject* object);

// Blocks the object hands out (the receiver owns them).
Result<HGLOBAL> buildHDrop(const std::vector<DragItem>& items);
Result<HGLOBAL> buildGroupDescriptor(const std::vector<DragItem>& items);
Result<HGLOBAL> buildDropEffect(bool cut);

// How many objects and item lists are registered (for leak checks).
size_t liveDataObjects();
size_t liveItemLists();

}  // namespace tarvok
