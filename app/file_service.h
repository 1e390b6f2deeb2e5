// FileService: the one service object of the page bridge. It holds no state;
// each subsystem binds its own page methods into the table from its own files.
#pragma once
#include "app/app_shell.h"
#include "app/pick_dialogs.h"
#include "fs/fs_methods.h"
#include "menus/detailed_edit.h"
#include "menus/menu_methods.h"
#include "menus/menuscene_methods.h"
#include "menus/propsmulti_methods.h"
#include "remote/remote_methods.h"
#include "shell/shell_methods.h"
#include "transfer/transfer_methods.h"
#include "base/event_emitter.h"
#include "webshell/method_table.h"

#include <functional>
#include <memory>

namespace tarvok {

// Creates the table of all listed method names (unbound until a subsystem binds them).
webshell::MethodTable makeFileServiceTable();

struct ProgramOwners;
// Binds every method built so far to the program's `owners`; each subsystem adds its binder here.
// `startupOpenPath` is the folder the command line of the start named (GetStartupOpenPath hands it
// out once).
void bindFileService(webshell::MethodTable& table, const ProgramOwners& owners, std::string startupOpenPath = {});

// Binders of the subsystems' methods, each defined beside its methods.
// app/diag_methods: the page's own traces, written by `log` (the program: LogDiag, in the main log).
using PageTraceLog = std::function<void(const std::string& text)>;
void bindDiagMethods(webshell::MethodTable& table, PageTraceLog log);
class SettingsStore;
// app/settings_methods (the page's settings, in `settings`)
void bindSettingsMethods(webshell::MethodTable& table, AppShell shell, std::shared_ptr<SettingsStore> settings);
// app/window_methods (window and process methods; quitting maximised is remembered in `settings`)
void bindHostMethods(webshell::MethodTable& table, AppShell shell, std::shared_ptr<SettingsStore> settings);
// app/hotkey_methods (system-wide hotkeys of `hotkeys`: the show-window hotkey runs `toggleMainWindow`)
class HotkeyRegistry;
void bindHotkeyMethods(webshell::MethodTable& table, std::function<void()> toggleMainWindow,
                       std::shared_ptr<HotkeyRegistry> hotkeys);
// app/filedrop_methods (files dropped on the page, staged in `drops`, handed on to the page through `events`)
class DropStagings;
void bindFileDropMethods(webshell::MethodTable& table, std::shared_ptr<EventEmitter> events,
                         std::shared_ptr<DropStagings> drops);
class OpWindowSlot;
void bindOpWindowMethods(webshell::MethodTable& table, std::shared_ptr<OpWindowSlot> slot);  // app/opwin_methods
// app/session_methods (the session and the favourite tabs, in their documents' stores; stored
// tabs' paths checked through `locations`)
class SessionStore;
class FavouriteTabsStore;
void bindSessionMethods(webshell::MethodTable& table, std::shared_ptr<SessionStore> session,
                        std::shared_ptr<FavouriteTabsStore> favourites,
                        std::shared_ptr<const LocationOwners> locations);
class MainWindowActivation;
// app/noactivate_methods (ActivateMainWindow)
void bindActivationMethods(webshell::MethodTable& table, MainWindowActivation activation);
// app/opener_methods (the default-opener registration, changed through `opener`; the chosen scopes
// in `settings`)
class DefaultOpener;
void bindOpenerMethods(webshell::MethodTable& table, std::shared_ptr<DefaultOpener> opener,
                       std::shared_ptr<SettingsStore> settings);
// app/pick_methods: the pick dialogs, shown through `dialog` (the program: showPlatformPickDialog).
void bindPickMethods(webshell::MethodTable& table, PickDialog dialog);
// app/font_methods (the interface fonts: their choice in `settings`, custom fonts beside the executable)
void bindFontMethods(webshell::MethodTable& table, std::shared_ptr<SettingsStore> settings);

}  // namespace tarvok
