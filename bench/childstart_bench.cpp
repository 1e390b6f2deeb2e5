// Child-start benchmark: start-to-exit of Tarvok.exe with one helper switch given too few
// arguments (it prints its usage and exits with 2: the whole start of a helper child and nothing
// else), against childstart_ref.exe, the least a program loading the same system DLLs can be, in
// the same run, started alternately. Prints the DLLs each imports (and those only one of them
// does), the medians and their ratio; it is no test.
//   childstart_bench.exe [ROUNDS]   (Tarvok.exe and childstart_ref.exe beside it)
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cstdio>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "bench/bench_clock.h"

using namespace tarvok;

namespace {

// Milliseconds from the start of the process to its end, or a negative value when it could not
// be started or did not exit with `expected`.
double startToExit(const std::string& exe, const std::vector<std::string>& args, DWORD expected) {
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    std::wstring cmd = toWide(buildCommandLine(argv));
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    UniqueFile nul(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = nul.get();
    si.hStdError = nul.get();
    PROCESS_INFORMATION pi = {};
    // Without a console for either: a console program started without a window would otherwise
    // pay for a hidden console of its own, which the program (a windowed one) never has.
    const double t0 = bench::nowMs();
    if (!CreateProcessW(toWide(exe).c_str(), cmd.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, nullptr, &si,
                        &pi))
        return -1;
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    WaitForSingleObject(process.get(), INFINITE);
    const double t1 = bench::nowMs();
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return code == expected ? t1 - t0 : -1;
}

// The DLLs a program file imports, lower-cased and sorted (read from its import directory).
std::vector<std::string> importedDlls(const std::string& exe) {
    auto bytes = readFile(exe);
    std::vector<std::string> out;
    if (!bytes || bytes->size() < sizeof(IMAGE_DOS_HEADER)) return out;
    const char* b = bytes->data();
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(b);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(b + dos->e_lfanew);
    const auto* sections = IMAGE_FIRST_SECTION(nt);
    auto at = [&](DWORD rva) -> const char* {  // the file offset of an address of the image
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
            const auto& sec = sections[i];
            if (rva >= sec.VirtualAddress && rva < sec.VirtualAddress + sec.SizeOfRawData)
                return b + sec.PointerToRawData + (rva - sec.VirtualAddress);
        }
        return nullptr;
    };
    const DWORD dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(at(dir)); d && d->Name; ++d)
        if (const char* name = at(d->Name)) {
            std::string n = name;
            std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            out.push_back(n);
        }
    std::sort(out.begin(), out.end());
    return out;
}

std::string joined(const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : " ") + n;
    return s.empty() ? "none" : s;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int rounds = argc > 1 ? std::max(1, _wtoi(argv[1])) : 15;
    const std::string program = joinPath(exeDir(), "Tarvok.exe");
    const std::string reference = joinPath(exeDir(), "childstart_ref.exe");
    // One start of each first, not counted: the files come into the page cache.
    if (startToExit(program, {"--set-vol-label"}, 2) < 0 || startToExit(reference, {}, 2) < 0) {
        std::fprintf(stderr, "a child did not start or did not exit with 2\n");
        return 1;
    }
    const auto ourDlls = importedDlls(program), refDlls = importedDlls(reference);
    std::vector<std::string> onlyOurs, onlyRef;
    std::set_difference(ourDlls.begin(), ourDlls.end(), refDlls.begin(), refDlls.end(), std::back_inserter(onlyOurs));
    std::set_difference(refDlls.begin(), refDlls.end(), ourDlls.begin(), ourDlls.end(), std::back_inserter(onlyRef));
    std::printf("DLLs imported: Tarvok.exe %zu, childstart_ref.exe %zu (Tarvok.exe: %s); only Tarvok.exe: %s; only the reference: %s\n",
                ourDlls.size(), refDlls.size(), joined(ourDlls).c_str(), joined(onlyOurs).c_str(), joined(onlyRef).c_str());
    bool failed = false;
    const bench::Rounds r = bench::alternate(
        rounds,
        [&] {
            const double ms = startToExit(reference, {}, 2);
            failed = failed || ms < 0;
            return ms;
        },
        [&] {
            const double ms = startToExit(program, {"--set-vol-label"}, 2);
            failed = failed || ms < 0;
            return ms;
        });
    if (failed) {
        std::fprintf(stderr, "a child did not start or did not exit with 2\n");
        return 1;
    }
    auto f = bench::timeFigure("childstart", "helper child start to exit", r, "<= 1.50");
    if (!onlyOurs.empty() || !onlyRef.empty()) f.figure += " (the DLLs differ)";
    std::printf("reference: childstart_ref.exe, median %.1f ms of %d starts (min %.1f)\n", f.ref, rounds,
                *std::min_element(r.ref.begin(), r.ref.end()));
    std::printf("Tarvok.exe --set-vol-label (usage, exit 2): median %.1f ms (min %.1f)\n", f.ours,
                *std::min_element(r.ours.begin(), r.ours.end()));
    std::printf("ratio: %.2fx the reference; target at most 1.5x (%s); the reference first in round 1, then in turns\n",
                f.ratio, f.ratio <= 1.5 ? "met" : "missed");
    bench::result(f);
    return 0;
}
