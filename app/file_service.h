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

// Binds every method built so far; each subsystem adds its binder here. `startupOpenPath` is the
// folder the command line of the start named (GetStartupOpenPath hands it out once).
void bindFileService(webshell::MethodTable& table, std::string startupOpenPath = {});

// Binders of the subsystems' methods, each defined beside its methods.
void bindDiagMethods(webshell::MethodTable& table);      // app/diag_windows
void bindSettingsMethods(webshell::MethodTable& table, AppShell shell);  // app/settings_methods
void bindHostMethods(webshell::MethodTable& table, AppShell shell);  // app/window_methods (window and process methods)
// app/hotkey_methods (system-wide hotkeys of `hotkeys`: the show-window hotkey runs `toggleMainWindow`)
class HotkeyRegistry;
void bindHotkeyMethods(webshell::MethodTable& table, std::function<void()> toggleMainWindow,
                       std::shared_ptr<HotkeyRegistry> hotkeys);
// app/filedrop_methods (files dropped on the page, handed on to the page through `events`)
void bindFileDropMethods(webshell::MethodTable& table, std::shared_ptr<EventEmitter> events);
class OpWindowSlot;
void bindOpWindowMethods(webshell::MethodTable& table, std::shared_ptr<OpWindowSlot> slot);  // app/opwin_methods
// app/session_methods (session, favourite tabs; stored tabs' paths checked through `locations`)
void bindSessionMethods(webshell::MethodTable& table, std::shared_ptr<const LocationOwners> locations);
class MainWindowActivation;
// app/noactivate_methods (ActivateMainWindow)
void bindActivationMethods(webshell::MethodTable& table, MainWindowActivation activation);
void bindOpenerMethods(webshell::MethodTable& table);      // app/opener_methods (default-opener registration)
// app/pick_methods: the pick dialogs, shown through `dialog` (the program: showPlatformPickDialog).
void bindPickMethods(webshell::MethodTable& table, PickDialog dialog);
void bindFontMethods(webshell::MethodTable& table);        // app/font_methods (interface fonts)

}  // namespace tarvok
