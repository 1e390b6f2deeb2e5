// What the transfer layer reaches above itself, in one record that the program's root connects at
// start-up (tests connect fakes for a scope): a drag out of the window runs on the application's
// user-interface thread and is owned by its main window. Until connected the drag runs on the
// calling thread, the main window is unknown, the delayed release happens at once and the
// take-over runs on a thread of its own.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>

namespace tarvok {

struct TransferLinks {
    std::function<void(std::function<void()>)> runOnUiThread;                        // synchronous
    std::function<void(std::chrono::milliseconds, std::function<void()>)> uiLater;  // on the UI thread
    std::function<HWND()> mainWindow;
    std::function<void(std::function<void()>)> background;
};

TransferLinks connectTransfer(TransferLinks links);
std::shared_ptr<const TransferLinks> transferLinks();

}  // namespace tarvok
