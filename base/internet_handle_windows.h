// RAII owner for a WinHTTP handle (session, connection or request).
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include "base/handles.h"

namespace tarvok {

struct InternetHandleTraits {
    static HINTERNET invalid() { return nullptr; }
    static bool valid(HINTERNET h) { return h != nullptr; }
    static bool close(HINTERNET h) { return WinHttpCloseHandle(h) != 0; }
};

using UniqueInternet = UniqueResource<HINTERNET, InternetHandleTraits>;

}  // namespace tarvok
