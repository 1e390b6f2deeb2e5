// The owner window of every shell dialog and menu command of the program: the window the probe
// child was handed with an invoke request, else the main window while it exists, else the
// system's foreground window. The main window comes from the menus' links (menus/menu_links.h).
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <functional>

namespace tarvok {

HWND appMainWindowHWND();
// The owner window an invoke request handed to this process (nullptr clears it).
void setProbeOwnerWindow(HWND owner);

}  // namespace tarvok
