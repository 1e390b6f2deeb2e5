// What the shell layer reaches above itself, in one record that the program's root connects at
// start-up (tests connect fakes for a scope): the watch of started programs and the main window's
// activation (both the program's), the system context menu's verbs (the menus'), the owners of
// the device, WebDAV and plug-in-location paths (the program's table, for the openers, icons and
// thumbnails) and the program's event emitter (the icon front's "netIconReady"). Until connected
// nothing is told, the verbs answer "系统菜单不可用", the dialogs leave the activation alone,
// those paths have no owner and no event is sent.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/event_emitter.h"

namespace tarvok {

class LocationOwners;

// What the Properties dialogs need of the main window's activation control.
struct PropsActivationHooks {
    std::function<HWND()> mainWindow;                                   // the recorded main window
    std::function<void(HWND)> adoptOwner;                               // the dialog is owned by it
    std::function<std::function<void()>(const std::string&)> suspend;  // lifts the no-activate style
    std::function<void(const std::string&)> restoreSoon;                // hands activation back
};

struct ShellLinks {
    // Told the process id of every batch file and console program started, so that the main window
    // gets the activation back when that program ends.
    std::function<void(unsigned long pid)> startedProgram;
    // The real system context menu's verbs: carries out `verb` on `path` (the opening and run-as
    // chains use them).
    std::function<Status(const std::string& path, const std::string& verb)> shellVerb;
    PropsActivationHooks propsActivation;
    // The owners of the paths that are not plain local files.
    std::shared_ptr<const LocationOwners> locations;
    // Where the shell's events for the page go.
    std::shared_ptr<EventEmitter> events;
};

ShellLinks connectShell(ShellLinks links);
std::shared_ptr<const ShellLinks> shellLinks();

}  // namespace tarvok
