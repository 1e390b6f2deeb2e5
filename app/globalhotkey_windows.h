// System-wide hotkeys. Each registered combination has a thread of its own with a message loop,
// since the system delivers a hotkey press to the thread that registered it. The show-window
// slot (id 2) toggles the main window; the page's shortcuts live in slots from id 100 upwards and
// report a press as the event "shortcut" with the shortcut's id. After a wake from sleep every
// slot registers its combination again.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/event_emitter.h"

namespace tarvok {

struct HotkeyCombo {
    unsigned modifiers = 0;  // MOD_* with MOD_NOREPEAT
    unsigned vk = 0;
};

// Lower-case key name to virtual key; 0 when unknown. Takes the native names ("up", "pageup") and
// the page's ("arrowup", "escape", "backspace", "tab").
unsigned vkForKey(const std::string& name);
Result<HotkeyCombo> parseHotkeyMods(const std::string& combo);
// {"id", "combo"} list to id → combination; empty or "null" is the empty map.
Result<std::map<std::string, std::string>> parseGlobalShortcutSpec(const std::string& text);

// What runs between the unregistration and the new registration of a refresh (a test seam of
// the registry, shared by its slots; empty: nothing).
struct HotkeyRefreshProbe {
    std::mutex mu;
    std::function<void(int slotId)> fn;
};

class HotkeySlot {
public:
    explicit HotkeySlot(int id, std::shared_ptr<HotkeyRefreshProbe> probe = nullptr) : id_(id), probe_(std::move(probe)) {}
    ~HotkeySlot();
    HotkeySlot(const HotkeySlot&) = delete;
    HotkeySlot& operator=(const HotkeySlot&) = delete;

    // (true) registered or unchanged, (false) refused by the system; an error when it doesn't parse.
    Result<bool> set(const std::string& combo, std::function<void()> action);
    // Re-registration after a wake (asks the slot's loop; returns at once).
    void refresh();

    int id() const { return id_; }
    std::string hotkey() const;      // the registered combination, empty when none
    unsigned threadId() const;       // of the running loop, 0 when none
    int registrations() const;       // successful RegisterHotKey calls so far

private:
    struct Loop;
    void runLoop(std::shared_ptr<Loop> loop, std::string combo, HotkeyCombo parsed);
    bool registerNow(const HotkeyCombo& c);

    const int id_;
    const std::shared_ptr<HotkeyRefreshProbe> probe_;
    mutable std::mutex mu_;
    unsigned threadId_ = 0;
    std::string hotkey_;
    std::function<void()> fire_;
    std::shared_ptr<Loop> loop_;
    HotkeyCombo combo_;
    int registrations_ = 0;
};

class SettingsStore;

// The instance's system-wide hotkeys, made by the composition root: the show-window slot (id 2),
// its combination stored in `settings`, and the page's shortcut slots, each press of a shortcut
// sent to `events` as "shortcut". The page methods and the main window's wake reaction use it.
// Its slots go with it.
class HotkeyRegistry {
public:
    HotkeyRegistry(std::shared_ptr<EventEmitter> events, std::shared_ptr<SettingsStore> settings);
    HotkeyRegistry(const HotkeyRegistry&) = delete;
    HotkeyRegistry& operator=(const HotkeyRegistry&) = delete;

    // The show-window slot (id 2).
    HotkeySlot& showWindowSlot();
    // Applies the page's list: returns the ids that failed.
    Result<std::vector<std::string>> applyGlobalShortcuts(const std::string& spec);
    // The shortcut slot of an id, or nullptr.
    HotkeySlot* shortcutSlot(const std::string& id);
    // After a wake from sleep: every slot registers its combination again.
    void refresh();

    // Start-up: registers the stored show-window combination to run `toggleMainWindow` (failures are logged).
    void applyShowWindowHotkey(std::function<void()> toggleMainWindow);
    // The page method's work (settings first, then the slot, which runs `toggleMainWindow`).
    Result<bool> setShowWindowHotkey(bool enabled, const std::string& combo, std::function<void()> toggleMainWindow);

    // Test seam: runs between the unregistration and the new registration of a refresh.
    void setRefreshProbe(std::function<void(int slotId)> probe);

private:
    const std::shared_ptr<EventEmitter> events_;
    const std::shared_ptr<SettingsStore> settings_;
    const std::shared_ptr<HotkeyRefreshProbe> probe_;
    HotkeySlot showWindow_;
    std::mutex mu_;  // the shortcut slots; held through a whole apply
    std::map<std::string, std::unique_ptr<HotkeySlot>> shortcuts_;
    int nextShortcutId_ = 100;
};

}  // namespace tarvok
