// Portable devices against the device-folder fixture, each figure as a ratio against a raw loop of
// the same shell work in the same run (best of several alternating rounds):
//   listing   Devices::listDir of a folder of COUNT items against a raw enumeration of the same
//             shell folder that reads the same names, folder flags, sizes, dates and extensions;
//   read      a cached read (the cache's answer for the device file, then its bytes) against
//             reading the same local file;
//   copy      a copy job of FILES files off the device into a local folder against a raw loop of
//             the items' streams written to local files.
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
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "bench/bench_clock.h"
#include "fs/paths.h"
#include "fs/tree_walk_windows.h"
#include "tests/fixtures/devfolder/devfolder_registration.h"
#include "fs/fileop_state.h"
#include "transfer/device_locations.h"
#include "transfer/mtp_hostmirror_windows.h"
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
            folder->GetDisplayNameOf(child, SHGDN_INFOLDER, &s);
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
    wireSubsystems();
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
    constexpr int kRounds = 5;
    uint64_t sink = 0;

    // Listing.
    const std::string listPath = mtpJoin(root, "list");
    double bestRaw = 1e300, bestList = 1e300;
    size_t rawN = 0, listN = 0;
    (void)devices->listDir(listPath);
    for (int r = 0; r < kRounds; ++r) {
        double t0 = nowMs();
        rawN = rawListing(desktop, listAbs, sink);
        double t1 = nowMs();
        auto list = devices->listDir(listPath);
        double t2 = nowMs();
        listN = list ? list->size() : 0;
        bestRaw = std::min(bestRaw, t1 - t0);
        bestList = std::min(bestList, t2 - t1);
    }
    const double listRatio = bestList / bestRaw;
    std::printf("listing   %zu items: raw enumeration %.1f ms, listDir %.1f ms (%zu), ratio %.2f (target <= 1.30) %s\n", rawN,
                bestRaw, bestList, listN, listRatio, listRatio <= 1.3 ? "ok" : "OVER");

    // Cached read.
    const std::string bigPath = mtpJoin(root, "big.bin");
    auto first = devices->cachedFile(bigPath);
    if (!first) {
        std::fprintf(stderr, "cachedFile: %s\n", first.error().message().c_str());
        return 2;
    }
    const std::string localBig = joinPath(backing, "big.bin");
    double bestLocal = 1e300, bestCached = 1e300;
    size_t bytes = 0;
    for (int r = 0; r < kRounds; ++r) {
        double t0 = nowMs();
        bytes = readLocal(localBig);
        double t1 = nowMs();
        auto cached = devices->cachedFile(bigPath);
        if (cached) sink += readLocal(*cached);
        double t2 = nowMs();
        bestLocal = std::min(bestLocal, t1 - t0);
        bestCached = std::min(bestCached, t2 - t1);
    }
    const double readRatio = bestCached / bestLocal;
    std::printf("read      %zu bytes: local file %.1f ms, cached device file %.1f ms, ratio %.2f (target <= 1.10) %s\n", bytes,
                bestLocal, bestCached, readRatio, readRatio <= 1.1 ? "ok" : "OVER");

    // Copy off the device.
    std::vector<std::string> sources;
    {
        auto entries = devices->listDir(mtpJoin(root, "copy"));
        if (!entries) return 2;
        for (const auto& e : *entries) sources.push_back(e.path);
    }
    const int64_t expected = treeSize(joinPath(backing, "copy"), WalkRoot::AsIs, {}).value_or(-1);
    double bestStreams = 1e300, bestJob = 1e300;
    for (int r = 0; r < 3; ++r) {
        const std::string a = joinPath(scratch, "raw" + std::to_string(r)), b = joinPath(scratch, "job" + std::to_string(r));
        createDirs(a);
        createDirs(b);
        double t0 = nowMs();
        const size_t n = rawStreamCopy(desktop, copyAbs, a);
        double t1 = nowMs();
        const int64_t id = devices->transferAsync("copy", sources, b);
        waiter->wait(id);
        double t2 = nowMs();
        sink += n;
        // Both sides must have written every byte, or the figures compare different work.
        const int64_t rawBytes = treeSize(a, WalkRoot::AsIs, {}).value_or(-1), jobBytes = treeSize(b, WalkRoot::AsIs, {}).value_or(-1);
        if (rawBytes != expected || jobBytes != expected) {
            std::fprintf(stderr, "copy round %d wrote %lld (raw) and %lld (job) bytes of %lld\n", r, (long long)rawBytes,
                         (long long)jobBytes, (long long)expected);
            return 2;
        }
        bestStreams = std::min(bestStreams, t1 - t0);
        bestJob = std::min(bestJob, t2 - t1);
        (void)removeTree(a);
        (void)removeTree(b);
    }
    const double copyRatio = bestJob / bestStreams;
    std::printf("copy      %zu files: raw item streams %.1f ms, copy job %.1f ms, ratio %.2f (target <= 1.30) %s\n", sources.size(),
                bestStreams, bestJob, copyRatio, copyRatio <= 1.3 ? "ok" : "OVER");
    std::printf("(checksum %llu)\n", static_cast<unsigned long long>(sink));
    CoTaskMemFree(listAbs);
    CoTaskMemFree(copyAbs);
    desktop->Release();
    (void)removeTree(scratch);
    return 0;
}
