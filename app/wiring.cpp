#include "app/wiring.h"

#include <mutex>
#include <set>
#include <thread>

#include "app/hangwatch_windows.h"
#include "app/host.h"
#include "app/menu_seh_windows.h"
#include "base/guarded_call.h"
#include "fs/event_sink.h"
#include "fs/file_service.h"
#include "fs/fileop_hooks.h"
#include "menus/comcache.h"
#include "menus/comprobe_isolated_windows.h"
#include "menus/shellmenu_registry_windows.h"
#include "remote/remote_locations.h"
#include "shell/shell_locations.h"
#include "transfer/device_locations.h"
#include "transfer/dragout_windows.h"
#include "webshell/application.h"
#include "webshell/window.h"

namespace tarvok {

namespace {

// Menus take their shell-extension items from the probe cache; a local listing warms that cache
// for its file types on a task of its own (handed only the first file of each extension, which
// is all the warm-up looks at); probe children are owned by the main window.
void wireExtensionItems() {
    setExtensionItemSource(&enumComForPath);
    installComProbeOwnerWindow([] {
        auto* w = host::mainWindow();
        return w ? reinterpret_cast<uintptr_t>(w->hwnd()) : uintptr_t(0);
    });
    installComWarmUpHooks({{}, [] { return dragRecentlyActive(); }, {}});
    installLocalListingHook([](const std::vector<Entry>& entries) {
        std::vector<Entry> firsts;
        std::set<std::string> seen;
        for (const auto& e : entries) {
            if (e.isDir) continue;
            const size_t dot = e.name.find_last_of('.');
            if (dot == std::string::npos) continue;
            std::string ext = e.name.substr(dot);
            for (char& c : ext)
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            if (seen.insert(std::move(ext)).second) firsts.push_back(e);
        }
        if (firsts.empty()) return;
        std::thread([firsts = std::move(firsts)] { warmComMenuCacheForDir(firsts); }).detach();
    });
}

}  // namespace

void wireSubsystems() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Code below the application reaches the guarded native call through this seam.
        installGuardedInvoker(&sehCallCOM);
        // Events go out once the emitter is installed; the ones sent before are dropped.
        installEventSink(eventSinkOf([](const std::string& name, const nlohmann::json& payload) {
            host::emitEvent(name, payload);
        }));
        // Long file work opens the hang watchdog.
        installHangWatchHooks({hangwatch::add, hangwatch::done});
        // The owners of non-local paths, each registering itself for its path kinds.
        registerShellLocations();
        registerDeviceLocations();
        registerRemoteLocations();
        // A drag out of the window runs on the user-interface thread of the application.
        installDragOutHooks(DragOutHooks{
            [](std::function<void()> fn) {
                auto* app = host::application();
                if (!app) throw std::runtime_error("应用未启动");
                app->dispatchSync(std::move(fn));
            },
            [](std::chrono::milliseconds delay, std::function<void()> fn) {
                if (auto* app = host::application()) app->setTimer(delay, std::move(fn));
            },
            [] {
                auto* w = host::mainWindow();
                return w ? w->hwnd() : static_cast<HWND>(nullptr);
            },
            nullptr,
        });
        wireExtensionItems();
    });
}

}  // namespace tarvok
