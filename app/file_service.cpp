/*
 * Connects the page's method table to the program's owners: one call runs the subsystems' binders
 * in turn and passes each the owners it works with. Owners such as the settings, locations and
 * file jobs go to several binders, so those methods act on the same objects. A few binders need a
 * callback or holder built here first, such as the hotkey toggle, the startup path and the pick
 * dialog.
 */
#include "app/file_service.h"
#include "app/listing_warmup.h"
#include "app/main_window.h"
#include "app/pick_dialogs.h"
#include "app/traymenu_windows.h"
#include "app/update_service.h"
#include "app/page_events.h"
#include "app/wiring.h"
#include "base/diag_windows.h"
#include "pluginhost/action_html_pages.h"
#include "pluginhost/pluginui.h"
#include "plugins/action_service.h"
#include "plugins/market_methods.h"
#include "plugins/fs_plugin_methods.h"
#include "pluginhost/codec_methods.h"
#include "pluginhost/companion_methods.h"
#include "pluginhost/media_methods.h"
#include "remote/network_services.h"
#include "shell/openpath_windows.h"

namespace tarvok {

void bindFileService(webshell::MethodTable& table, const ProgramOwners& o, std::string startupOpenPath) {
    // Filled by position, so the order must match the fields of MainWindowParts. The hotkey lambda
    // below captures it by copy, because this local is gone once binding returns.
    const MainWindowParts mainWindow{o.shell, o.events, o.activation, o.hotkeys, o.placement, o.settings};
    bindDiagMethods(table, LogDiag);
    bindSettingsMethods(table, o.shell, o.settings);
    bindHostMethods(table, o.shell, o.settings);
    bindHotkeyMethods(table, [mainWindow] { toggleMainWindowHotkey(mainWindow); }, o.hotkeys);
    bindFileDropMethods(table, o.events, o.drops);
    bindOpWindowMethods(table, o.opWindow);
    bindSessionMethods(table, o.session, o.favouriteTabs, o.locations);
    bindActivationMethods(table, o.activation);
    bindOpenerMethods(table, o.opener, o.settings);
    // The path is moved out of the parameter here, so code added below must not read
    // startupOpenPath. The shared holder lets the bound methods keep it after this function
    // returns.
    bindOpenPathMethods(table, std::make_shared<StartupOpenPath>(std::move(startupOpenPath)), o.opening, o.locations);
    bindDirIconMethods(table, o.dirIcons);
    bindIconMethods(table, o.icons, o.dirIcons, o.thumbs, o.knownExtensions, o.locations);
    bindThumbMethods(table, o.thumbs, o.locations);
    bindOpenWithMethods(table, o.icons, o.customOpenWith);
    bindSendToMethods(table, o.sendTo, o.customSendTo, o.fileJobs);
    bindNewItemMethods(table, o.icons, o.typeIcons);
    bindPropsMethods(table, o.properties);
    bindPropsMultiMethods(table, o.properties);
    bindBrowseMethods(table, o.locations, o.listingWarmUp);
    bindDriveMethods(table, o.drives, o.devices);
    bindWebDavMethods(table, o.webdav);
    bindCompanionMethods(table, o.companions);
    bindNetworkMethods(table, o.network);
    bindPinMethods(table, o.pins);
    bindFileOpStateMethods(table, o.fileOps);
    bindPendingAskMethods(table, o.asks);
    bindCopyMoveMethods(table, o.fileJobs);
    // The item, batch rename and undo binders receive the same undo owner; giving one of them
    // another object would split the undo state.
    bindItemMethods(table, o.locations, o.undo);
    bindBatchRenameMethods(table, o.locations, o.undo);
    bindUndoMethods(table, o.undo);
    bindDeleteMethods(table, o.fileJobs);
    bindClipboardMethods(table, o.clipboard, o.fileOps);
    bindSearchMethods(table);
    bindDirSizeMethods(table, o.dirSizes);
    bindDirWatchMethods(table, o.dirWatchers);
    bindTextFileMethods(table, o.locations);
    bindDragMethods(table, o.dragOut);
    bindMenuMethods(table, systemMenuProviders(o.menuVerbs, o.menuExtensions, o.contextMenus), o.menuSnapshots,
                    systemMenuRoutes(o.opening, o.comProbe));
    bindMenuSceneMethods(table, o.menuExtensions);
    bindDetailedEditMethods(table, o.detailedEdit);
    // The platform's dialogs are owned by the main window.
    bindPickMethods(table, [shell = o.shell](const PickRequest& request) {
        // The request arrives const, so the owner is set on a copy and the other fields pass
        // through unchanged.
        PickRequest owned = request;
        // Asked at each dialog rather than once at binding, so the owner is the handle the shell
        // reports at that moment.
        owned.owner = reinterpret_cast<uintptr_t>(shell.mainHandle());
        return showPlatformPickDialog(owned);
    });
    bindFontMethods(table, o.settings);
    bindUpdateMethods(table, o.updates);
    bindPluginMethods(table, o.plugins, o.pluginAuthoring);
    bindActionHtmlMethods(table, o.actionHtml);
    bindMarketMethods(table, o.pluginMarket, o.pluginUpdater);
    bindPluginPageMethods(table, o.pluginPages);
    bindFsPluginMethods(table, o.plugins, o.fsLocations);
    bindCodecMethods(table, o.codecs);
    bindMediaMethods(table, o.media);
}

}  // namespace tarvok
