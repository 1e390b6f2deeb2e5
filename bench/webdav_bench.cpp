// The WebDAV file operations against raw WinHTTP loops on the same server in the same run:
// listing a folder of many entries (a raw PROPFIND with the same multistatus parse), downloading
// and uploading one large file (a raw GET or PUT loop through a 256 KiB buffer), and uploading a
// folder of many small files (a raw PUT loop, each file read and sent). Prints the median of each
// over rounds in which the two sides take turns going first, and the ratios. Every local file a
// side reads is read once just before that side, so both find it in the system's cache.
//
// A request with a body goes out from WinHTTP in two sends (its head, then its body). On a
// connection kept alive from an earlier request the server's system delays its acknowledgement
// of the head (40 ms), and the body waits for that acknowledgement (the sender's small-segment
// rule), so each such request on a reused connection stalls for about 40 ms; a new connection is
// acknowledged at once. The raw loop therefore sends each request with a body on a connection of
// its own ("Connection: close"), the fastest plain WinHTTP allows.
//
//   webdav_bench.exe BASE DATA [rounds]
// BASE is the address of a served folder that holds "list" (the many entries); DATA a local
// folder with "big.bin" and "small" (bench/run_webdav.sh makes both).
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "bench/bench_clock.h"
#include "fs/fileop_state.h"
#include "fs/paths.h"
#include "fs/tree_walk_windows.h"
#include "remote/webdav_files.h"
#include "remote/webdav_transfer.h"

using namespace tarvok;
using bench::nowMs;

namespace {

constexpr size_t kBuf = 256 * 1024;
const std::string kPropfind =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<D:propfind xmlns:D=\"DAV:\"><D:prop>\n"
    "<D:resourcetype/><D:getlastmodified/><D:getcontentlength/>\n</D:prop></D:propfind>";

// One raw session to the server of BASE.
struct Raw {
    HINTERNET session = nullptr, connection = nullptr;
    std::wstring basePath;
    explicit Raw(const std::string& base) {
        std::wstring w = toWide(base);
        URL_COMPONENTS uc{};
        uc.dwStructSize = sizeof uc;
        uc.dwHostNameLength = uc.dwUrlPathLength = DWORD(-1);
        WinHttpCrackUrl(w.c_str(), DWORD(w.size()), 0, &uc);
        session = WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
        connection = WinHttpConnect(session, std::wstring(uc.lpszHostName, uc.dwHostNameLength).c_str(), uc.nPort, 0);
        basePath = std::wstring(uc.lpszUrlPath, uc.dwUrlPathLength);
        if (basePath.empty() || basePath.back() != L'/') basePath += L'/';
    }
    ~Raw() {
        WinHttpCloseHandle(connection);
        WinHttpCloseHandle(session);
    }
    // One request: the body from `send` (called with the request), the answer's body to `take`. A
    // request with a body (length > 0) is the last on its connection.
    template <class Send, class Take>
    int request(const wchar_t* method, const std::wstring& rel, std::wstring headers, DWORD length, Send send, Take take) {
        if (length > 0) headers += L"Connection: close\r\n";
        HINTERNET r = WinHttpOpenRequest(connection, method, (basePath + rel).c_str(), nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
        int status = 0;
        if (WinHttpSendRequest(r, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                               headers.empty() ? 0 : DWORD(-1), nullptr, 0, length, 0) &&
            send(r) && WinHttpReceiveResponse(r, nullptr)) {
            DWORD s = 0, n = sizeof s;
            WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &s, &n, nullptr);
            status = int(s);
            std::string buf(kBuf, '\0');
            for (DWORD got = 0; WinHttpReadData(r, buf.data(), DWORD(buf.size()), &got) && got > 0;) take(buf.data(), got);
        }
        WinHttpCloseHandle(r);
        return status;
    }
};

bool noBody(HINTERNET) { return true; }

// PUT of a local file, in 256 KiB pieces.
int rawPut(Raw& raw, const std::wstring& rel, const std::string& file) {
    HANDLE f = CreateFileW(longPathW(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER size{};
    GetFileSizeEx(f, &size);
    std::string buf(kBuf, '\0');
    int status = raw.request(L"PUT", rel, L"Content-Type: application/octet-stream\r\n", DWORD(size.QuadPart),
                             [&](HINTERNET r) {
                                 for (DWORD got = 0; ReadFile(f, buf.data(), DWORD(buf.size()), &got, nullptr) && got > 0;) {
                                     DWORD put = 0;
                                     if (!WinHttpWriteData(r, buf.data(), got, &put)) return false;
                                 }
                                 return true;
                             },
                             [](const char*, DWORD) {});
    CloseHandle(f);
    return status;
}

// Each of the files read through, so the side that sends them finds them in the cache.
void readFolder(const std::vector<std::string>& files) {
    for (const auto& f : files) bench::readThrough(longPathW(f));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: webdav_bench BASE DATA [rounds]\n");
        return 2;
    }
    const std::string base = toUtf8(argv[1]);
    const std::string data = toUtf8(argv[2]);
    const int rounds = argc > 3 ? _wtoi(argv[3]) : 3;
    auto store = std::make_shared<WebDavStore>(joinPath(data, "webdav-servers.json"));
    WebDavServer rec;
    rec.name = "bench";
    rec.url = base;
    auto saved = store->save(rec);
    if (!saved) {
        std::fprintf(stderr, "%s\n", saved.error().message().c_str());
        return 1;
    }
    const std::string root = "webdav://" + saved->id + "/";
    auto files = std::make_shared<WebDavFiles>(store, joinPath(data, "cache"), [](const std::string&) { return Status(); });
    auto ops = std::make_shared<FileOpRegistry>(nullptr, std::make_shared<PendingAsks>(nullptr));
    WebDavTransfers transfers(files, ops);
    auto client = *files->target(root);
    Raw raw(base);
    const std::string out = joinPath(data, "out");
    const std::string big = joinPath(data, "big.bin");
    const std::string small = joinPath(data, "small");
    auto job = [&](const std::string& op, std::vector<std::string> src, const std::string& dst) {
        auto o = transfers.runTransfer(ops->begin(op, int64_t(src.size())), op, locationsOf(src), locationOf(dst));
        if (o.done != int64_t(src.size())) std::fprintf(stderr, "job failed: %s\n", o.message.c_str());
    };
    auto reset = [&] {
        (void)client.client->del({}, "up");
        (void)client.client->mkcol({}, "up");
        if (GetFileAttributesW(longPathW(out).c_str()) != INVALID_FILE_ATTRIBUTES) (void)removeTree(out);
        CreateDirectoryW(longPathW(out).c_str(), nullptr);
    };

    std::vector<std::string> names, smallFiles;
    (void)walkTree(small, WalkRoot::AsIs, {}, [&](const WalkEntry& e, const Error*) {
        if (!e.isDir()) {
            names.push_back(e.rel);
            smallFiles.push_back(e.path);
        }
        return WalkStep::Continue;
    });
    bench::Rounds list, down, up, many;
    size_t listed = 0, rawListed = 0;
    for (int i = 0; i < rounds; ++i) {
        bench::turn(
            i, list,
            [&] {
                std::string body;
                raw.request(L"PROPFIND", L"list", L"Depth: 1\r\nContent-Type: application/xml; charset=utf-8\r\n",
                            DWORD(kPropfind.size()),
                            [&](HINTERNET r) {
                                DWORD put = 0;
                                return bool(WinHttpWriteData(r, kPropfind.data(), DWORD(kPropfind.size()), &put));
                            },
                            [&](const char* p, DWORD n) { body.append(p, n); });
                auto parsed = parseMultistatus(body);
                rawListed = parsed ? parsed->size() : 0;
            },
            [&] {
                auto l = files->listDir(root + "list");
                listed = l ? l->size() : 0;
            });

        // The server's copy of the large file is one it has just written: in its cache for both.
        reset();
        job("copy", {big}, root + "up");
        bench::turn(
            i, down,
            [&] {
                UniqueFile f(CreateFileW(longPathW(joinPath(out, "raw.bin")).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                         nullptr));
                raw.request(L"GET", L"up/big.bin", L"", 0, noBody, [&](const char* p, DWORD n) {
                    DWORD w = 0;
                    WriteFile(f.get(), p, n, &w, nullptr);
                });
            },
            [&] { job("copy", {root + "up/big.bin"}, out); });

        reset();
        bench::turn(
            i, up, [&] { rawPut(raw, L"up/raw.bin", big); }, [&] { job("copy", {big}, root + "up"); });

        reset();
        raw.request(L"MKCOL", L"up/raw", L"", 0, noBody, [](const char*, DWORD) {});
        bench::turn(
            i, many,
            [&] {
                for (const auto& n : names) rawPut(raw, L"up/raw/" + toWide(n), joinPath(small, n));
            },
            [&] { job("copy", {small}, root + "up"); }, [&] { readFolder(smallFiles); });
    }
    reset();
    // For information: ours listing twice in a row, the second time on the connection the first
    // one left open (the stall the raw loop avoids, paid where the program reuses a connection).
    (void)files->listDir(root + "list");
    const double again = bench::timeMs([&] { (void)files->listDir(root + "list"); });
    const double mib = double(bench::readThrough(longPathW(big))) / 1048576.0;
    const int64_t smallBytes = treeSize(small, WalkRoot::AsIs, {}).value_or(0);
    std::printf("listing of %zu entries (raw parse %zu), %.0f MiB, %zu small files (%lld bytes), %d rounds, medians\n", listed,
                rawListed, mib, names.size(), (long long)smallBytes, rounds);
    const bench::Figure figures[] = {
        bench::timeFigure("webdav", "list a folder (PROPFIND + parse)", list, "<= 1.30"),
        // The large file's figures as speeds: the ratio is ours / the reference's (at least 0.8).
        bench::speedFigure("webdav", "download one large file", down, mib, ">= 0.80"),
        bench::speedFigure("webdav", "upload one large file", up, mib, ">= 0.80"),
        bench::timeFigure("webdav", "upload many small files", many, "<= 1.30"),
    };
    for (const auto& f : figures)
        std::printf("%-34s ours %9.1f %-5s raw WinHTTP %9.1f %-5s ratio %.2f (target %s)\n", f.figure.c_str(), f.ours,
                    f.unit.c_str(), f.ref, f.unit.c_str(), f.ratio, f.target.c_str());
    std::printf("(ratios: time ours / raw, speed ours / raw; the sides take turns going first, the raw loop in round 1)\n");
    std::printf("information: ours listing right after a listing: %.1f ms\n", again);
    for (const auto& f : figures) bench::result(f);
    return 0;
}
