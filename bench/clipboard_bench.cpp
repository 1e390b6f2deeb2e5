// Putting a long file list on the clipboard and reading it back from another program: our
// SetFileClipboard (route choice, write, read-back proof) against a raw loop that sets the same
// file drop list with SetClipboardData, each followed by clip_peer.exe counting the files, in the
// same run. Prints the medians of rounds in which the two take turns going first, and the ratio
// (target: at most 1.5).
//
//   clipboard_bench.exe [paths] [rounds]
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "transfer/clip_blocks_windows.h"
#include "transfer/clipboard_windows.h"
#include "bench/bench_clock.h"

using namespace tarvok;

namespace {

using bench::nowMs;

// clip_peer.exe count: the number of files it read.
long peerCount() {
    const std::wstring exe = toWide(exeDir() + "\\clip_peer.exe");
    std::wstring cmd = L"\"" + exe + L"\" count";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE rd = nullptr, wr = nullptr;
    CreatePipe(&rd, &wr, &sa, 0);
    SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{sizeof si};
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = wr;
    si.hStdError = wr;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return -1;
    CloseHandle(wr);
    std::string out;
    char buf[256];
    DWORD got = 0;
    while (ReadFile(rd, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(rd);
    return out.rfind("count ", 0) == 0 ? std::stol(out.substr(6)) : -1;
}

bool rawSet(const std::string& block) {
    auto h = globalFromBytes(block, "GlobalAlloc", "GlobalLock");
    if (!h) return false;
    auto e = globalFromBytes(dropEffectBytes(1), "GlobalAlloc", "GlobalLock");
    if (!OpenClipboard(nullptr)) return false;
    EmptyClipboard();
    SetClipboardData(CF_HDROP, *h);
    SetClipboardData(RegisterClipboardFormatW(L"Preferred DropEffect"), *e);
    CloseClipboard();
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int count = argc > 1 ? _wtoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? _wtoi(argv[2]) : 3;
    std::vector<std::string> paths;
    std::vector<std::wstring> wide;
    for (int i = 0; i < count; ++i) {
        paths.push_back("C:\\bench\\folder " + std::to_string(i % 10) + "\\file " + std::to_string(i) + ".dat");
        wide.push_back(toWide(paths.back()));
    }
    const std::string block = encodeHDrop(wide);
    FileClipboard clipboard(nullptr);
    bool failed = false;
    bench::Rounds r;
    for (int round = 0; round < rounds && !failed; ++round)
        bench::turn(
            round, r, [&] { failed = failed || !rawSet(block) || peerCount() != count; },
            [&] {
                auto st = clipboard.set(paths, false);
                if (!st) std::printf("SetFileClipboard failed: %s\n", st.error().message().c_str());
                failed = failed || !st || peerCount() != count;
            });
    if (failed) {
        std::printf("a round failed (the peer read another count)\n");
        return 1;
    }
    const auto f = bench::timeFigure("clipboard", std::to_string(count) + " paths on the clipboard and read back", r, "<= 1.50");
    std::printf("paths %d, block %zu bytes, medians of %d rounds, the raw side first in round 1, then in turns\n", count,
                block.size(), rounds);
    std::printf("raw SetClipboardData + peer read: %.1f ms\n", f.ref);
    std::printf("SetFileClipboard + peer read:     %.1f ms\n", f.ours);
    std::printf("ratio %.2f (target <= 1.50)\n", f.ratio);
    bench::result(f);
    return 0;
}
