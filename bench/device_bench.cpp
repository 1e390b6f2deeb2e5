// Portable devices against the device-folder fixture, each figure as a ratio against a raw loop of
// the same shell work in the same run (the medians of rounds in which the two sides take turns
// going first):
//   listing    Devices::listDir of a folder of COUNT items against a raw enumeration of the same
//              shell folder that reads the same names, folder flags, sizes, dates and extensions;
//   first open the cache's answer for a 128 MiB device file it does not hold yet (the copy off the
//              device into the cache) against the item's stream written to a local file; both
//              copies are then compared with the device's bytes;
//   read       a cached read (the cache's answer for the device file, then its bytes) against
//              reading the same local file, both files read once before each side;
//   copy       a copy job of FILES files off the device into a local folder against a raw loop of
//              the items' streams written to local files.
//
//   device_bench.exe <backing folder>   (bench/run_device.sh makes it on the host side:
//   "list" with COUNT files, "copy" with FILES files, "big.bin")
#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "app/wiring.h"
#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "bench/bench_clock.h"
#include "fs/paths.h"
#include "fs/tree_walk_windows.h"
#include "tests/fixtures/devfolder/devfolder_registration.h"
#include "fs/fileop_state.h"
#include "transfer/device_locations.h"
#include "tests/standins/host_mirror_windows.h"
#include "transfer/mtpdev_windows.h"

using namespace tarvok;
using bench::nowMs;

namespace {

constexpr PROPERTYKEY kSize{{0xb725f130, 0x47ef, 0x101a, {0xa5, 0xf1, 0x02, 0x60, 0x8c, 0x9e, 0xeb, 0xac}}, 12};
constexpr PROPERTYKEY kDate{{0xb725f130, 0x47ef, 0x101a, {0xa5, 0xf1, 0x02, 0x60, 0x8c, 0x9e, 0xeb, 0xac}}, 14};
constexpr PROPERTYKEY kExt{{0xe4f10a3c, 0x49e6, 0x405d, {0x82, 0x88, 0xa2, 0x3b, 0xd4, 0xee, 0xaa, 0x6c}}, 100};

// The absolute list of a folder below the device root, reached by parsing its names.
PIDLIST_ABSOLUTE folderPidl(Devices* devices, IShellFolder* desktop, const std::string& devicePath,
                            const std::string& name) {
    auto root = mtpAbsPidl(devices, devicePath);
    if (!root) return nullptr;
    IShellFolder* rootFolder = nullptr;
    if (FAILED(desktop->BindToObject(root->get(), nullptr, IID_IShellFolder, reinterpret_cast<void**>(&rootFolder)))) return nullptr;
    std::wstring wide = toWide(name);
    PIDLIST_RELATIVE child = nullptr;
    HRESULT hr = rootFolder->ParseDisplayName(nullptr, nullptr, wide.data(), nullptr, &child, nullptr);
    rootFolder->Release();
    if (FAILED(hr)) return nullptr;
    PIDLIST_ABSOLUTE abs = ILCombine(root->get(), child);
    CoTaskMemFree(child);
    return abs;
}

// The reference listing: the same shell folder enumerated with the same reads, no guard, no
// records.
size_t rawListing(IShellFolder* desktop, PCIDLIST_ABSOLUTE folderAbs, uint64_t& sink) {
    IShellFolder2* folder = nullptr;
    if (FAILED(desktop->BindToObject(folderAbs, nullptr, IID_IShellFolder2, reinterpret_cast<void**>(&folder)))) return 0;
    IEnumIDList* en = nullptr;
    size_t n = 0;
    if (SUCCEEDED(folder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, &en)) && en) {
        PITEMID_CHILD child = nullptr;
        ULONG got = 0;
        while (en->Next(1, &child, &got) == S_OK && got == 1) {
            STRRET s{};
            wchar_t buf[520];
            if (SUCCEEDED(folder->GetDisplayNameOf(child, SHGDN_INFOLDER, &s))) StrRetToBufW(&s, child, buf, 520);
            SFGAOF attrs = SFGAO_FOLDER;
            PCUITEMID_CHILD items[1] = {child};
            folder->GetAttributesOf(1, items, &attrs);
            for (const PROPERTYKEY* key : {&kSize, &kDate, &kExt}) {
                VARIANT v;
                VariantInit(&v);
                if (SUCCEEDED(folder->GetDetailsEx(child, key, &v))) sink += v.vt;
                VariantClear(&v);
            }
            sink += buf[0];
            CoTaskMemFree(child);
            ++n;
        }
        en->Release();
    }
    folder->Release();
    return n;
}

// The reference copy: each item's stream read to its end and written to a local file. A read that
// gives fewer bytes than asked answers S_FALSE; only a failure or nothing read ends the item.
size_t rawStreamCopy(IShellFolder* desktop, PCIDLIST_ABSOLUTE folderAbs, const std::string& target) {
    IShellFolder* folder = nullptr;
    if (FAILED(desktop->BindToObject(folderAbs, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder)))) return 0;
    IEnumIDList* en = nullptr;
    size_t n = 0;
    std::string buf(1 << 20, '\0');
    if (SUCCEEDED(folder->EnumObjects(nullptr, SHCONTF_NONFOLDERS, &en)) && en) {
        PITEMID_CHILD child = nullptr;
        ULONG got = 0;
        while (en->Next(1, &child, &got) == S_OK && got == 1) {
            STRRET s{};
            wchar_t name[520];
            folder->GetDisplayNameOf(child, SHGDN_INFOLDER | SHGDN_FORPARSING, &s);  // the file name itself
            StrRetToBufW(&s, child, name, 520);
            IStream* stream = nullptr;
            if (SUCCEEDED(folder->BindToObject(child, nullptr, IID_IStream, reinterpret_cast<void**>(&stream)))) {
                UniqueFile out(CreateFileW((longPathW(target) + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
                ULONG read = 0;
                while (SUCCEEDED(stream->Read(buf.data(), ULONG(buf.size()), &read)) && read) {
                    DWORD put = 0;
                    WriteFile(out.get(), buf.data(), read, &put, nullptr);
                }
                stream->Release();
                ++n;
            }
            CoTaskMemFree(child);
        }
        en->Release();
    }
    folder->Release();
    return n;
}

// One item's stream (its absolute list) read to its end into the local file `target`; its bytes.
int64_t rawItemCopy(PCIDLIST_ABSOLUTE itemAbs, const std::string& target) {
    IShellFolder* parent = nullptr;
    PCUITEMID_CHILD child = nullptr;
    if (FAILED(SHBindToParent(itemAbs, IID_IShellFolder, reinterpret_cast<void**>(&parent), &child))) return -1;
    IStream* stream = nullptr;
    int64_t total = -1;
    if (SUCCEEDED(parent->BindToObject(child, nullptr, IID_IStream, reinterpret_cast<void**>(&stream)))) {
        UniqueFile out(
            CreateFileW(longPathW(target).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        static std::string buf(1 << 20, '\0');
        ULONG read = 0;
        total = 0;
        while (SUCCEEDED(stream->Read(buf.data(), ULONG(buf.size()), &read)) && read) {
            DWORD put = 0;
            WriteFile(out.get(), buf.data(), read, &put, nullptr);
            total += read;
        }
        stream->Release();
    }
    parent->Release();
    return total;
}

size_t readLocal(const std::string& path) {
    UniqueFile f(CreateFileW(longPathW(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    std::string buf(1 << 20, '\0');
    size_t total = 0;
    DWORD got = 0;
    while (ReadFile(f.get(), buf.data(), DWORD(buf.size()), &got, nullptr) && got) total += got;
    return total;
}

// Waits for the "fileOpDone" of one operation.
class DoneWaiter final : public EventEmitter {
public:
    bool emit(const std::string& name, const nlohmann::json& payload) override {
        if (name != "fileOpDone") return true;
        std::lock_guard lock(mu_);
        done_.push_back(payload.value("opId", int64_t(0)));
        cv_.notify_all();
        return true;
    }
    nlohmann::json wait(int64_t id) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return std::find(done_.begin(), done_.end(), id) != done_.end(); });
        return {};
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<int64_t> done_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: device_bench.exe <backing folder>\n");
        return 2;
    }
    const std::string backing = toUtf8(argv[1]);
    ComApartment com(COINIT_MULTITHREADED);
    test::DeviceFixture fixture({"基准夹具", backing, "bench"});
    const std::string scratch = joinPath(tempDir(), "tarvok-bench-device");
    (void)removeTree(scratch);
    createDirs(scratch);
    DeviceDeps deps = defaultDeviceDeps();
    deps.state = makeFixedDeviceState({true, true, true});
    deps.ops = makeHostMirrorFileOps({{fixture.parsingName(), backing}});
    deps.cacheDir = joinPath(scratch, "cache");
    // The jobs report to a registry whose events the waiter sees.
    auto waiter = std::make_shared<DoneWaiter>();
    deps.fileOps = std::make_shared<FileOpRegistry>(waiter, std::make_shared<PendingAsks>(waiter));
    auto devices = std::make_shared<Devices>(std::move(deps));
    std::string root;
    for (const auto& d : devices->enumerate())
        if (d.label == "基准夹具") root = d.path;
    if (root.empty()) {
        std::fprintf(stderr, "the fixture device is not listed\n");
        return 2;
    }
    IShellFolder* desktop = nullptr;
    SHGetDesktopFolder(&desktop);
    PIDLIST_ABSOLUTE listAbs = folderPidl(devices.get(), desktop, root, "list");
    PIDLIST_ABSOLUTE copyAbs = folderPidl(devices.get(), desktop, root, "copy");
    if (!listAbs || !copyAbs) {
        std::fprintf(stderr, "the fixture has no list or copy folder\n");
        return 2;
    }
    constexpr int kRounds = 5, kCopyRounds = 3;
    uint64_t sink = 0;
    std::vector<bench::Figure> figures;
    auto report = [&](const char* what, const bench::Rounds& r, const char* target, const std::string& detail) {
        auto f = bench::timeFigure("device", what, r, target);
        std::printf("%-10s %s: raw %.1f ms, ours %.1f ms, ratio %.2f (%s%s), medians of %d rounds\n", what, detail.c_str(),
                    f.ref, f.ours, f.ratio, *target ? "target " : "no target", target, f.rounds);
        figures.push_back(f);
    };

    // Listing.
    const std::string listPath = mtpJoin(root, "list");
    size_t rawN = 0, listN = 0;
    (void)devices->listDir(listPath);
    (void)rawListing(desktop, listAbs, sink);
    bench::Rounds listing;
    for (int r = 0; r < kRounds; ++r)
        bench::turn(
            r, listing, [&] { rawN = rawListing(desktop, listAbs, sink); },
            [&] {
                auto list = devices->listDir(listPath);
                listN = list ? list->size() : 0;
            });
    report("listing", listing, "<= 1.30", std::to_string(rawN) + " items (" + std::to_string(listN) + " listed)");

    // First open: the copy off the device into the cache, against the item's stream to a local file.
    const std::string bigPath = mtpJoin(root, "big.bin");
    const std::string localBig = joinPath(backing, "big.bin");
    const std::string rawCopy = joinPath(scratch, "raw-open.bin");
    auto device = readFile(localBig);
    if (!device) return 2;
    PIDLIST_ABSOLUTE bigAbs = folderPidl(devices.get(), desktop, root, "big.bin");
    if (!bigAbs) return 2;
    std::string cachedPath;
    auto sameBytes = [&](const std::string& file) {
        auto got = readFile(file);
        return got && *got == *device;
    };
    bench::Rounds firstOpen;
    for (int r = 0; r < kCopyRounds; ++r) {
        bench::turn(
            r, firstOpen, [&] { rawItemCopy(bigAbs, rawCopy); },
            [&] {
                auto got = devices->cachedFile(bigPath);
                cachedPath = got ? *got : std::string();
            },
            [&] { bench::readThrough(longPathW(localBig)); });  // the device's bytes in the system's cache
        if (cachedPath.empty() || !sameBytes(cachedPath) || !sameBytes(rawCopy)) {
            std::fprintf(stderr, "a first open's copy differs from the device's bytes: the cache's %s (%s), the raw one %s\n",
                         cachedPath.c_str(), cachedPath.empty() ? "none" : sameBytes(cachedPath) ? "same" : "differs",
                         sameBytes(rawCopy) ? "same" : "differs");
            return 2;
        }
        // Neither copy there for the next round.
        DeleteFileW(longPathW(cachedPath).c_str());
        DeleteFileW(longPathW(rawCopy).c_str());
    }
    report("first open", firstOpen, "", std::to_string(device->size()) + " bytes, both copies checked");

    // Cached read: the cache holds the file again.
    if (auto again = devices->cachedFile(bigPath); !again || *again != cachedPath || !sameBytes(*again)) {
        std::fprintf(stderr, "cachedFile: %s\n", again ? "another file" : again.error().message().c_str());
        return 2;
    }
    // The local file: a copy of the same bytes on the cache's own drive, so that both reads go
    // through the same kind of folder (the backing folder sits on the host's drive).
    const std::string localCopy = joinPath(scratch, "local.bin");
    if (!writeFileAtomic(localCopy, *device)) return 2;
    size_t localBytes = 0, cachedBytes = 0;
    bench::Rounds read;
    for (int r = 0; r < kRounds; ++r)
        bench::turn(
            r, read, [&] { localBytes = readLocal(localCopy); },
            [&] {
                auto cached = devices->cachedFile(bigPath);
                cachedBytes = cached ? readLocal(*cached) : 0;
            },
            [&] {
                bench::readThrough(longPathW(localCopy));
                bench::readThrough(longPathW(cachedPath));
            });
    if (localBytes != device->size() || cachedBytes != device->size()) {
        std::fprintf(stderr, "a read gave %zu (local) and %zu (cached) bytes of %zu\n", localBytes, cachedBytes, device->size());
        return 2;
    }
    std::string().swap(*device);  // 128 MiB no longer needed
    report("read", read, "<= 1.10", std::to_string(localBytes) + " bytes from the cache against the local file");
    // For information: what a cache hit asks the device first (the item's size and date, which
    // tell whether the cached copy is still the device's file).
    std::vector<double> asks;
    for (int r = 0; r < kRounds; ++r) asks.push_back(bench::timeMs([&] { (void)devices->props(bigPath, false); }));
    std::printf("           of which the item's size and date from the device: median %.1f ms\n", bench::median(asks));

    // Copy off the device.
    std::vector<std::string> sources;
    {
        auto entries = devices->listDir(mtpJoin(root, "copy"));
        if (!entries) return 2;
        for (const auto& e : *entries) sources.push_back(e.path);
    }
    const int64_t expected = treeSize(joinPath(backing, "copy"), WalkRoot::AsIs, {}).value_or(-1);
    bench::Rounds copy;
    for (int r = 0; r < kCopyRounds; ++r) {
        const std::string a = joinPath(scratch, "raw" + std::to_string(r)), b = joinPath(scratch, "job" + std::to_string(r));
        createDirs(a);
        createDirs(b);
        bench::turn(
            r, copy, [&] { sink += rawStreamCopy(desktop, copyAbs, a); },
            [&] { waiter->wait(devices->transferAsync("copy", sources, b)); });
        // Both sides must have written every byte, or the figures compare different work.
        const int64_t rawBytes = treeSize(a, WalkRoot::AsIs, {}).value_or(-1), jobBytes = treeSize(b, WalkRoot::AsIs, {}).value_or(-1);
        if (rawBytes != expected || jobBytes != expected) {
            std::fprintf(stderr, "copy round %d wrote %lld (raw) and %lld (job) bytes of %lld\n", r, (long long)rawBytes,
                         (long long)jobBytes, (long long)expected);
            return 2;
        }
        (void)removeTree(a);
        (void)removeTree(b);
    }
    report("copy", copy, "<= 1.30", std::to_string(sources.size()) + " files");
    std::printf("(checksum %llu; the raw side first in round 1, then in turns)\n", static_cast<unsigned long long>(sink));
    for (const auto& f : figures) bench::result(f);
    CoTaskMemFree(bigAbs);
    CoTaskMemFree(listAbs);
    CoTaskMemFree(copyAbs);
    desktop->Release();
    (void)removeTree(scratch);
    return 0;
}
