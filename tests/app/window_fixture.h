// Real windows of the window shell for the native window tests: one application in test mode
// (no browser), the message pump, and a queue of delayed work that runs only when the test says.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/page_client.h"
#include "webshell/application.h"

namespace tarvok::test {

// Runs the window messages and the shell's dispatched work that arrived so far.
inline void pumpMessages() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

template <class Pred>
bool pumpUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        pumpMessages();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// Delayed work held until the test runs it.
struct LaterQueue {
    std::deque<std::pair<std::chrono::milliseconds, std::function<void()>>> items;
    auto fn() {
        return [this](std::chrono::milliseconds d, std::function<void()> f) { items.emplace_back(d, std::move(f)); };
    }
    void runAll() {
        while (!items.empty()) {
            auto f = std::move(items.front().second);
            items.pop_front();
            f();
        }
    }
};

struct WindowApp {
    TestMode mode;
    std::unique_ptr<webshell::Application> app;

    explicit WindowApp(const std::string& tag) : mode(tag) {
        static webshell::MethodTable table("main.FileService.", {});
        webshell::AppOptions o;
        o.name = tag;
        o.services = &table;
        o.launchUrlFile = mode.file;
        auto a = webshell::Application::create(std::move(o), {tag + ".exe"});
        if (a && *a) app = std::move(*a);
    }
    ~WindowApp() {
        if (app) app->destroy();
    }
    webshell::Window* window(int width = 900, int height = 640, bool frameless = true, bool resizable = true) {
        webshell::WindowOptions o;
        o.width = width;
        o.height = height;
        o.frameless = frameless;
        o.resizable = resizable;
        o.hidden = true;
        auto* w = app->createWindow(o);
        pumpMessages();
        return w;
    }
};

inline RECT windowRect(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r;
}

}  // namespace tarvok::test
