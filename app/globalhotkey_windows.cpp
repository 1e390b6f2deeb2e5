/*
 * Turns combination texts into modifiers and virtual keys, and keeps each combination registered
 * from a thread that then waits for messages. A slot's set starts that thread and learns the
 * outcome of the registration through a promise; presses, refreshes and the request to quit reach
 * the thread as messages in its queue. The slot's mutex guards what the thread shares with
 * callers, and it is released while set waits and while an action runs. The registry owns the
 * slots, compares the page's list with the existing ones and passes a refresh on to them.
 */
#include "app/globalhotkey_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <cctype>
#include <algorithm>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/system_settings.h"
#include "base/diag_windows.h"
#include "base/own_thread.h"
#include "base/text.h"
#include "gen/app_events.h"

namespace tarvok {

namespace {

// Lies in the range Windows leaves to applications, so it can't be mistaken for WM_HOTKEY or
// WM_QUIT in the same queue.
constexpr unsigned kRefreshMessage = WM_APP + 1;

// The unsigned parameter is needed: tolower is undefined for negative values, which the bytes of
// non-ASCII text would give as plain chars.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

}  // namespace

// Expects the name already in lower case, as parseHotkeyMods passes it; "Up" or "A" would be
// unknown here.
unsigned vkForKey(const std::string& name) {
    static const std::map<std::string, unsigned> named = {
        {"up", 38},       {"down", 40},       {"left", 37},       {"right", 39},      {"home", 36},
        {"end", 35},      {"pageup", 33},     {"pagedown", 34},   {"insert", 45},     {"delete", 46},
        {"enter", 13},    {"space", 32},
        // The page's names (KeyboardEvent.key, lower-cased) for the same keys and a few more.
        {"arrowup", 38},  {"arrowdown", 40},  {"arrowleft", 37},  {"arrowright", 39}, {"escape", 27},
        {"esc", 27},      {"backspace", 8},   {"tab", 9},         {"del", 46},        {"return", 13},
    };
    if (auto it = named.find(name); it != named.end()) return it->second;
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return unsigned(name[0]);
    // Virtual keys of letters and digits equal the ASCII codes of the capital letter and the
    // digit: "a" becomes 65, "7" becomes 55.
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return unsigned(name[0] - 'a' + 'A');
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
        const std::string n = name.substr(1);
        // Digits only and no leading zero, so "f05" is unknown. With at most two digits, stoi
        // can't overflow.
        if (std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }) && n[0] != '0') {
            int v = std::stoi(n);
            // The function keys are consecutive from 112: "f1" gives 112 and "f12" 123, while
            // "f13" falls through to 0.
            if (v >= 1 && v <= 12) return unsigned(111 + v);
        }
    }
    return 0;
}

// Splits at each plus sign, collects modifiers in any order and allows exactly one main key. "Ctrl
// + Shift+K" works, since the parts are trimmed and lower-cased.
Result<HotkeyCombo> parseHotkeyMods(const std::string& combo) {
    unsigned mods = 0;
    std::string key;
    size_t start = 0;
    for (;;) {
        size_t plus = combo.find('+', start);
        std::string part = lower(trim(std::string_view(combo).substr(start, plus == std::string::npos ? std::string::npos : plus - start)));
        // Empty parts are ignored, so "Ctrl++K" means "Ctrl+K". The plus sign can't be the main
        // key itself: "Ctrl++" ends up without one and fails.
        if (!part.empty()) {
            if (part == "alt")
                mods |= MOD_ALT;
            else if (part == "ctrl" || part == "control")
                mods |= MOD_CONTROL;
            else if (part == "shift")
                mods |= MOD_SHIFT;
            else if (!key.empty())
                return fail("无法解析快捷键：" + combo);
            else
                key = part;
        }
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    if (key.empty()) return fail("快捷键缺少主键：" + combo);
    const unsigned vk = vkForKey(key);
    if (!vk) return fail("快捷键不支持按键 \"" + key + "\"（需字母/数字/F1-F12/方向键等）");
    const bool functionKey = key.size() > 1 && key[0] == 'f' && vk >= 112 && vk <= 123;
    // Shift alone isn't enough, because Shift+A is ordinary typing: "Shift+A" is refused,
    // "Shift+F5" and a bare "F5" are accepted.
    if (!(mods & (MOD_CONTROL | MOD_ALT)) && !functionKey)
        return fail("裸键 \"" + key + "\" 不允许（会被输入打字误触），需带 Ctrl/Alt 或用 F1-F12");
    // MOD_NOREPEAT makes a key that is held down count as one press instead of a stream of them.
    return HotkeyCombo{mods | MOD_NOREPEAT, vk};
}

Result<std::map<std::string, std::string>> parseGlobalShortcutSpec(const std::string& text) {
    std::map<std::string, std::string> out;
    const std::string t = trim(text);
    if (t.empty() || t == "null") return out;
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(t);
    } catch (const std::exception& e) {
        return fail(std::string("快捷键清单解析失败：") + e.what());
    }
    if (!doc.is_array()) return fail("快捷键清单解析失败：不是数组");
    for (const auto& e : doc) {
        // Only a broken list as a whole is an error; an entry that is no object, or lacks a usable
        // id or combination, is skipped.
        if (!e.is_object()) continue;
        auto text = [&](const char* k) {
            auto it = e.find(k);
            return it != e.end() && it->is_string() ? trim(it->get<std::string>()) : std::string();
        };
        std::string id = text("id"), combo = text("combo");
        if (id.empty() || combo.empty()) continue;
        out[id] = combo;  // a later entry wins
    }
    return out;
}

// ---- one slot ---------------------------------------------------------------------------------

struct HotkeySlot::Loop {
    // Answers set's question whether the first registration worked; set blocks on it.
    std::promise<bool> started;
    // Fulfilled as the thread's last step, after its final use of the slot.
    std::promise<void> done;
    // A shared future, so that several callers can wait for the same loop to end. It is made from
    // `done` and must be declared after it.
    std::shared_future<void> ended = done.get_future().share();
};

HotkeySlot::~HotkeySlot() { (void)set("", nullptr); }

std::string HotkeySlot::hotkey() const {
    std::lock_guard lock(mu_);
    return hotkey_;
}
unsigned HotkeySlot::threadId() const {
    std::lock_guard lock(mu_);
    return threadId_;
}
int HotkeySlot::registrations() const {
    std::lock_guard lock(mu_);
    return registrations_;
}

// Stops the old loop, if any, before starting one for the new combination. It blocks until the old
// thread has finished and the new one has reported, so an action must not give its own slot
// another combination: it would wait for the very loop it is running on.
Result<bool> HotkeySlot::set(const std::string& comboIn, std::function<void()> action) {
    const std::string combo = trim(comboIn);
    std::unique_lock lock(mu_);
    if (!fire_) fire_ = action;
    // An unchanged combination keeps its registration and its present action; the action passed in
    // was only taken if there was none.
    if (combo == hotkey_) return true;
    if (loop_) {
        auto loop = loop_;
        PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
        // The loop takes this mutex on its way out, so waiting with it held would never end.
        lock.unlock();
        loop->ended.wait();
        lock.lock();
        // Another call may have put its own loop here while the lock was released; that one must
        // stay.
        if (loop_ == loop) loop_.reset();
    }
    if (combo.empty()) {
        fire_ = nullptr;
        return true;
    }
    // The old loop has ended by now, so a text that doesn't parse leaves the slot without a
    // hotkey.
    auto parsed = parseHotkeyMods(combo);
    if (!parsed) return std::unexpected(parsed.error());
    fire_ = std::move(action);
    auto loop = std::make_shared<Loop>();
    loop_ = loop;
    auto started = loop->started.get_future();
    runOnOwnThread([this, loop, combo, p = *parsed] { runLoop(loop, combo, p); });
    // The new thread needs the mutex to record its registration before it reports through the
    // promise.
    lock.unlock();
    const bool ok = started.get();
    lock.lock();
    if (!ok) {
        hotkey_.clear();
        if (loop_ == loop) loop_.reset();
        return false;
    }
    return true;
}

void HotkeySlot::refresh() {
    std::lock_guard lock(mu_);
    // Only posts a message, because a hotkey can be unregistered only by the thread that
    // registered it. Without a running loop there is nothing to do.
    if (threadId_) PostThreadMessageW(threadId_, kRefreshMessage, 0, 0);
}

// Has to run on the loop's thread, as the null window ties the hotkey to the calling thread. The
// mutex is taken after the system call, just for the counter.
bool HotkeySlot::registerNow(const HotkeyCombo& c) {
    if (!RegisterHotKey(nullptr, id_, c.modifiers, c.vk)) return false;
    std::lock_guard lock(mu_);
    ++registrations_;
    return true;
}

void HotkeySlot::runLoop(std::shared_ptr<Loop> loop, std::string combo, HotkeyCombo parsed) {
    MSG m;
    PeekMessageW(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the queue exists before anyone posts to it
    if (!registerNow(parsed)) {
        // Both promises are fulfilled here too, or a caller waiting for the start or the end would
        // hang.
        loop->started.set_value(false);
        loop->done.set_value();
        return;
    }
    {
        // Recorded before `started` is fulfilled, so that after a successful set the slot already
        // shows the combination and refresh can reach the thread.
        std::lock_guard lock(mu_);
        threadId_ = GetCurrentThreadId();
        hotkey_ = combo;
        combo_ = parsed;
    }
    loop->started.set_value(true);
    // GetMessageW returns 0 for WM_QUIT and -1 on an error; both end the loop.
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        if (m.message == WM_HOTKEY && int(m.wParam) == id_) {
            std::function<void()> fire;
            {
                std::lock_guard lock(mu_);
                // Copied under the lock and called without it, so the action can ask the slot for
                // its state. It runs on this thread, and further messages wait until it returns.
                fire = fire_;
            }
            if (fire) fire();
        } else if (m.message == kRefreshMessage) {
            // Given up first, since the system refuses a combination that is still registered.
            UnregisterHotKey(nullptr, id_);
            std::function<void(int)> probe;
            if (probe_) {
                std::lock_guard lock(probe_->mu);
                probe = probe_->fn;
            }
            if (probe) probe(id_);
            if (!registerNow(parsed)) {
                // A single second try after 300 ms, in case the combination is only briefly
                // unavailable; messages queue up meanwhile.
                Sleep(300);
                if (!registerNow(parsed)) {
                    // Not registered any more: forget the text, so that setting the same
                    // combination again really tries again.
                    std::lock_guard lock(mu_);
                    hotkey_.clear();
                    cmdDiag("[hotkey] 唤醒后重新注册失败 id=" + std::to_string(id_) + " combo=" + combo);
                }
            }
        }
    }
    UnregisterHotKey(nullptr, id_);
    {
        std::lock_guard lock(mu_);
        // Reset before `done` is fulfilled, so that refresh can't post to a thread that has ended.
        threadId_ = 0;
        hotkey_.clear();
    }
    loop->done.set_value();
}

// ---- the registry -----------------------------------------------------------------------------

HotkeyRegistry::HotkeyRegistry(std::shared_ptr<EventEmitter> events, std::shared_ptr<SettingsStore> settings)
    : events_(std::move(events)), settings_(std::move(settings)), probe_(std::make_shared<HotkeyRefreshProbe>()), showWindow_(2, probe_) {}

HotkeySlot& HotkeyRegistry::showWindowSlot() { return showWindow_; }

// The pointer is good only until an apply drops this id or the registry goes away; the lock covers
// just the lookup.
HotkeySlot* HotkeyRegistry::shortcutSlot(const std::string& id) {
    std::lock_guard lock(mu_);
    auto it = shortcuts_.find(id);
    return it == shortcuts_.end() ? nullptr : it->second.get();
}

Result<std::vector<std::string>> HotkeyRegistry::applyGlobalShortcuts(const std::string& spec) {
    // Parsed before any slot is touched, so a list that can't be read leaves the present shortcuts
    // working.
    auto parsed = parseGlobalShortcutSpec(spec);
    if (!parsed) return std::unexpected(parsed.error());
    std::lock_guard lock(mu_);
    // Ids missing from the list go first, which frees their combinations for the entries set
    // below.
    for (auto it = shortcuts_.begin(); it != shortcuts_.end();) {
        if (parsed->count(it->first))
            ++it;
        else
            it = shortcuts_.erase(it);  // the slot clears its registration
    }
    std::vector<std::string> failed;
    for (const auto& [id, combo] : *parsed) {
        std::unique_ptr<HotkeySlot>& slot = shortcuts_[id];
        // Each new slot takes the next number, 100, 101 and so on; numbers of dropped slots aren't
        // used again.
        if (!slot) slot = std::make_unique<HotkeySlot>(nextShortcutId_++, probe_);
        // The action holds its own share of the emitter and its own copy of the id, so it depends
        // on neither the registry nor the parsed list.
        auto r = slot->set(combo, [id, events = events_] {
            if (events) events->emit(gen::events::shortcut, id);
        });
        // A combination that doesn't parse and one the system refuses both count as failed, and
        // the remaining entries are still applied.
        if (!r || !*r) failed.push_back(id);
    }
    return failed;
}

void HotkeyRegistry::refresh() {
    showWindow_.refresh();
    std::lock_guard lock(mu_);
    for (auto& [id, slot] : shortcuts_) slot->refresh();
}

void HotkeyRegistry::setRefreshProbe(std::function<void(int)> probe) {
    // The slots share this one object, so the change also reaches those that already exist.
    std::lock_guard lock(probe_->mu);
    probe_->fn = std::move(probe);
}

void HotkeyRegistry::applyShowWindowHotkey(std::function<void()> toggleMainWindow) {
    const std::string combo = trim(settings_->read().showWindowHotkey);
    if (combo.empty()) return;
    auto r = showWindow_.set(combo, std::move(toggleMainWindow));
    // An error means that the stored text doesn't parse, false that the system refused the
    // combination.
    if (!r)
        propsDiag("showWindowHotkey: 启动注册失败 " + r.error().message());
    else if (!*r)
        propsDiag("showWindowHotkey: 启动注册失败 快捷键 " + combo + " 已被占用");
}

Result<bool> HotkeyRegistry::setShowWindowHotkey(bool enabled, const std::string& comboIn, std::function<void()> toggleMainWindow) {
    const std::string combo = trim(comboIn);
    // If saving fails, the slot isn't touched. The text is stored before it is tried, so it stays
    // in the settings even when the registration then fails.
    if (auto s = settings_->update([&](SystemSettings& st) {
            st.showWindowHotkeyEnabled = enabled;
            st.showWindowHotkey = combo;
        });
        !s)
        return std::unexpected(s.error());
    if (enabled && combo.empty()) return true;
    if (enabled) return showWindow_.set(combo, std::move(toggleMainWindow));
    // Switching off releases the combination, while the text passed in stays stored next to the
    // cleared flag.
    auto r = showWindow_.set("", nullptr);
    if (!r) return std::unexpected(r.error());
    return true;
}

}  // namespace tarvok
