/*
 * Sends UTF-8 text to the standard streams and reads standard input as raw bytes. Both writers
 * share one path, which looks up the handle on each call, then converts for a console or passes
 * the bytes unchanged to a file or pipe. Output that can't be delivered is dropped silently.
 */
#include "base/console.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <mutex>

namespace tarvok {

namespace {
std::once_flag attachOnce;

HANDLE streamHandle(DWORD which) {
    HANDLE h = GetStdHandle(which);
    if (h && h != INVALID_HANDLE_VALUE) return h;
    // Attaching is tried once per process; after a failure, later calls just repeat the lookup and
    // get null.
    std::call_once(attachOnce, [] { AttachConsole(ATTACH_PARENT_PROCESS); });
    h = GetStdHandle(which);
    if (h && h != INVALID_HANDLE_VALUE) return h;
    return nullptr;
}

void writeTo(DWORD which, std::string_view text) {
    HANDLE h = streamHandle(which);
    if (!h) return;
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) {  // a real console wants UTF-16
        int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        std::wstring w(static_cast<size_t>(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), w.data(), n);
        DWORD put = 0;
        WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &put, nullptr);
        return;
    }
    size_t done = 0;
    // A pipe may take only part of the bytes, so the rest is offered again; zero written ends the
    // loop.
    while (done < text.size()) {
        DWORD put = 0;
        if (!WriteFile(h, text.data() + done, static_cast<DWORD>(text.size() - done), &put, nullptr) || put == 0) return;
        done += put;
    }
}
}  // namespace

void writeStdout(std::string_view utf8) { writeTo(STD_OUTPUT_HANDLE, utf8); }
void writeStderr(std::string_view utf8) { writeTo(STD_ERROR_HANDLE, utf8); }

std::string readStdinAll(size_t limit) {
    std::string out;
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    if (!h || h == INVALID_HANDLE_VALUE) return out;
    char buf[4096];
    while (out.size() < limit) {
        DWORD got = 0;
        // With a limit of 5000, a full first read of 4096 leaves 904 to ask for.
        const DWORD want = static_cast<DWORD>(std::min<size_t>(sizeof buf, limit - out.size()));
        if (!ReadFile(h, buf, want, &got, nullptr) || got == 0) break;
        out.append(buf, got);
    }
    return out;
}

}  // namespace tarvok
