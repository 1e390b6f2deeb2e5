// Child-start benchmark: start-to-exit of Tarvok.exe with one helper switch given too few
// arguments (it prints its usage and exits with 2: the whole start of a helper child and nothing
// else), against childstart_ref.exe, the least a program loading the same system DLLs can be, in
// the same run, started alternately. Prints the medians and their ratio; it is no test.
//   childstart_bench.exe [ROUNDS]   (Tarvok.exe and childstart_ref.exe beside it)
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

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

double median(std::vector<double> xs) {
    std::sort(xs.begin(), xs.end());
    return xs[xs.size() / 2];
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
    std::vector<double> ours, ref;
    for (int i = 0; i < rounds; ++i) {
        const double a = startToExit(program, {"--set-vol-label"}, 2);
        const double b = startToExit(reference, {}, 2);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "round %d: a child did not start or did not exit with 2\n", i + 1);
            return 1;
        }
        ours.push_back(a);
        ref.push_back(b);
    }
    const double mo = median(ours), mr = median(ref);
    std::printf("reference: childstart_ref.exe, median %.1f ms of %d starts (min %.1f)\n", mr, rounds,
                *std::min_element(ref.begin(), ref.end()));
    std::printf("Tarvok.exe --set-vol-label (usage, exit 2): median %.1f ms (min %.1f)\n", mo,
                *std::min_element(ours.begin(), ours.end()));
    std::printf("ratio: %.2fx the reference; target at most 1.5x (%s)\n", mo / mr, mo / mr <= 1.5 ? "met" : "missed");
    return 0;
}
