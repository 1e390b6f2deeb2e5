/*
 * Runs one OLE drag from the page's call to its result. `start` resolves the paths, claims the
 * single active slot and moves to the user-interface thread, where one device path is enough to
 * send the whole set down the device route; otherwise the local route runs. While the OLE loop
 * runs it calls back into `Source`, which records the feedback, the release time and the take-over
 * decision in the shared atomic state. The local route reads these after the loop, to log the
 * timing and to start the take-over copy.
 */
#include "transfer/dragout_windows.h"

#include "base/own_thread.h"

#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/diag_windows.h"
#include "base/paths.h"
#include "fs/paths.h"
#include "base/guarded_call.h"
#include "base/handles.h"
#include "transfer/dataobj_windows.h"
#include "transfer/dragtakeover_windows.h"
#include "transfer/item_streams_windows.h"

namespace tarvok {
namespace {

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string hwndHex(HWND h) {
    return fmt::format("{:08x}", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)));
}

// An unset variable counts as on, and so does any text other than exactly "0".
bool switchOn(const char* name) {
    const char* v = std::getenv(name);
    return !(v && std::string_view(v) == "0");
}

// Failure codes have the top bit set and so are negative as signed numbers. DRAGDROP_S_CANCEL and
// DRAGDROP_S_DROP are positive, which makes a cancelled drag a success. The guarded fault is
// tested first to get its own message.
Status dragResult(uint32_t hr) {
    if (hr == kGuardedFault) return fail("DoDragDrop 内部异常（shell 状态受损，已拦截）");
    if (static_cast<int32_t>(hr) < 0) return fail(fmt::format("DoDragDrop 失败 (hr=0x{:08X})", hr));
    return {};
}

}  // namespace

// ---- the drop source -----------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE DragOut::Source::QueryInterface(REFIID riid, void** out) {
    // A compiler may assume a reference is never null and drop a plain test of its address;
    // reading it through a volatile pointer keeps the test.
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

ULONG STDMETHODCALLTYPE DragOut::Source::AddRef() { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }
// Reaching zero frees nothing, because the source is a member of `DragOut` and ends with it.
ULONG STDMETHODCALLTYPE DragOut::Source::Release() { return static_cast<ULONG>(refs_.fetch_sub(1) - 1); }

// Decides at each step of the OLE loop whether the drag goes on. Escape wins over everything, a
// held left or right button continues, and with both up the drag ends as a drop or a cancel.
HRESULT STDMETHODCALLTYPE DragOut::Source::QueryContinueDrag(BOOL escape, DWORD keys) {
    if (escape) return DRAGDROP_S_CANCEL;
    if (keys & (MK_LBUTTON | MK_RBUTTON)) {
        owner_.zOrderGuard();
        return S_OK;
    }
    State& s = owner_.state_;
    // Stored before the decision below, so the time from release to return can be logged however
    // the drag ends.
    s.releaseMs.store(nowMs());
    if (s.takeoverTaken.load()) return DRAGDROP_S_CANCEL;
    if (s.takeoverEnabled.load() && hitMarbletonDesktop()) {
        // The drag is cancelled so that OLE does not deliver the drop as well; `dragLocalItems`
        // sees this flag after the loop and starts the copy itself. It counts as a move only if
        // the last feedback was exactly DROPEFFECT_MOVE.
        s.takeoverTaken.store(true);
        s.takeoverMove.store(s.lastFeedback.load() == DROPEFFECT_MOVE);
        return DRAGDROP_S_CANCEL;
    }
    return DRAGDROP_S_DROP;
}

HRESULT STDMETHODCALLTYPE DragOut::Source::GiveFeedback(DWORD effect) {
    owner_.state_.lastFeedback.store(effect);
    return DRAGDROP_S_USEDEFAULTCURSORS;
}

// ---- the drag ------------------------------------------------------------------------------

DragOut::DragOut(std::shared_ptr<Devices> devices, DragOutHooks hooks)
    : devices_(std::move(devices)), hooks_(std::move(hooks)), shellDrag_(switchOn("TARVOK_DRAG_SHELLDND")),
      agile_(envVar("TARVOK_DRAG_AGILE").value_or("") != "0") {}

std::string DragOut::elapsed() const { return fmt::format("{}ms", nowMs() - state_.startMs.load()); }

HWND DragOut::mainWindow() const { return hooks_.mainWindow ? hooks_.mainWindow() : nullptr; }

// Puts the main window back behind the window that was in front when the drag began, once per
// drag, when the drag has brought it to the front.
void DragOut::zOrderGuard() {
    const HWND main = mainWindow();
    const HWND start = state_.startForeground.load();
    if (!main || !start || start == main || GetForegroundWindow() != main) return;
    bool expected = false;
    // Only the first caller to change the flag goes on, so later calls in the same drag leave the
    // window order alone.
    if (!state_.zOrderRestored.compare_exchange_strong(expected, true)) return;
    // The flags keep size, position and activation as they are; only the place in the window order
    // changes.
    SetWindowPos(main, start, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    cmdDiag("[noactivate] 拖放中压回 z 序 self->below " + hwndHex(start));
}

uint32_t DragOut::plainDrag(IDataObject* object, DWORD* effect) {
    return guardedCall(&DoDragDrop, object, dropSource(), kDragEffects, effect);
}

Status DragOut::dragDeviceItems(const std::vector<std::string>& paths) {
    // Folders are expanded before the drag begins, so a folder that cannot be read or breaks a
    // limit fails the call and no drag starts.
    auto items = expandDragItems(devices_.get(), paths);
    if (!items) return std::unexpected(items.error());
    cleanDragOutTemp();
    const ShellPtr<IDataObject> object(newFileDataObj(devices_, std::move(*items), false));
    DWORD effect = 0;
    const uint32_t hr = plainDrag(object.get(), &effect);
    return dragResult(hr);
}

// The creator's reference of a drop-only object goes 30 s after the drag, on the UI thread: a
// receiver that reads the list late still finds it. The reference is handed to that task as it
// is (released by hand there, or never when the program ends first), not to an owner the task's
// function object would release whenever it happens to be destroyed.
void DragOut::releaseLater(IDataObject* object) {
    if (!hooks_.uiLater) {
        guardedRelease(object);
        return;
    }
    hooks_.uiLater(kDropOnlyReleaseDelay, [object] { guardedRelease(object); });
}

void DragOut::runTakeover(std::vector<DragItem> items, bool move) {
    // The list is moved into the task because the task may run after the drag's own variables are
    // gone.
    auto work = [items = std::move(items), move] { applyTakeoverCopy(items, move); };
    if (hooks_.background)
        hooks_.background(work);
    else
        runOnOwnThread(work);
}

Status DragOut::dragLocalItems(const std::vector<std::string>& paths) {
    // No device object is needed, since `onUiThread` sends any set with a device path the other
    // way.
    auto items = buildDragItems(nullptr, paths);
    if (!items) return std::unexpected(items.error());
    IDataObject* object = newLocalHdropDataObj(*items, agile_);
    cmdDiag(fmt::format("[dragout] 本地 CF_HDROP 对象就绪 {} n={}", elapsed(), items->size()));
    const HWND start = GetForegroundWindow();
    // This must come before the OLE loop, whose callbacks read these fields. The foreground window
    // is taken first because the drag itself may change it.
    resetForDrag(switchOn("TARVOK_DRAG_TAKEOVER"), start);
    const HWND main = mainWindow();
    cmdDiag("[noactivate] DoDragDrop 开始 fg=" + hwndHex(start) +
            (main && start == main ? "（起点=自己：前台与 z 序不动）" : ""));

    DWORD effect = 0;
    uint32_t hr = 0;
    if (shellDrag_) {
        hr = guardedCall(&SHDoDragDrop, main, object, dropSource(), kDragEffects, &effect);
        cmdDiag(fmt::format("[dragout] SHDoDragDrop 返回 {} effect={} hr=0x{:08X}", elapsed(), effect, hr));
        // Any other code means the shell's drag did not complete normally, so the plain OLE drag
        // is tried with the same object and a cleared effect.
        if (hr != S_OK && hr != DRAGDROP_S_DROP && hr != DRAGDROP_S_CANCEL) {
            cmdDiag("[dragout] SHDoDragDrop 未成功，回退裸 DoDragDrop");
            effect = 0;
            hr = plainDrag(object, &effect);
        }
    } else {
        hr = plainDrag(object, &effect);
    }
    // Zero means no button release was seen, as when Escape ended the drag; `start` cleared the
    // field.
    const int64_t released = state_.releaseMs.load();
    const std::string releaseText = released ? fmt::format("{}ms", nowMs() - released) : "未捕获松手";
    cmdDiag(fmt::format("[dragout] DoDragDrop 返回 {}（松手→返回 {}）hr=0x{:08X} effect={}", elapsed(), releaseText,
                        hr, effect));
    releaseLater(object);
    // The drop-only object was given a copy of the items, so the list can be moved away here.
    if (state_.takeoverTaken.load()) runTakeover(std::move(*items), state_.takeoverMove.load());
    return dragResult(hr);
}

Status DragOut::onUiThread(const std::vector<std::string>& paths) {
    // Lives until this function returns, so OLE stays initialised for the whole drag on this
    // thread.
    const OleApartment ole;
    if (!ole.ok()) return fail(fmt::format("OleInitialize 失败 (hr=0x{:08X})", static_cast<uint32_t>(ole.result())));
    // The device route does not set these again. A switch left on by an earlier local drag would
    // let the take-over cancel a device drop.
    state_.takeoverEnabled.store(false);
    state_.takeoverTaken.store(false);
    state_.takeoverMove.store(false);
    bool device = false;
    for (const auto& p : paths) device = device || isMtpPath(p);
    if (device) {
        cmdDiag("[dragout] 设备条目 → 自建 IDataObject " + elapsed());
        return dragDeviceItems(paths);
    }
    return dragLocalItems(paths);
}

void DragOut::resetForDrag(bool takeoverEnabled, HWND startForeground) {
    state_.takeoverEnabled.store(takeoverEnabled);
    state_.takeoverTaken.store(false);
    state_.takeoverMove.store(false);
    state_.startForeground.store(startForeground);
    state_.zOrderRestored.store(false);
    // An effect left from an earlier drag must not decide this one's take-over.
    state_.lastFeedback.store(0);
}

// Each field is loaded on its own, so during a drag the values may come from slightly different
// moments. Their order must match the struct.
DragOutSnapshot DragOut::snapshot() const {
    return {state_.active.load(),          state_.endMs.load(),         state_.releaseMs.load(),
            state_.takeoverEnabled.load(), state_.takeoverTaken.load(), state_.takeoverMove.load(),
            state_.zOrderRestored.load(),  state_.lastFeedback.load()};
}

bool DragOut::recentlyActiveAt(int64_t now) const {
    if (state_.active.load()) return true;
    const int64_t end = state_.endMs.load();
    // With an end at 10000, 12999 still counts as recent and 13000 does not. An end of 0 means no
    // drag has finished yet.
    return end != 0 && now - end < kDragRecentMs;
}

bool DragOut::recentlyActive() const { return recentlyActiveAt(nowMs()); }

Status DragOut::start(const std::vector<std::string>& paths) {
    std::vector<std::string> resolved;
    // Paths that do not resolve are left out; if none remains, the call succeeds without a drag.
    for (const auto& p : paths)
        if (auto r = resolvePath(p)) resolved.push_back(std::move(*r));
    if (resolved.empty()) return {};
    bool expected = false;
    // Test and claim are one atomic step, so of two calls arriving together only one starts a
    // drag.
    if (!state_.active.compare_exchange_strong(expected, true)) return {};
    state_.startMs.store(nowMs());
    state_.releaseMs.store(0);
    cmdDiag(fmt::format("[dragout] 起点 n={} resolve={}", paths.size(), elapsed()));

    Status result;
    try {
        // Capturing by reference relies on the hook being synchronous: `result` and `resolved`
        // live in this frame.
        if (hooks_.runOnUiThread)
            hooks_.runOnUiThread([&] { result = onUiThread(resolved); });
        else
            result = onUiThread(resolved);
    } catch (const std::exception& e) {
        // Turning the exception into a result lets the code below clear the active flag; left set,
        // it would make every later call return without a drag.
        result = fail(fmt::format("主线程不可用: {}", e.what()));
    }
    cmdDiag(fmt::format("[dragout] 拖拽整体结束 total={} err={}", elapsed(),
                        result ? std::string("<nil>") : result.error().message()));
    state_.active.store(false);
    state_.endMs.store(nowMs());
    return result;
}

}  // namespace tarvok
