// The provider protocol against the test provider's own output read raw from its pipe, in the
// same run: listing a folder of many entries (the host's exchange with its checks and parsing
// against one request line written and the answer line read unparsed), and reading a large file
// (a download through the session's stream against the announced bytes read straight from the
// pipe). Prints the medians of rounds in which the two take turns going first, and the ratios;
// the large file is read before each side, so the provider finds it in the system's cache for
// both.
//   fsprovider_bench.exe FIXFS_EXE DATA_DIR [ROUNDS]   (DATA_DIR holds "list\" and "big.bin")
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/spawn_windows.h"
#include "base/text.h"
#include "bench/bench_clock.h"
#include "remote/fsprovider.h"

using namespace tarvok;
using tarvok::bench::nowMs;

namespace {

std::string gExe, gSource;

// One provider started by hand; its answer to `request` read raw: the line, then `raw` bytes.
struct RawProvider {
    PipedProcess p;
    std::vector<char> buf = std::vector<char>(1 << 20);
    RawProvider() {
        ProcessStart s;
        s.application = gExe;
        s.commandLine = buildCommandLine({gExe, "--fs", gSource});
        s.creationFlags = CREATE_NO_WINDOW;
        p = std::move(*startPiped(s));
    }
    ~RawProvider() { TerminateProcess(p.process.get(), 0); }
    void send(const std::string& line) {
        DWORD w = 0;
        WriteFile(p.input.get(), line.data(), DWORD(line.size()), &w, nullptr);
    }
    // Reads through the end of one line; the bytes after it stay in `rest`.
    std::string rest;
    size_t line() {
        size_t total = 0;
        for (;;) {
            if (auto nl = rest.find('\n'); nl != std::string::npos) {
                total += nl + 1;
                rest.erase(0, nl + 1);
                return total;
            }
            total += rest.size();
            rest.clear();
            DWORD got = 0;
            if (!ReadFile(p.output.get(), buf.data(), DWORD(buf.size()), &got, nullptr) || !got) return total;
            rest.assign(buf.data(), got);
        }
    }
    void raw(int64_t n) {
        int64_t left = n - int64_t(rest.size());
        rest.clear();
        while (left > 0) {
            DWORD got = 0;
            if (!ReadFile(p.output.get(), buf.data(), DWORD(std::min<int64_t>(left, buf.size())), &got, nullptr) || !got)
                return;
            left -= got;
        }
    }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fsprovider_bench FIXFS_EXE DATA_DIR [ROUNDS]\n");
        return 2;
    }
    gExe = toUtf8(argv[1]);
    std::string data = toUtf8(argv[2]);
    std::replace(data.begin(), data.end(), '\\', '/');
    gSource = "fixfs://localhost/" + data;
    const int rounds = argc > 3 ? _wtoi(argv[3]) : 3;

    FsProviderConfig c;
    c.manifestFor = [](const std::string&) -> Result<FsManifest> {
        FsManifest m;
        m.cmd = gExe;
        m.dirName = "bench";
        m.filesystem.writable = true;
        return m;
    };
    FsProviderHost host(std::move(c));
    auto control = *host.session("bench", gSource, FsTable::Control);
    auto stream = *host.session("bench", gSource, FsTable::Stream);
    RawProvider raw;

    size_t entries = 0;
    auto st = host.stat("bench", gSource, "big.bin");
    const int64_t size = st ? st->size : 0;
    const std::wstring bigFile = toWide(toUtf8(argv[2]) + "\\big.bin");
    std::vector<char> buf(1 << 20);
    bool failed = false;
    bench::Rounds list, read;
    for (int r = 0; r < rounds && !failed; ++r) {
        bench::turn(
            r, list,
            [&] {
                raw.send(R"({"id":1,"op":"list","rel":"list"})" "\n");
                raw.line();
            },
            [&] {
                auto l = control->call("list", "list");
                if (!l) std::fprintf(stderr, "list failed: %s\n", l.error().message().c_str());
                failed = failed || !l;
                entries = l ? l->entries.size() : 0;
            });
        bench::turn(
            r, read,
            [&] {
                raw.send(R"({"id":3,"op":"open","rel":"big.bin"})" "\n");
                raw.line();
                raw.raw(size);
                raw.line();
            },
            [&] {
                auto in = stream->open("big.bin");
                if (!in) {
                    std::fprintf(stderr, "open failed: %s\n", in.error().message().c_str());
                    failed = true;
                    return;
                }
                for (;;) {
                    auto n = (*in)->read(buf.data(), buf.size());
                    if (!n || *n == 0) break;
                }
                (*in)->close();
            },
            [&] { bench::readThrough(bigFile); });
    }
    if (failed) return 1;
    const double mib = double(size) / 1048576.0;
    const auto fl = bench::timeFigure("fsprovider", "list " + std::to_string(entries) + " entries", list, "<= 1.50");
    const auto fr = bench::speedFigure("fsprovider", "read " + std::to_string(int64_t(mib)) + " MiB (speed)", read, mib, ">= 0.80");
    std::printf("listing %zu entries: provider raw %.1f ms, through the protocol %.1f ms, ratio %.2f (target <= 1.5)\n", entries,
                fl.ref, fl.ours, fl.ratio);
    std::printf("reading %.0f MiB: raw pipe %.0f MiB/s, through the protocol %.0f MiB/s, ratio %.2f (target >= 0.8)\n", mib,
                fr.ref, fr.ours, fr.ratio);
    std::printf("(medians of %d rounds, the raw side first in round 1, then in turns)\n", rounds);
    bench::result(fl);
    bench::result(fr);
    return 0;
}
