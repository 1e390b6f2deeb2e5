// The plug-in market's two speed figures, each against a raw reference measured in the same run.
//
// Install: a plug-in package of about INSTALL_MIB MiB (default 50) served by a local HTTPS index
// server (openssl on the host, its authority trusted for the run, as the tests' servers are) is
// installed through the market as the page's "安装" does it: the index fetched, the package
// downloaded and verified by size and SHA-256, unpacked into a stage, its id checked, merged into a
// new folder named by the id. Against a raw loop over the same server: the package downloaded with
// WinHTTP into a file and each entry inflated with zlib into a folder.
//
// Merge: a package of FILES files (default 2,000) updates a plug-in folder that an earlier package
// was merged into, and all but CHANGED (default 100) of its files are the same as there. Timed:
// the merge of the update's unpacked stage with the unpacker's checksums (as an install or an
// update runs it), and the same merge without them (every same-size file compared byte for byte),
// against the least an update that can be undone does: each changed file's old copy kept under a
// second name in a backup folder (a hard link) and the stage's file moved over it, on as many
// threads as the merge puts files in place with (4). A merge's clock runs until its call returns
// with the plug-in folder final (record written, backup folder handed over for removal).
//
// Each prints the median of each side over rounds in which the two take turns going first, and
// the ratio.
//
//   market_bench.exe [files] [changed] [install MiB, 0 for the merge alone] [rounds]
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/digest_windows.h"
#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "bench/bench_clock.h"
#include "fs/file_service.h"
#include "fs/fileop_state.h"
#include "fs/location_owner.h"
#include "fs/pendingask.h"
#include "fs/tree_walk_windows.h"
#include "plugins/plugin_cleanup.h"
#include "plugins/plugin_package.h"
#include "plugins/pluginmarket.h"
#include "tests/plugins/zip_builder.h"
#include "tests/support/local_https_server.h"

using namespace tarvok;
using bench::nowMs;

namespace {

std::string fileName(int i) { return "f" + std::to_string(i) + ".dat"; }
std::string fileBody(int i, int version) { return std::string(4096, char('a' + (i + version) % 26)) + std::to_string(i); }

// Version 0 of every file, or version 1 with the first `changed` files different.
std::string package(const std::string& path, int files, int changed, int version) {
    std::vector<test::ZipItem> items;
    items.push_back({"plugin.json", R"({"id":"demo","version":")" + std::to_string(version) + "\"}"});
    for (int i = 0; i < files; ++i) items.push_back({fileName(i), fileBody(i, i < changed ? version : 0)});
    (void)writeFileAtomic(path, test::buildZip(items));
    return path;
}

bool check(const Status& s, const char* what) {
    if (!s) std::printf("%s failed: %s\n", what, s.error().message().c_str());
    return bool(s);
}

int mergeBench(int files, int changed, int rounds) {
    const std::string root = joinPath(tempDir(), "tarvok-market-bench");
    (void)removeTree(root);
    const std::string dir = joinPath(root, "plugins\\demo");
    const std::string oldZip = package(joinPath(root, "old.zip"), files, changed, 0);
    const std::string newZip = package(joinPath(root, "new.zip"), files, changed, 1);
    // As the program runs a merge: the backups it no longer needs are removed off its path, after
    // the clock stops (each timed merge waits for that before the next step, so no removal runs
    // beside the next measurement).
    PluginCleanup cleanup;
    PluginMergeOps ops = defaultPluginMergeOps();
    ops.discard = [&cleanup](const std::string& folder) { cleanup.remove(folder); };

    // The plug-in folder as the old package's merge left it, and the update's stage.
    auto prepare = [&](const std::string& stage, PluginStageSums& sums) {
        (void)removeTree(dir);
        (void)removeTree(stage);
        const std::string oldStage = joinPath(root, "old-stage");
        (void)removeTree(oldStage);
        cleanup.waitIdle();
        PluginStageSums oldSums;
        sums.clear();
        return check(unzipPluginPackage(oldZip, oldStage, &oldSums), "unpacking the old package") &&
               check(mergePluginTree(oldStage, dir, ops, &oldSums), "merging the old package") &&
               check(unzipPluginPackage(newZip, stage, &sums), "unpacking the update");
    };

    const std::string stage = joinPath(root, "stage");
    const std::string backups = joinPath(root, "raw-backup");
    PluginStageSums sums;
    bool prepared = true;
    auto before = [&] {
        (void)removeTree(backups);
        prepared = prepared && prepare(stage, sums) && bool(createDirs(backups));
    };
    auto merged = [&](const char* what) {
        for (int i = 0; i < files; ++i) {
            auto got = readFile(joinPath(dir, fileName(i)));
            if (!got || *got != fileBody(i, i < changed ? 1 : 0)) {
                std::printf("%s left the folder wrong at %s\n", what, fileName(i).c_str());
                return false;
            }
        }
        return true;
    };
    auto mergeWithSums = [&] { prepared = prepared && check(mergePluginTree(stage, dir, ops, &sums), "the merge"); };
    auto mergeComparing = [&] { prepared = prepared && check(mergePluginTree(stage, dir, ops), "the merge without checksums"); };
    constexpr unsigned kThreads = 4;  // the merge's own number of threads that put files in place
    auto raw = [&] {
        std::atomic<int> next{0};
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < kThreads; ++t)
            pool.emplace_back([&] {
                for (int i; (i = next.fetch_add(1)) < changed;) {
                    const std::wstring name = toWide(fileName(i));
                    const std::wstring to = toWide(dir) + L"\\" + name;
                    CreateHardLinkW((toWide(backups) + L"\\" + name).c_str(), to.c_str(), nullptr);
                    MoveFileExW((toWide(stage) + L"\\" + name).c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
                }
            });
        for (auto& t : pool) t.join();
    };
    // Each side once, untimed, with its result checked: both do the whole work.
    before();
    mergeWithSums();
    cleanup.waitIdle();
    if (!prepared || !merged("the merge")) return 1;
    before();
    raw();
    if (!prepared || !merged("the raw moves")) return 1;

    bench::Rounds withSums, comparing;
    for (int round = 0; round < rounds; ++round) {
        bench::turn(round, withSums, raw, mergeWithSums, [&] { cleanup.waitIdle(), before(); });
        bench::turn(round, comparing, raw, mergeComparing, [&] { cleanup.waitIdle(), before(); });
    }
    cleanup.waitIdle();
    if (!prepared) return 1;
    // For information: one listing of the plug-in folder, which a merge reads and the raw moves
    // do not (they know the changed files beforehand).
    std::vector<double> listings;
    const LocationOwners owners(std::make_shared<FileOpRegistry>(nullptr, std::make_shared<PendingAsks>(nullptr)));
    for (int i = 0; i < rounds; ++i) listings.push_back(bench::timeMs([&] { (void)ListDir(owners, dir); }));
    (void)removeTree(root);
    std::printf("merge of %d files, %d changed, with the unpacker's checksums: median %.1f ms\n", files, changed,
                withSums.oursMedian());
    std::printf("the same merge comparing bytes (no checksums):             median %.1f ms\n", comparing.oursMedian());
    std::printf("the %d changed files moved in with a backup link, 4 threads: median %.1f ms (beside the first), %.1f ms "
                "(beside the second)\n",
                changed, withSums.refMedian(), comparing.refMedian());
    const auto f = bench::timeFigure("market", "merge, unpacker's checksums", withSums, "<= 1.20");
    std::printf("ratio merge / raw moves: %.2f (target at most 1.2)\n", f.ratio);
    std::printf("information: a listing of the plug-in folder's %d files takes %.1f ms (median)\n", files,
                bench::median(listings));
    std::printf("ratio merge comparing bytes / raw moves: %.2f (no target)\n", comparing.oursMedian() / comparing.refMedian());
    std::printf("(%d rounds each, the raw moves first in round 1, then in turns)\n", rounds);
    bench::result(f);
    bench::result(bench::timeFigure("market", "merge comparing bytes", comparing, ""));
    return 0;
}

// ---- install ------------------------------------------------------------------------------

// Bytes that deflate can't shrink (a plug-in's compiled parts), the same in every run.
std::string noise(size_t n, uint64_t seed) {
    std::string out(n, '\0');
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i + 8 <= n; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&out[i], &x, 8);
    }
    return out;
}

// A plug-in as a package of about `mib` MiB: its manifest, one large library and a few smaller
// ones (incompressible, 96% of the package), and 400 resource files of text.
std::string bigPackage(int mib) {
    std::vector<test::ZipItem> items;
    items.push_back({"plugin.json", R"({"id":"big","name":"大插件","version":"1.0","type":"codec"})"});
    const size_t binary = size_t(mib) * (1u << 20) * 96 / 100;
    items.push_back({"bin/core.dll", noise(binary / 2, 1)});
    for (int i = 0; i < 8; ++i) items.push_back({"bin/part" + std::to_string(i) + ".dll", noise(binary / 16, 2 + i)});
    for (int i = 0; i < 400; ++i) {
        std::string text;
        for (int line = 0; text.size() < 16384; ++line)
            text += "resource " + std::to_string(i) + " line " + std::to_string(line) + " " +
                    std::to_string((i * 7919 + line * 104729) % 1000003) + "\n";
        items.push_back({"res/r" + std::to_string(i) + ".txt", text});
    }
    return test::buildZip(items);
}

// The raw reference, part one: the package downloaded with WinHTTP into `file`.
bool rawDownload(const std::string& url, const std::string& file) {
    const std::wstring w = toWide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    wchar_t host[256], path[2048];
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 2048;
    if (!WinHttpCrackUrl(w.c_str(), 0, 0, &parts)) return false;
    struct H {
        HINTERNET h;
        ~H() {
            if (h) WinHttpCloseHandle(h);
        }
    };
    H session{WinHttpOpen(L"raw", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
    if (!session.h) return false;
    H connect{WinHttpConnect(session.h, host, parts.nPort, 0)};
    if (!connect.h) return false;
    H request{WinHttpOpenRequest(connect.h, L"GET", path, nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                 WINHTTP_FLAG_SECURE)};
    if (!request.h || !WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.h, nullptr))
        return false;
    UniqueFile out(CreateFileW(toWide(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!out) return false;
    std::string buf(1 << 20, '\0');
    for (;;) {
        DWORD got = 0, wrote = 0;
        if (!WinHttpReadData(request.h, buf.data(), DWORD(buf.size()), &got)) return false;
        if (got == 0) return true;
        if (!WriteFile(out.get(), buf.data(), got, &wrote, nullptr) || wrote != got) return false;
    }
}

uint32_t le16(const std::string& b, size_t at) { return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8; }
uint32_t le32(const std::string& b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// The raw reference, part two: every entry of the ZIP file inflated with zlib into `dir`.
bool rawUnzip(const std::string& file, const std::string& dir) {
    auto zip = readFile(file);
    if (!zip || zip->size() < 22) return false;
    const std::string& b = *zip;
    size_t end = b.size() - 22;
    while (end > 0 && le32(b, end) != 0x06054b50) --end;
    const uint32_t count = le16(b, end + 10);
    size_t at = le32(b, end + 16);
    std::string buf(1 << 20, '\0');
    for (uint32_t n = 0; n < count; ++n) {
        const uint32_t method = le16(b, at + 10), packed = le32(b, at + 20);
        const uint32_t nameLen = le16(b, at + 28), extra = le16(b, at + 30), comment = le16(b, at + 32);
        const size_t local = le32(b, at + 42);
        std::string name = b.substr(at + 46, nameLen);
        at += 46 + nameLen + extra + comment;
        const size_t data = local + 30 + le16(b, local + 26) + le16(b, local + 28);
        std::replace(name.begin(), name.end(), '/', '\\');
        const std::string dst = joinPath(dir, name);
        if (name.back() == '\\') continue;
        (void)createDirs(parentDir(dst));
        UniqueFile out(CreateFileW(toWide(dst).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        if (!out) return false;
        DWORD wrote = 0;
        if (method == 0) {
            if (!WriteFile(out.get(), b.data() + data, packed, &wrote, nullptr)) return false;
            continue;
        }
        z_stream z{};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(b.data() + data));
        z.avail_in = packed;
        int rc = Z_OK;
        while (rc != Z_STREAM_END) {
            z.next_out = reinterpret_cast<Bytef*>(buf.data());
            z.avail_out = uInt(buf.size());
            rc = inflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END) break;
            const DWORD n = DWORD(buf.size() - z.avail_out);
            if (n && !WriteFile(out.get(), buf.data(), n, &wrote, nullptr)) break;
        }
        inflateEnd(&z);
        if (rc != Z_STREAM_END) return false;
    }
    return true;
}

int installBench(int mib, int rounds) {
    test::LocalHttpsServers https;
    https.start("tarvok-market-install-bench");
    const std::string base = https.serve("server");
    if (base.empty()) {
        std::printf("no local index server: %s\n", https.problem().c_str());
        return 1;
    }
    struct Stop {
        test::LocalHttpsServers& s;
        ~Stop() { s.stop(); }
    } stop{https};
    const std::string bytes = bigPackage(mib);
    auto digest = sha256Hex(bytes);
    if (!digest) return 1;
    test::serveFile(joinPath(https.www(), "plugins\\pkgs\\big.zip"), bytes);
    const nlohmann::json index = {
        {"schema", 1},
        {"generatedAt", "2026-12-01 10:00"},
        {"plugins",
         {{{"id", "big"}, {"name", "大插件"}, {"version", "1.0"}, {"type", "codec"}, {"url", "pkgs/big.zip"},
           {"size", int64_t(bytes.size())}, {"sha256", *digest}}}}};
    test::serveFile(joinPath(https.www(), "plugins\\plugins.json"), index.dump());

    const std::string scratch = joinPath(tempDir(), "tarvok-market-install-bench");
    (void)removeTree(scratch);
    const std::string root = joinPath(scratch, "plugins"), work = joinPath(scratch, "work"), raw = joinPath(scratch, "raw");
    (void)createDirs(root);
    (void)createDirs(work);
    PluginIndexSettings settings;
    settings.indexUrl = base + "/plugins/plugins.json";
    settings.appVersion = "1.3.0";
    settings.workDir = [work] { return work; };
    PluginMarketDeps deps;
    deps.folders = std::make_shared<PluginFolders>(
        PluginFolderSources{[b = joinPath(scratch, "builtin")] { return b; }, [] { return std::string("custom"); }});
    deps.index = std::make_shared<const PluginIndexClient>(settings);
    deps.mergeOps.workDir = work;
    PluginMarket market(deps);

    const std::string file = joinPath(work, "raw.zip");
    const size_t coreSize = size_t(mib) * (1u << 20) * 96 / 100 / 2;
    bool ok = true;
    auto before = [&] {
        (void)removeTree(joinPath(root, "big"));
        (void)removeTree(raw);
        (void)createDirs(raw);
    };
    auto install = [&] {
        auto r = market.install("big", root);
        if (!r) std::printf("the install failed: %s\n", r.error().message().c_str());
        ok = ok && bool(r);
    };
    auto plain = [&] {
        if (!rawDownload(base + "/plugins/pkgs/big.zip", file) || !rawUnzip(file, raw)) {
            std::printf("the raw download and unpack failed\n");
            ok = false;
        }
        DeleteFileW(toWide(file).c_str());
    };
    // One of each first, untimed (the server's and the system's caches warm for both), checked.
    before();
    install();
    auto lib = readFile(joinPath(root, "big\\bin\\core.dll"));
    if (!ok || !lib || lib->size() != coreSize) {
        std::printf("the installed folder is wrong\n");
        return 1;
    }
    before();
    plain();
    lib = readFile(joinPath(raw, "bin\\core.dll"));
    if (!ok || !lib || lib->size() != coreSize) {
        std::printf("the raw unpack is wrong\n");
        return 1;
    }
    bench::Rounds r;
    for (int round = 0; round < rounds && ok; ++round) bench::turn(round, r, plain, install, before);
    if (!ok) return 1;
    (void)removeTree(scratch);
    std::printf("install of a %.1f MiB package through the market: median %.1f ms\n", bytes.size() / 1048576.0, r.oursMedian());
    std::printf("raw WinHTTP download + zlib unpack of the same package: median %.1f ms\n", r.refMedian());
    const auto f = bench::timeFigure("market", "install of a " + std::to_string(mib) + " MiB package", r, "<= 1.30");
    std::printf("ratio install / raw: %.2f (target at most 1.3; %d rounds, the raw side first in round 1, then in turns)\n",
                f.ratio, f.rounds);
    bench::result(f);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int files = argc > 1 ? _wtoi(argv[1]) : 2000;
    const int changed = argc > 2 ? _wtoi(argv[2]) : 100;
    const int mib = argc > 3 ? _wtoi(argv[3]) : 50;
    const int rounds = argc > 4 ? std::max(1, _wtoi(argv[4])) : 3;
    const int install = mib > 0 ? installBench(mib, rounds) : 0;
    const int merge = mergeBench(files, changed, rounds);
    return install || merge;
}
