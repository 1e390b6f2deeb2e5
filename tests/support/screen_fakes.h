// A virtual screen a test sets by hand, for the main window's placement: it starts as the
// rectangle given (usually the system's, so that real windows lie on it) and can be narrowed to
// play a monitor that went away.
#pragma once
#include <mutex>

#include "app/winpos_windows.h"

namespace tarvok::test {

class FakeScreen final : public ScreenSource {
public:
    explicit FakeScreen(VirtualScreen screen = SystemScreen().virtualScreen()) : screen_(screen) {}
    VirtualScreen virtualScreen() const override {
        std::lock_guard lock(mu_);
        return screen_;
    }
    void set(VirtualScreen screen) {
        std::lock_guard lock(mu_);
        screen_ = screen;
    }

private:
    mutable std::mutex mu_;
    VirtualScreen screen_;
};

}  // namespace tarvok::test
