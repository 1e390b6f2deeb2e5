// The owner window of every shell dialog and menu command of the program: the main window while
// it exists, else the system's foreground window. The probe child, which has no main window, is
// handed its owner with each invoke request instead.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <functional>

namespace tarvok {

HWND ownerWindowOf(const std::function<HWND()>& mainWindow);

}  // namespace tarvok
