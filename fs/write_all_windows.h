// Writing all of a buffer to an open file, with the system's disk-full error when the volume
// fills up. Wine reports a full volume as a write that takes fewer bytes than asked, with no error
// code, and then as one that takes none; a loop that trusts the last error would report success.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <string_view>

#include "base/error.h"

namespace tarvok {

// Writes all of `bytes` to `h`; fails with the system's text (tagged as fs_error.h does).
Status writeAllBytes(HANDLE h, std::string_view bytes);

}  // namespace tarvok
