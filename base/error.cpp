/*
 * Builds Errors from Win32 codes: lastError reads the thread's code, win32Error adds the prefix
 * and win32Message fetches the text.
 */
#include "base/error.h"

#include <windows.h>

#include "base/text.h"

namespace tarvok {

std::string win32Message(unsigned long code) {
    wchar_t* buf = nullptr;
    // ALLOCATE_BUFFER makes the system store a new buffer's address in buf, hence the cast and
    // LocalFree. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are passed.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring text = n && buf ? std::wstring(buf, n) : std::wstring();
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    if (text.empty()) return "error " + std::to_string(code);
    return toUtf8(text);
}

Error win32Error(std::string_view what, unsigned long code) {
    std::string msg(what);
    if (!msg.empty()) msg += ": ";
    msg += win32Message(code);
    return Error(std::move(msg));
}

Error lastError(std::string_view what) { return win32Error(what, GetLastError()); }

}  // namespace tarvok
