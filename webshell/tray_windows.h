// The notification-area icon: the program's icon with a tooltip, a popup menu
// and click handlers, on a hidden window of the user-interface thread. The
// icon is added again when the taskbar is re-created ("TaskbarCreated").
#pragma once
#include <memory>

#include "base/handles.h"
#include "webshell/application.h"

namespace tarvok::webshell {

class UiThread;

class TrayIcon final : public Tray {
public:
    // Creates the hidden window and adds the icon; call on the user-interface thread.
    // `onSessionEnd` runs when the user's session ends (the window hears it even with no other window open).
    static Result<std::unique_ptr<TrayIcon>> create(TrayOptions options, std::shared_ptr<UiThread> ui,
                                                    std::function<void()> onSessionEnd);
    ~TrayIcon() override;

    void showMenu() override;
    void remove() override;

    HWND hwnd() const { return hwnd_; }
    bool added() const { return added_; }           // the shell accepted the icon
    static constexpr unsigned kCallbackMessage = 0x8000 + 0x40;  // WM_APP + 0x40: the icon's mouse notices
    static constexpr unsigned kFirstCommand = 1000;               // menu item i has command kFirstCommand + i
    static constexpr unsigned kIconId = 1;

    static intptr_t __stdcall windowProc(HWND, unsigned, uintptr_t, intptr_t);

private:
    TrayIcon() = default;
    bool add();
    void popup();
    intptr_t handle(unsigned msg, uintptr_t wp, intptr_t lp);

    TrayOptions options_;
    std::shared_ptr<UiThread> ui_;
    std::function<void()> onSessionEnd_;
    HWND hwnd_ = nullptr;
    HICON icon_ = nullptr;
    UniqueIcon ownIcon_;  // icon_ when it is the program's own (the system's stand-in is shared)
    bool added_ = false;
    bool removed_ = false;
    unsigned taskbarCreated_ = 0;
};

}  // namespace tarvok::webshell
