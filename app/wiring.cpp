#include "app/wiring.h"

#include <mutex>
#include <set>
#include <thread>

#include "app/hangwatch_windows.h"
#include "app/host.h"
#include "app/menu_seh_windows.h"
#include "app/noactivate_windows.h"
#include "base/guarded_call.h"
#include "base/guarded_dialog_call.h"
#include "fs/event_sink.h"
#include "fs/file_service.h"
#include "fs/fileop_hooks.h"
#include "menus/comcache.h"
#include "menus/comprobe_isolated_windows.h"
#include "menus/owner_window_windows.h"
#include "menus/shellmenu_registry_windows.h"
#include "menus/shellverb_windows.h"
#include "pluginhost/companion_windows.h"
#include "remote/network_services.h"
#include "remote/remote_locations.h"
#include "remote/webdavstore.h"
#include "base/paths.h"
#include "shell/openpath_windows.h"
#include "shell/props_windows.h"
#include "shell/shell_locations.h"
#include "transfer/device_locations.h"
#include "transfer/dragout_windows.h"
#include "webshell/application.h"
#include "webshell/window.h"

namespace tarvok {

namespace {

// Menus take their shell-extension items from the probe cache; probe children are owned by the
// main window. Listings warm the cache only in the user-facing instance (installListingWarmUp):
// this wiring is shared with the test programs, whose own executable does not answer the probe
// switch.
void wireExtensionItems() {
    setExtensionItemSource(&enumComForPath);
    installComProbeOwnerWindow([] {
        auto* w = host::mainWindow();
        return w ? reinterpret_cast<uintptr_t>(w->hwnd()) : uintptr_t(0);
    });
    installComWarmUpHooks({{}, [] { return dragRecentlyActive(); }, {}});
}

}  // namespace

const ProgramOwners& programOwners() {
    static const ProgramOwners owners = [] {
        ProgramOwners o;
        auto dir = productConfigDir();
        o.webdav = std::make_shared<WebDavStore>(dir ? *dir + "\\webdav-servers.json" : std::string());
        // Never destroyed: its children are ended by the kill-on-close job when the program ends.
        auto* companions = new CompanionHost(CompanionConfig{
            exePath(), assignToKillOnCloseJob,
            [](const std::string& name, const nlohmann::json& payload) { host::emitEvent(name, payload); }, nullptr});
        o.companions = std::shared_ptr<CompanionHost>(companions, [](CompanionHost*) {});
        // Network helper children join the probe children's kill-on-close job.
        o.network = makeNetworkServices(assignToKillOnCloseJob);
        return o;
    }();
    return owners;
}

void wireSubsystems() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Code below the application reaches the guarded native call through this seam.
        installGuardedInvoker(&sehCallCOM);
        installGuardedDialogInvoker(&sehCallCOMDialog);
        // Events go out once the emitter is installed; the ones sent before are dropped.
        installEventSink(eventSinkOf([](const std::string& name, const nlohmann::json& payload) {
            host::emitEvent(name, payload);
        }));
        // The Properties dialogs lift and hand back the main window's activation.
        installPropsActivationHooks({noactivateMainHandle, adoptPropsDialogOwner, suspendNoActivateReason,
                                     restoreMainWindowSoon});
        // Batch files and console programs hand the activation back to the main window when they end.
        setStartedProgramWatch([](unsigned long pid) { watchExternalProcExit(static_cast<DWORD>(pid)); });
        // Long file work opens the hang watchdog.
        installHangWatchHooks({hangwatch::add, hangwatch::done});
        // Shell dialogs and menu commands are owned by the main window while it exists.
        setMainWindowFinder([] {
            auto* w = host::mainWindow();
            return w ? w->hwnd() : static_cast<HWND>(nullptr);
        });
        // The opening and run-as chains reach the system menu's verbs through this route.
        setShellVerbRoute(invokeShellVerb);
        // The owners of non-local paths, each registering itself for its path kinds.
        registerShellLocations();
        registerDeviceLocations();
        registerRemoteLocations(programOwners().webdav, programOwners().network);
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
