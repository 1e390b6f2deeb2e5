/*
 * Reads the subsystem field straight from a program file and asks the system about running
 * processes and their windows. The window probes share one visibility-and-title test, run from
 * EnumWindows callbacks that reach their result object through the LPARAM. No state is kept
 * between calls, and failures come back as none, empty or false.
 */
#include "shell/procprobe_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <cstring>

#include "base/text.h"

namespace tarvok {

namespace {

uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }

// A short read still succeeds, so callers must compare got with the bytes they need.
bool readAt(HANDLE f, uint64_t offset, unsigned char* buf, DWORD want, DWORD& got) {
    OVERLAPPED ov{};
    ov.Offset = DWORD(offset);
    ov.OffsetHigh = DWORD(offset >> 32);
    got = 0;
    return ReadFile(f, buf, want, &got, &ov) != 0;
}

bool visibleWithTitle(HWND hwnd) {
    if (!IsWindowVisible(hwnd)) return false;
    // Eight units suffice because only a non-zero length matters; a longer title is just cut.
    wchar_t title[8];
    return GetWindowTextW(hwnd, title, 8) > 0;
}

// One search of the window probe: the process it looks for, and what it found.
struct WindowSearch {
    DWORD target = 0;
    HWND found = nullptr;
};

BOOL CALLBACK probeWindow(HWND hwnd, LPARAM into) {
    if (!visibleWithTitle(hwnd)) return TRUE;
    auto* search = reinterpret_cast<WindowSearch*>(into);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != search->target) return TRUE;
    search->found = hwnd;
    return FALSE;
}

}  // namespace

std::optional<uint16_t> peSubsystemOf(const std::string& path) {
    UniqueFile f(CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr));
    if (!f) return std::nullopt;
    unsigned char head[4096];
    DWORD got = 0;
    if (!readAt(f.get(), 0, head, sizeof head, got) || got < 64 || head[0] != 'M' || head[1] != 'Z') return std::nullopt;
    const uint32_t lfanew = le32(head + 60);
    if (lfanew == 0) return std::nullopt;
    unsigned char nt[94];
    // With lfanew 128, 128 + 94 fits a 4096-byte read; with 4050 the sum is 4144, so a second read
    // follows. The 64-bit sum cannot wrap.
    if (uint64_t(lfanew) + sizeof nt <= got) {
        std::memcpy(nt, head + lfanew, sizeof nt);
    } else {
        DWORD n = 0;
        if (!readAt(f.get(), lfanew, nt, sizeof nt, n) || n < sizeof nt) return std::nullopt;
    }
    if (nt[0] != 'P' || nt[1] != 'E' || nt[2] != 0 || nt[3] != 0) return std::nullopt;
    const uint16_t magic = le16(nt + 24);
    if (magic != 0x10B && magic != 0x20B) return std::nullopt;
    // The optional header starts at 24 and holds Subsystem at 68 for both magics, hence 92.
    return le16(nt + 92);
}

std::string processImageName(HANDLE process) {
    DWORD cap = 512;
    while (cap <= 0x7FFF) {
        std::wstring buf(cap, L'\0');
        DWORD n = cap;
        if (QueryFullProcessImageNameW(process, 0, buf.data(), &n)) return toUtf8(std::wstring_view(buf.data(), n));
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
        // Doubling from 512 ends after 16384, since 32768 exceeds the loop's limit.
        cap *= 2;
    }
    return {};
}

bool hasVisibleTopLevelWindow(unsigned long pid) {
    WindowSearch search{pid};
    EnumWindows(probeWindow, reinterpret_cast<LPARAM>(&search));
    // Judged by found, because EnumWindows also returns FALSE when the callback stops it early.
    return search.found != nullptr;
}

std::vector<TitledWindow> titledTopLevelWindows() {
    std::vector<TitledWindow> out;
    EnumWindows(
        [](HWND hwnd, LPARAM into) -> BOOL {
            if (!visibleWithTitle(hwnd)) return TRUE;
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            reinterpret_cast<std::vector<TitledWindow>*>(into)->push_back({hwnd, pid});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

}  // namespace tarvok
