#include "transfer/dragout_windows.h"

#include "base/own_thread.h"
#include "transfer/transfer_links.h"

#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/diag_windows.h"
#include "fs/paths.h"
#include "base/guarded_call.h"
#include "base/handles.h"
#include "transfer/dataobj_windows.h"
#include "transfer/dragtakeover_windows.h"
#include "transfer/item_streams_windows.h"

namespace tarvok {
namespace {

TransferLinks hooks() { return *transferLinks(); }

// Every field is atomic: the page's worker thread, the UI thread and any caller of
// dragRecentlyActive read them without a lock.
struct DragOutState {
    std::atomic<bool> active{false};
    std::atomic<int64_t> startMs{0};
    std::atomic<int64_t> endMs{0};
    std::atomic<int64_t> releaseMs{0};
    std::atomic<bool> takeoverEnabled{false};
    std::atomic<bool> takeoverTaken{false};
    std::atomic<bool> takeoverMove{false};
    std::atomic<HWND> startForeground{nullptr};
    std::atomic<bool> zOrderRestored{false};
    std::atomic<DWORD> lastFeedback{0};
};
DragOutState gState;

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string elapsed() { return fmt::format("{}ms", nowMs() - gState.startMs.load()); }

std::string hwndHex(HWND h) {
    return fmt::format("{:08x}", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)));
}

HWND mainHwnd() {
    auto h = hooks();
    return h.mainWindow ? h.mainWindow() : nullptr;
}

bool switchOn(const char* name) {
    const char* v = std::getenv(name);
    return !(v && std::string_view(v) == "0");
}

bool shellDragEnabled() {
    static const bool on = switchOn("TARVOK_DRAG_SHELLDND");
    return on;
}

// Puts the main window back behind the window that was in front when the drag began, once per
// drag, when the drag has brought it to the front.
void zOrderGuard() {
    const HWND main = mainHwnd();
    const HWND start = gState.startForeground.load();
    if (!main || !start || start == main || GetForegroundWindow() != main) return;
    bool expected = false;
    if (!gState.zOrderRestored.compare_exchange_strong(expected, true)) return;
    SetWindowPos(main, start, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    cmdDiag("[noactivate] 拖放中压回 z 序 self->below " + hwndHex(start));
}

class DropSource final : public IDropSource {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        const void* volatile id = &riid;  // callers from C may pass no IID at all
        if (!out || !id) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropSource)) {
            refs_.fetch_add(1);
            *out = static_cast<IDropSource*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(refs_.fetch_sub(1) - 1); }

    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD keys) override {
        if (escape) return DRAGDROP_S_CANCEL;
        if (keys & (MK_LBUTTON | MK_RBUTTON)) {
            zOrderGuard();
            return S_OK;
        }
        gState.releaseMs.store(nowMs());
        if (gState.takeoverTaken.load()) return DRAGDROP_S_CANCEL;
        if (gState.takeoverEnabled.load() && hitMarbletonDesktop()) {
            gState.takeoverTaken.store(true);
            gState.takeoverMove.store(gState.lastFeedback.load() == DROPEFFECT_MOVE);
            return DRAGDROP_S_CANCEL;
        }
        return DRAGDROP_S_DROP;
    }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD effect) override {
        gState.lastFeedback.store(effect);
        return DRAGDROP_S_USEDEFAULTCURSORS;
    }

private:
    std::atomic<int32_t> refs_{1};
};

Status dragResult(uint32_t hr) {
    if (hr == kGuardedFault) return fail("DoDragDrop 内部异常（shell 状态受损，已拦截）");
    if (static_cast<int32_t>(hr) < 0) return fail(fmt::format("DoDragDrop 失败 (hr=0x{:08X})", hr));
    return {};
}

uint32_t plainDrag(IDataObject* object, DWORD* effect) {
    return guardedCall(&DoDragDrop, object, getDropSource(), kDragEffects, effect);
}

Status dragDeviceItems(const std::shared_ptr<Devices>& devices, const std::vector<std::string>& paths) {
    auto items = expandDragItems(devices.get(), paths);
    if (!items) return std::unexpected(items.error());
    cleanDragOutTemp();
    const ShellPtr<IDataObject> object(newFileDataObj(devices, std::move(*items), false));
    DWORD effect = 0;
    const uint32_t hr = plainDrag(object.get(), &effect);
    return dragResult(hr);
}

// The creator's reference of a drop-only object goes 30 s after the drag, on the UI thread: a
// receiver that reads the list late still finds it. The reference is handed to that task as it
// is (released by hand there, or never when the program ends first), not to an owner the task's
// function object would release whenever it happens to be destroyed.
void releaseLater(IDataObject* object) {
    auto h = hooks();
    if (!h.uiLater) {
        guardedRelease(object);
        return;
    }
    h.uiLater(kDropOnlyReleaseDelay, [object] { guardedRelease(object); });
}

void runTakeover(std::vector<DragItem> items, bool move) {
    auto work = [items = std::move(items), move] { applyTakeoverCopy(items, move); };
    auto h = hooks();
    if (h.background)
        h.background(work);
    else
        runOnOwnThread(work);
}

Status dragLocalItems(const std::vector<std::string>& paths) {
    auto items = buildDragItems(nullptr, paths);
    if (!items) return std::unexpected(items.error());
    IDataObject* object = newLocalHdropDataObj(*items);
    cmdDiag(fmt::format("[dragout] 本地 CF_HDROP 对象就绪 {} n={}", elapsed(), items->size()));
    const HWND start = GetForegroundWindow();
    resetDragOutForDrag(switchOn("TARVOK_DRAG_TAKEOVER"), start);
    const HWND main = mainHwnd();
    cmdDiag("[noactivate] DoDragDrop 开始 fg=" + hwndHex(start) +
            (main && start == main ? "（起点=自己：前台与 z 序不动）" : ""));

    DWORD effect = 0;
    uint32_t hr = 0;
    if (shellDragEnabled()) {
        hr = guardedCall(&SHDoDragDrop, main, object, getDropSource(), kDragEffects, &effect);
        cmdDiag(fmt::format("[dragout] SHDoDragDrop 返回 {} effect={} hr=0x{:08X}", elapsed(), effect, hr));
        if (hr != S_OK && hr != DRAGDROP_S_DROP && hr != DRAGDROP_S_CANCEL) {
            cmdDiag("[dragout] SHDoDragDrop 未成功，回退裸 DoDragDrop");
            effect = 0;
            hr = plainDrag(object, &effect);
        }
    } else {
        hr = plainDrag(object, &effect);
    }
    const int64_t released = gState.releaseMs.load();
    const std::string releaseText = released ? fmt::format("{}ms", nowMs() - released) : "未捕获松手";
    cmdDiag(fmt::format("[dragout] DoDragDrop 返回 {}（松手→返回 {}）hr=0x{:08X} effect={}", elapsed(), releaseText,
                        hr, effect));
    releaseLater(object);
    if (gState.takeoverTaken.load()) runTakeover(std::move(*items), gState.takeoverMove.load());
    return dragResult(hr);
}

Status dragOnUiThread(const std::shared_ptr<Devices>& devices, const std::vector<std::string>& paths) {
    const OleApartment ole;
    if (!ole.ok()) return fail(fmt::format("OleInitialize 失败 (hr=0x{:08X})", static_cast<uint32_t>(ole.result())));
    gState.takeoverEnabled.store(false);
    gState.takeoverTaken.store(false);
    gState.takeoverMove.store(false);
    bool device = false;
    for (const auto& p : paths) device = device || isMtpPath(p);
    Status result;
    if (device) {
        cmdDiag("[dragout] 设备条目 → 自建 IDataObject " + elapsed());
        result = dragDeviceItems(devices, paths);
    } else {
        result = dragLocalItems(paths);
    }
    return result;
}

}  // namespace


IDropSource* getDropSource() {
    static DropSource* source = new DropSource();  // one per process, never freed
    return source;
}

void resetDragOutForDrag(bool takeoverEnabled, HWND startForeground) {
    gState.takeoverEnabled.store(takeoverEnabled);
    gState.takeoverTaken.store(false);
    gState.takeoverMove.store(false);
    gState.startForeground.store(startForeground);
    gState.zOrderRestored.store(false);
    // An effect left from an earlier drag must not decide this one's take-over.
    gState.lastFeedback.store(0);
}

DragOutSnapshot dragOutSnapshot() {
    return {gState.active.load(),          gState.endMs.load(),         gState.releaseMs.load(),
            gState.takeoverEnabled.load(), gState.takeoverTaken.load(), gState.takeoverMove.load(),
            gState.zOrderRestored.load(),  gState.lastFeedback.load()};
}

bool dragRecentlyActiveAt(int64_t now) {
    if (gState.active.load()) return true;
    const int64_t end = gState.endMs.load();
    return end != 0 && now - end < kDragRecentMs;
}

bool dragRecentlyActive() { return dragRecentlyActiveAt(nowMs()); }

Status StartFileDrag(const std::shared_ptr<Devices>& devices, const std::vector<std::string>& paths) {
    std::vector<std::string> resolved;
    for (const auto& p : paths)
        if (auto r = resolvePath(p)) resolved.push_back(std::move(*r));
    if (resolved.empty()) return {};
    bool expected = false;
    if (!gState.active.compare_exchange_strong(expected, true)) return {};
    gState.startMs.store(nowMs());
    gState.releaseMs.store(0);
    cmdDiag(fmt::format("[dragout] 起点 n={} resolve={}", paths.size(), elapsed()));

    Status result;
    auto h = hooks();
    try {
        if (h.runOnUiThread)
            h.runOnUiThread([&] { result = dragOnUiThread(devices, resolved); });
        else
            result = dragOnUiThread(devices, resolved);
    } catch (const std::exception& e) {
        result = fail(fmt::format("主线程不可用: {}", e.what()));
    }
    cmdDiag(fmt::format("[dragout] 拖拽整体结束 total={} err={}", elapsed(),
                        result ? std::string("<nil>") : result.error().message()));
    gState.active.store(false);
    gState.endMs.store(nowMs());
    return result;
}

}  // namespace tarvok
