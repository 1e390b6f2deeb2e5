// The program's one event emitter. The composition root makes it before every other owner and
// hands it to each owner that sends events (the file system's owners, the file-operation window,
// the plug-in pages, the companions, the updater, the main window's hooks, the hotkeys, the
// drops). The user-facing instance connects it to the page server's event stream once its main
// window and hotkey are set up, and disconnects it when its loop has ended; until then, after
// that, and in every helper role, each event is dropped.
#pragma once
#include <shared_mutex>

#include "base/event_emitter.h"

namespace tarvok {

class PageEvents final : public EventEmitter {
public:
    // Connects the stream that carries the events on (nullptr: none). Returns once no event is
    // being sent to the stream it replaced.
    void connect(EventEmitter* stream);
    bool emit(const std::string& name, const nlohmann::json& data) override;

private:
    std::shared_mutex mu_;
    EventEmitter* stream_ = nullptr;
};

}  // namespace tarvok
