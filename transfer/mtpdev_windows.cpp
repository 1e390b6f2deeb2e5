// The device object's state, the device list, listings, properties and icons, and the ways other
// code of the transfer folder reaches the registered device object.
#include "transfer/mtpdev_windows.h"

#include <cfgmgr32.h>
#include <shellapi.h>

#include <algorithm>
#include <thread>

#include "base/diag_windows.h"
#include "base/handles.h"
#include "base/own_thread.h"
#include "base/paths.h"
#include "base/sta_worker.h"
#include "base/text.h"
#include "fs/location_owner.h"
#include "shell/shell_windows.h"

namespace tarvok {

namespace {

// Answers questions about portable devices by walking shell folders inside mtpShellSession: which
// devices there are, what a folder holds, an item's properties and its icon. devicesCached asks
// the state source whether a device is present and started, and calls enumerate when neither that
// answer nor the kept list settles it. The kept list sits in listCache_ behind its own mutex,
// which is released before the shell is asked. Listings and properties begin with resolve, whose
// bound folder and identifiers are reused. The free functions at the end run work on another
// thread or forward calls after a null check.
constexpr char kThisPc[] = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
constexpr int kSiidDocNoAssoc = 0;
constexpr int kSiidFolder = 3;

// The extension of a listed name: after the last dot, letter case kept; none when the dot is the
// name's first or last character.
std::string entryExt(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    // "a.b.JPG" gives "JPG"; ".nomedia" (dot at 0) and "notes." (5 + 1 equals the size, 6) give an
    // empty string.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot + 1);
}

bool looksLikePortableDevice(const std::string& parsingName) {
    std::string lower = parsingName;
    // Lowers ASCII letters alone, so the lower-case fragments below match whatever case the shell
    // used and the bytes of other characters stay as they are.
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return lower.find("usb#") != std::string::npos ||
           lower.find("6ac27878-a6fa-4155-ba85-f98f491d4f33") != std::string::npos;
}

std::vector<std::wstring> splitMultiSZ(const std::vector<wchar_t>& buffer) {
    std::vector<std::wstring> out;
    size_t start = 0;
    for (size_t i = 0; i < buffer.size(); ++i) {
        if (buffer[i] != L'\0') continue;
        // Empty stretches are skipped: "A\0B\0\0" gives "A" and "B", and neither the closing null
        // nor zero padding after it adds an entry. Text without a null behind it is not returned.
        if (i > start) out.emplace_back(buffer.data() + start, i - start);
        start = i + 1;
    }
    return out;
}

class ConfigManagerDeviceState final : public DeviceStateSource {
public:
    DeviceClassState query() override {
        const wchar_t* filter = L"{eec5ad98-8080-425f-922a-dabf3de3f69a}";
        constexpr ULONG flags = CM_GETIDLIST_FILTER_CLASS | CM_GETIDLIST_FILTER_PRESENT;
        ULONG size = 0;
        // When the manager cannot answer, the state is given as present and started but not
        // certain, and devicesCached then skips its shortcuts and relies on its list or the shell.
        if (CM_Get_Device_ID_List_SizeW(&size, filter, flags) != CR_SUCCESS) return {true, true, false};
        // A list without any identifier still holds its closing null, so a size of 0 or 1 means
        // that no device is present.
        if (size < 2) return {false, false, true};
        std::vector<wchar_t> buffer;
        CONFIGRET cr = CR_FAILURE;
        // A device may arrive between the size request and this one. The buffer then doubles, from
        // 100 to 200 to 400 characters and so on, for five calls at most; if the last is still too
        // small the answer is uncertain.
        for (int call = 0; call < 5; ++call) {
            buffer.assign(size, L'\0');
            cr = CM_Get_Device_ID_ListW(filter, buffer.data(), size, flags);
            if (cr != CR_BUFFER_SMALL) break;
            size *= 2;
        }
        if (cr != CR_SUCCESS) return {true, true, false};
        bool certain = true;
        for (const auto& id : splitMultiSZ(buffer)) {
            DEVINST node = 0;
            ULONG status = 0, problem = 0;
            if (CM_Locate_DevNodeW(&node, const_cast<wchar_t*>(id.c_str()), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS ||
                CM_Get_DevNode_Status(&status, &problem, node, 0) != CR_SUCCESS) {
                // One unreadable node does not end the search, since a later one may still prove
                // to be started; it does make a negative answer uncertain.
                certain = false;
                continue;
            }
            if ((status & DN_STARTED) && problem == 0) return {true, true, certain};
        }
        return {true, false, certain};
    }
};

std::string defaultCacheRoot() {
    auto cache = userCacheDir();
    return joinPath(cache ? *cache : tempDir(), "Tarvok");
}

}  // namespace

std::shared_ptr<DeviceStateSource> makeConfigManagerDeviceState() { return std::make_shared<ConfigManagerDeviceState>(); }

// fileOps and opener stay empty here. The registry has to be filled in before transferAsync or
// deleteAsync runs, as both dereference it.
DeviceDeps defaultDeviceDeps() {
    DeviceDeps d;
    d.state = makeConfigManagerDeviceState();
    d.ops = makeShellFileOps();
    d.now = [] { return std::chrono::steady_clock::now(); };
    d.cacheDir = joinPath(defaultCacheRoot(), "mtpcache");
    d.openDir = joinPath(tempDir(), "tarvok-mtp-open");
    d.fetchDir = joinPath(tempDir(), "tarvok-mtp-fetch");
    return d;
}

// The guard takes its clock from deps_, not from the parameter, which has been moved from by then.
// This relies on deps_ being declared before health_ in the class.
Devices::Devices(DeviceDeps deps) : deps_(std::move(deps)), health_(deps_.now) {}

// ---- the device list ------------------------------------------------------------------------

std::vector<Drive> Devices::enumerate() {
    std::vector<Drive> out;
    Status st = mtpShellSession([&](IShellFolder* desktop) -> Status {
        UniquePidl pc = shellParsePidl(kThisPc);
        if (!pc) return fail("无法解析「此电脑」");
        auto folder = shellBindFolder(desktop, pc.get());
        if (!folder) return fail("无法打开「此电脑」");
        auto en = shellEnumPidl(folder.get(), kEnumFolders);
        if (!en) return fail("无法枚举「此电脑」");
        while (UniquePidl child = shellNextChild(en.get())) {
            const std::string display = shellPidlDisplayName(folder.get(), child.get(), kNameInFolder);
            const std::string parsing = shellPidlDisplayName(folder.get(), child.get(), kNameParsing);
            // A parsing name such as "C:\" has three characters with a colon in the middle: a
            // drive letter, not a device.
            if (parsing.size() == 3 && parsing[1] == ':') continue;
            if (!looksLikePortableDevice(parsing)) continue;
            // The child identifier is relative to This PC, so it is joined to its parent first.
            // The device path comes from the bytes of that absolute list and does not depend on
            // the label.
            UniquePidl abs = pidlConcat(pc.get(), child.get());
            const std::string path = abs ? mtpDevicePath(pidlToBytes(abs.get())) : std::string();
            if (path.empty() || display.empty()) continue;
            Drive d;
            d.label = display;
            d.isDevice = true;
            d.path = path;
            out.push_back(std::move(d));
        }
        return {};
    });
    if (!st) {
        // A failed session reaches the caller as an empty list; the reason goes to the diagnostics
        // alone.
        cmdDiag("[mtp] mtpDevices: " + st.error().message());
        return {};
    }
    auto lower = [](std::string s) {
        for (char& c : s) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        return s;
    };
    std::stable_sort(out.begin(), out.end(), [&](const Drive& a, const Drive& b) { return lower(a.label) < lower(b.label); });
    return out;
}

std::vector<Drive> Devices::devicesCached() {
    // Asked before the lock is taken, so a slow answer does not hold up other callers. Without a
    // state source the default state is uncertain, which turns both shortcuts below off.
    const DeviceClassState state = deps_.state ? deps_.state->query() : DeviceClassState{};
    const auto now = deps_.now();
    bool changed = false, fresh = false;
    std::vector<Drive> list;
    // A list that was never stored counts as a year old, beyond every time limit below.
    std::chrono::steady_clock::duration age = std::chrono::hours(24 * 365);
    {
        std::lock_guard lock(listCache_.mu);
        // Comparing and storing the state under one lock means that, of two callers who see the
        // same change, one alone gets `changed` and resets the guard.
        changed = state.present != listCache_.present || state.started != listCache_.started;
        listCache_.present = state.present;
        listCache_.started = state.started;
        list = listCache_.list;
        fresh = listCache_.fresh;
        if (listCache_.everStored) age = now - listCache_.stored;
    }
    // Has to come before the downErr check below: a pause earned under the previous state would
    // otherwise keep the shell from being asked about the new one.
    if (changed) resetHealth();
    if (state.certain) {
        // `stored` is left alone here, so the shortcut runs out: after an enumeration at 0 s,
        // calls at 5 s and 29 s return at once, and one at 31 s goes on towards the shell.
        if (!state.present && !changed && age < std::chrono::seconds(30)) {
            std::lock_guard lock(listCache_.mu);
            listCache_.list.clear();
            listCache_.fresh = false;
            return {};
        }
        // A device that is present but not started is not looked for in the shell, whatever the
        // age of the list; the empty list is stored as a current answer.
        if (state.present && !state.started) {
            std::lock_guard lock(listCache_.mu);
            listCache_.list.clear();
            listCache_.fresh = true;
            listCache_.stored = now;
            listCache_.everStored = true;
            return {};
        }
    }
    // An empty result is trusted for 8 seconds instead of 30, so a device that shows up late in
    // the shell is found sooner.
    const auto ttl = fresh && !list.empty() ? std::chrono::seconds(30) : std::chrono::seconds(8);
    if (fresh && age < ttl && !changed) return list;
    // While device access is paused the last list is returned, even if it is out of date.
    if (health_.downErr()) return list;
    std::vector<Drive> result = enumerate();
    std::lock_guard lock(listCache_.mu);
    listCache_.list = result;
    // The clock is read again because the enumeration may have taken a while; the age counts from
    // its end.
    listCache_.stored = deps_.now();
    listCache_.everStored = true;
    listCache_.fresh = true;
    return result;
}

// ---- listing, properties, icons --------------------------------------------------------------

Result<std::vector<Entry>> Devices::listDir(const std::string& path) {
    std::vector<Entry> out;
    Status st = mtpShellSession([&](IShellFolder* desktop) -> Status {
        auto item = resolve(desktop, path, true);
        if (!item) return fail(item.error());
        if (!item->isDir) return fail("不是文件夹");
        ShellPtr<IShellFolder> folder = std::move(item->folder);
        if (!folder) return fail("无法打开该设备目录（设备可能已断开）");
        auto en = shellEnumPidl(folder.get(), kEnumAll);
        // A folder that gives no enumerator is reported as empty, not as an error.
        if (!en) return {};
        const auto deadline = deps_.now() + deps_.listBudget;
        auto folder2 = shellQuery<IShellFolder2>(folder.get(), IID_IShellFolder2);
        bool inBudget = true;
        // Once inBudget is false it stays false. As the clock is read at children 0, 16, 32 and so
        // on, up to 15 more children may be read in full after the deadline.
        for (size_t n = 0;; ++n) {
            // Before the deadline one round of details gives size, date and extension; after it
            // only the extension the full name needs is read. The clock is read every 16
            // children: a folder of thousands would otherwise pay for as many clock reads.
            if (inBudget && n % 16 == 0) inBudget = deps_.now() < deadline;
            std::optional<ChildInfo> next = shellNextChildInfo(en.get(), folder.get(), folder2.get(), inBudget);
            if (!next) break;
            ChildInfo& c = *next;
            if (c.display.empty()) continue;
            Entry e;
            e.isDir = c.isDir;
            e.name = std::move(c.name);
            // Past the deadline size and date keep their defaults, so a long listing is complete
            // in names but not in details.
            if (!e.isDir && inBudget) {
                e.size = c.details.size;
                e.modified = c.details.modified;
            }
            e.path = mtpJoin(path, e.name);
            e.extension = entryExt(e.name);
            out.push_back(std::move(e));
        }
        return {};
    });
    if (!st) return fail(st.error());
    return out;
}

Result<FileProps> Devices::props(const std::string& path, bool counted) {
    FileProps p;
    Status st = mtpShellSession([&](IShellFolder* desktop) -> Status {
        auto item = resolve(desktop, path, counted);
        if (!item) return fail(item.error());
        p.path = path;
        p.isDir = item->isDir;
        p.name = mtpBaseName(path);
        if (p.name.empty()) {
            // A device root: its name under This PC.
            UniquePidl pc = shellParsePidl(kThisPc);
            auto folder = pc ? shellBindFolder(desktop, pc.get()) : ShellPtr<IShellFolder>();
            auto en = folder ? shellEnumPidl(folder.get(), kEnumAll) : ShellPtr<IEnumIDList>();
            // The path of a device root holds no name to show, so the children of This PC are
            // compared with the resolved item by the bytes of their absolute lists. If none
            // matches, the name stays empty.
            const std::string want = pidlToBytes(item->abs.get());
            while (en) {
                UniquePidl child = shellNextChild(en.get());
                if (!child) break;
                UniquePidl abs = pidlConcat(pc.get(), child.get());
                if (abs && pidlToBytes(abs.get()) == want) {
                    p.name = shellPidlDisplayName(folder.get(), child.get(), kNameInFolder);
                    break;
                }
            }
        }
        if (!p.isDir) {
            ItemDetails d = shellItemDetails(item->abs.get(), false, item->parent.get(), item->child.get());
            p.size = d.size;
            p.modified = d.modified;
        }
        p.extension = entryExt(p.name);
        return {};
    });
    if (!st) return fail(st.error());
    return p;
}

std::string Devices::icon(const std::string& path, int size, bool isDir) {
    const std::string name = mtpBaseName(path);
    if (!name.empty()) {
        // For an item below a root the name and folder flag are enough, so no session is opened
        // and the device is not touched.
        if (isDir) return stockIconLarge(kSiidFolder, size);
        std::string icon = fileTypeIconBase64(entryExt(name));
        return icon.empty() ? stockIconLarge(kSiidDocNoAssoc, size) : icon;
    }
    std::string out;
    (void)mtpShellSession([&](IShellFolder* desktop) -> Status {
        auto item = resolve(desktop, path, true);
        if (!item) return fail(item.error());
        SHFILEINFOW info{};
        const uint32_t r = guardedCall(&SHGetFileInfoW, reinterpret_cast<const wchar_t*>(item->abs.get()), uintptr_t(0),
                                       &info, uintptr_t(sizeof info), uintptr_t(SHGFI_PIDL | SHGFI_ICON));
        // The fault value is tested apart from 0 because, being nonzero, it would otherwise pass
        // for success.
        if (r == 0 || r == kGuardedFault || !info.hIcon) return {};
        // SHGetFileInfoW leaves the icon to its caller to destroy; the wrapper holds it while the
        // PNG is made.
        const UniqueIcon icon(info.hIcon);
        out = hiconToIconPNG(icon.get());
        return {};
    });
    return out;
}

// ---- threads of their own ---------------------------------------------------------------------

Status runOnOwnSta(const std::function<Status()>& fn) {
    // run waits for the result, so `fn` may refer to the caller's local variables, as the file
    // operations do.
    StaWorker worker(StaWorkerOptions{"设备操作线程", StaKind::Com, 0});
    auto r = worker.run<bool>([&]() -> Result<bool> {
        if (Status st = fn(); !st) return fail(st.error());
        return true;
    });
    if (!r) return fail(r.error());
    return {};
}

void startOnOwnSta(std::function<void()> job) {
    auto worker = std::make_shared<StaWorker>(StaWorkerOptions{"设备任务线程", StaKind::Com, 0});
    // Shared by the posted task and the fallback below, so the job can still run on a plain thread
    // of its own when the worker refuses it.
    auto shared = std::make_shared<std::function<void()>>(std::move(job));
    // The queued task holds the worker: when the job is done its last reference goes on the
    // worker's own thread, which then ends by itself.
    if (!worker->post([worker, shared]() mutable {
            (*shared)();
            worker.reset();
        }))
        runOnOwnThread([shared] { (*shared)(); });
}

// ---- the entry points ---------------------------------------------------------------------------

namespace {
Error notConnected(const std::string& path) { return Error("便携设备未连接：" + path, &errRemoteUnavailableTag); }
}  // namespace

// Without a device object the list is simply empty, while the calls below fail with notConnected.
std::vector<Drive> mtpDevicesCached(Devices* d) { return d ? d->devicesCached() : std::vector<Drive>{}; }

Result<std::vector<Entry>> mtpListDir(Devices* d, const std::string& path) {
    if (!d) return fail(notConnected(path));
    return d->listDir(path);
}

Result<FileProps> mtpPropsImpl(Devices* d, const std::string& path, bool counted) {
    if (!d) return fail(notConnected(path));
    return d->props(path, counted);
}

Result<std::string> mtpCopyOrMoveOne(Devices* d, const std::string& op, const std::string& source,
                                     const std::string& dstDir) {
    // Names the device side of the request: for a copy from "D:\a.txt" to a device folder, the
    // message shows the folder.
    if (!d) return fail(notConnected(isMtpPath(source) ? source : dstDir));
    return d->copyOrMoveOne(op, source, dstDir);
}

Result<UniquePidl> mtpAbsPidl(Devices* d, const std::string& path) {
    if (!d) return fail(notConnected(path));
    return d->absPidl(path);
}

}  // namespace tarvok
