// The provider protocol against the test provider's own output read raw from its pipe, in the
// same run: listing a folder of many entries (the host's exchange with its checks and parsing
// against one request line written and the answer line read unparsed), and reading a large file
// (a download through the session's stream against the announced bytes read straight from the
// pipe). Prints the best time of each over alternating rounds and the ratios.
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

    double listRaw = 1e18, listHost = 1e18, readRaw = 1e18, readHost = 1e18;
    size_t entries = 0;
    auto st = host.stat("bench", gSource, "big.bin");
    const int64_t size = st ? st->size : 0;
    std::vector<char> buf(1 << 20);
    for (int r = 0; r < rounds; ++r) {
        double t = nowMs();
        raw.send(R"({"id":1,"op":"list","rel":"list"})" "\n");
        raw.line();
        listRaw = std::min(listRaw, nowMs() - t);

        t = nowMs();
        auto list = control->call("list", "list");
        listHost = std::min(listHost, nowMs() - t);
        if (!list) {
            std::fprintf(stderr, "list failed: %s\n", list.error().message().c_str());
            return 1;
        }
        entries = list->entries.size();

        t = nowMs();
        raw.send(R"({"id":3,"op":"open","rel":"big.bin"})" "\n");
        raw.line();
        raw.raw(size);
        raw.line();
        readRaw = std::min(readRaw, nowMs() - t);

        t = nowMs();
        auto in = stream->open("big.bin");
        if (!in) {
            std::fprintf(stderr, "open failed: %s\n", in.error().message().c_str());
            return 1;
        }
        for (;;) {
            auto n = (*in)->read(buf.data(), buf.size());
            if (!n || *n == 0) break;
        }
        (*in)->close();
        readHost = std::min(readHost, nowMs() - t);
    }
    const double mib = double(size) / 1048576.0;
    std::printf("listing %zu entries: provider raw %.1f ms, through the protocol %.1f ms, ratio %.2f (target <= 1.5)\n",
                entries, listRaw, listHost, listHost / listRaw);
    std::printf("reading %.0f MiB: raw pipe %.0f MiB/s, through the protocol %.0f MiB/s, ratio %.2f (target >= 0.8)\n",
                mib, mib / (readRaw / 1000.0), mib / (readHost / 1000.0), readRaw / readHost);
    return 0;
}
