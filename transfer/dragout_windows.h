// Dragging items out of the window: `DragOut::start` turns the page's call into an OLE drag on the
// user-interface thread and returns when the drag is over. Local items travel as a file drop list,
// device items as virtual files. The drop source keeps the main window from jumping to the front
// and hands a drop on the desktop organiser's desktop to the take-over.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <ole2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "transfer/drag_items.h"

namespace tarvok {

inline constexpr DWORD kDragEffects = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
inline constexpr std::chrono::milliseconds kDropOnlyReleaseDelay{30000};
inline constexpr int64_t kDragRecentMs = 3000;

class Devices;

// What a drag needs of the program above it, given by the program's root: the drag runs on the
// application's user-interface thread and is owned by its main window. A part left empty: the
// drag runs on the calling thread, the main window is unknown, the delayed release happens at
// once and the take-over runs on a thread of its own.
struct DragOutHooks {
    std::function<void(std::function<void()>)> runOnUiThread;                        // synchronous
    std::function<void(std::chrono::milliseconds, std::function<void()>)> uiLater;  // on the UI thread
    std::function<HWND()> mainWindow;
    std::function<void(std::function<void()>)> background;
};

// A view of the drag state for the log and for tests.
struct DragOutSnapshot {
    bool active = false;
    int64_t endMs = 0;
    int64_t releaseMs = 0;
    bool takeoverEnabled = false;
    bool takeoverTaken = false;
    bool takeoverMove = false;
    bool zOrderRestored = false;
    DWORD lastFeedback = 0;
};

// The drags out of the program's window: one at a time, with its drop source and the state the
// page's worker thread, the user-interface thread and the menus' warm-up read. Device items are
// read through `devices`. The switches "TARVOK_DRAG_SHELLDND" (the shell's drag) and
// "TARVOK_DRAG_AGILE" (the drop-only object answers IAgileObject) are read when the owner is made,
// "TARVOK_DRAG_TAKEOVER" at each drag of local items; each is on unless it is "0".
class DragOut {
public:
    DragOut(std::shared_ptr<Devices> devices, DragOutHooks hooks);
    DragOut(const DragOut&) = delete;
    DragOut& operator=(const DragOut&) = delete;

    // Page method StartFileDrag: returns when the drag has ended; a cancelled or refused drop is a
    // success, and so is a call while another drag runs (it starts none).
    Status start(const std::vector<std::string>& paths);

    // True while a drag runs and for 3 seconds after it ended.
    bool recentlyActive() const;
    bool recentlyActiveAt(int64_t nowUnixMs) const;

    // The drop source of every drag of this owner (it lives as long as the owner).
    IDropSource* dropSource() { return &source_; }
    DragOutSnapshot snapshot() const;
    // Sets what a drag of local items sets at its start (the take-over switch, the foreground window).
    void resetForDrag(bool takeoverEnabled, HWND startForeground);

private:
    // Every field is atomic: the page's worker thread, the UI thread and any caller of
    // recentlyActive read them without a lock.
    struct State {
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
    // The drop source: its references are counted for its callers and never free it.
    class Source final : public IDropSource {
    public:
        explicit Source(DragOut& owner) : owner_(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD keys) override;
        HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD effect) override;

    private:
        DragOut& owner_;
        std::atomic<int32_t> refs_{1};
    };

    Status onUiThread(const std::vector<std::string>& paths);
    Status dragDeviceItems(const std::vector<std::string>& paths);
    Status dragLocalItems(const std::vector<std::string>& paths);
    uint32_t plainDrag(IDataObject* object, DWORD* effect);
    void releaseLater(IDataObject* object);
    void runTakeover(std::vector<DragItem> items, bool move);
    void zOrderGuard();
    HWND mainWindow() const;
    std::string elapsed() const;

    std::shared_ptr<Devices> devices_;
    DragOutHooks hooks_;
    const bool shellDrag_;
    const bool agile_;
    State state_;
    Source source_{*this};
};

}  // namespace tarvok
