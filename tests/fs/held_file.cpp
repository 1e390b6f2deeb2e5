/*
 * Keeps a file open from a second process, file_holder.exe, with two signal files between them.
 * The constructor waits for the marker that says the file is held; the destructor creates the
 * release file, waits for the process and then deletes both.
 */
#include "tests/fs/held_file.h"

#include <atomic>

#include "base/paths.h"
#include "base/text.h"

namespace tarvok::test {

namespace {
std::wstring quotedArg(const std::string& s) { return L"\"" + toWide(s) + L"\""; }
}  // namespace

HeldFile::HeldFile(const std::string& path) {
    static std::atomic<int> seq{0};
    // Process id and counter keep the signal files of parallel runs and of several objects apart.
    const std::string base = tempDir() + "\\held-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++seq);
    marker_ = base + ".holding";
    release_ = base + ".release";
    // A leftover marker would be taken for a held file.
    DeleteFileW(toWide(marker_).c_str());
    DeleteFileW(toWide(release_).c_str());
    std::wstring exe = toWide(exeDir() + "\\file_holder.exe");
    std::wstring cmd = quotedArg(exeDir() + "\\file_holder.exe") + L" " + quotedArg(path) + L" " + quotedArg(marker_) + L" " +
                       quotedArg(release_);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
    CloseHandle(pi.hThread);
    process_.reset(pi.hProcess);
    for (int i = 0; i < 1000; ++i) {
        if (GetFileAttributesW(toWide(marker_).c_str()) != INVALID_FILE_ATTRIBUTES) {
            holding_ = true;
            return;
        }
        // Doubles as the pause between looks, about ten seconds over 1000 rounds.
        if (WaitForSingleObject(process_.get(), 10) == WAIT_OBJECT_0) return;  // could not open the file
    }
}

HeldFile::~HeldFile() {
    HANDLE f = CreateFileW(toWide(release_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    // Until the holder exits, the file may still be open.
    if (process_) WaitForSingleObject(process_.get(), 10000);
    DeleteFileW(toWide(marker_).c_str());
    DeleteFileW(toWide(release_).c_str());
}

}  // namespace tarvok::test
