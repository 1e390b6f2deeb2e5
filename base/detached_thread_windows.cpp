#include "base/detached_thread_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <memory>

#include "base/handles.h"

namespace tarvok {

namespace {

DWORD WINAPI detachedMain(void* param) {
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(param));
    try {
        (*work)();
    } catch (...) {
        // (an exception leaving a thread of its own has nobody to go to)
    }
    return 0;
}

}  // namespace

bool startDetachedThread(std::function<void()> work) {
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    UniqueHandle thread(CreateThread(nullptr, 0, &detachedMain, owned.get(), 0, nullptr));
    if (!thread) return false;
    owned.release();  // the thread owns it now
    return true;
}

}  // namespace tarvok
