// The composition root: the one place that makes the program's owners and joins its layers.
// What the program is made of reads from app/wiring.cpp top to bottom: the owners made once, the
// table of location owners, the parts only the user-facing instance runs, and the helper roles.
// Every layer gets what it reaches as its owners' constructor arguments or its page methods'
// binder arguments; the user-facing instance makes the owners once, at its start (app/program.cpp).
//
// Adding an owner is two lines in app/wiring.cpp: one that makes it in `makeOwners` (a member of
// ProgramOwners when page methods or other owners take it too), and one that hands it over: a
// `.with(kind, ...)` line in the table of location owners, a constructor argument of the owners
// that use it, or an argument of its page methods' binder in bindFileService.
#pragma once
#include <memory>

#include "app/app_shell.h"
#include "app/noactivate_windows.h"

namespace tarvok {

class ComMenuWarmUp;
class CustomOpenWithList;
class CustomSendToList;
class DirIcons;
class ExtensionItemCache;
class FileTypeIcons;
class IconFront;
class IsolatedComProbe;
class KnownExtensions;
class MenuSnapshotTable;
class MenuVerbCache;
class PropertiesDialogs;
class SendToMenu;
class SystemContextMenus;
class Thumbnails;
struct DetailedEditDic;
struct OpeningHooks;
class PageEvents;
class UpdateService;
class ListingWarmUp;
class HotkeyRegistry;
class WindowPlacement;
namespace hangwatch {
class Watchdog;
}
class LocationOwners;
class SessionStore;
class DefaultOpener;
class DropStagings;
class SettingsStore;
class FavouriteTabsStore;
class OpWindowSlot;
class WebDavStore;
class Devices;
class FileClipboard;
class DragOut;
class PluginFolders;
class PluginAuthoring;
class ActionHtmlPages;
class PluginPages;
class CompanionHost;
class PluginMarket;
class PluginCleanup;
class PluginUpdater;
class FsProviderHost;
class FsLocationStore;
class CodecService;
class MediaServer;
struct NetworkServices;
class PendingAsks;
class FileOpRegistry;
class UndoHistory;
class FileJobs;
class PinStore;
class DirSizeScans;
class DirWatchers;
class LocalDrives;
struct ProgramStart;

// The owners the program makes once and hands to the parts that use them: the page methods bound
// by bindFileService and the owners made after them get the same objects.
struct ProgramOwners {
    std::shared_ptr<WebDavStore> webdav;  // "webdav-servers.json" in the product's configuration folder
    std::shared_ptr<const LocationOwners> locations;  // the owners of the non-local path kinds
    std::shared_ptr<PageEvents> events;               // the one event emitter: every event for the page
    std::shared_ptr<SettingsStore> settings;          // "settings.json" and the lock over its changes
    AppShell shell;  // the user-facing instance: its application, main window and quitting flag
    MainWindowActivation activation{shell};  // the main window's activation control
    std::shared_ptr<WindowPlacement> placement;  // the main window's remembered placement, on the system's screens
    std::shared_ptr<OpWindowSlot> opWindow;           // the file-operation window
    std::shared_ptr<PendingAsks> asks;                // the questions of running file operations
    std::shared_ptr<FileOpRegistry> fileOps;          // the registry of every file operation
    std::shared_ptr<UndoHistory> undo;                // the undo history of local changes
    std::shared_ptr<FileJobs> fileJobs;               // copies, moves and deletes, local or by their owners
    std::shared_ptr<PinStore> pins;                   // pins and pin groups ("pins.json")
    std::shared_ptr<DirSizeScans> dirSizes;           // the folder-size scan
    std::shared_ptr<DirWatchers> dirWatchers;         // the watchers of the folders the panes show
    std::shared_ptr<HotkeyRegistry> hotkeys;          // the system-wide hotkeys (show window, the page's shortcuts)
    std::shared_ptr<hangwatch::Watchdog> hangWatch;   // the hang watchdog of the main window's thread
    std::shared_ptr<SessionStore> session;            // the page's open tabs across restarts ("session.json")
    std::shared_ptr<FavouriteTabsStore> favouriteTabs;  // the favourite tab groups ("favourite-tabs.json")
    std::shared_ptr<DefaultOpener> opener;  // the program's registration as the opener of folders and drives
    std::shared_ptr<DropStagings> drops;    // files a browser page hands over from a drop, being staged
    // The shell and the menus.
    std::shared_ptr<IconFront> icons;                 // the shell icons: their caches and background extractions
    std::shared_ptr<DirIcons> dirIcons;               // the folders' own icons, kept by parent folder
    std::shared_ptr<Thumbnails> thumbs;               // picture thumbnails: their cache and decode slots
    std::shared_ptr<KnownExtensions> knownExtensions;  // the registered file types, read once
    std::shared_ptr<FileTypeIcons> typeIcons;         // file types' icons (New items, WebDAV and plug-in files)
    std::shared_ptr<SendToMenu> sendTo;               // the Send To entries with their names and icons
    std::shared_ptr<CustomOpenWithList> customOpenWith;  // the user's own programs ("open-with.json")
    std::shared_ptr<CustomSendToList> customSendTo;      // the user's own send-to folders ("custom-sendto.json")
    std::shared_ptr<PropertiesDialogs> properties;    // the Properties dialogs, handed to the main window
    std::shared_ptr<SystemContextMenus> contextMenus;  // the menu thread and the owner of menu commands
    std::shared_ptr<const OpeningHooks> opening;      // what the opening chains reach: the activation watch, menu verbs
    std::shared_ptr<IsolatedComProbe> comProbe;       // the shell-extension probe children (this executable)
    std::shared_ptr<MenuVerbCache> menuVerbs;         // the registry verbs of the menus, by class key
    std::shared_ptr<ExtensionItemCache> menuExtensions;  // the menus' extension items, by type, from the probe
    std::shared_ptr<MenuSnapshotTable> menuSnapshots;    // the menus the page shows, until an entry is chosen
    std::shared_ptr<const DetailedEditDic> detailedEdit;  // the embedded detailed-edit dictionary
    std::shared_ptr<ComMenuWarmUp> menuWarmUp;        // the paced warm-up of the menus' extension items
    std::shared_ptr<ListingWarmUp> listingWarmUp;     // what a local listing starts in the user-facing instance
    std::shared_ptr<Devices> devices;     // portable devices: their state, caches and platform parts
    std::shared_ptr<FileClipboard> clipboard;  // the program's writes to the file clipboard, its thread
    std::shared_ptr<DragOut> dragOut;          // drags out of the window (on the user-interface thread)
    std::shared_ptr<PluginFolders> plugins;  // the plug-in folders, chosen by the settings' folder mode
    std::shared_ptr<PluginAuthoring> pluginAuthoring;  // creating, editing and deleting plug-ins in them
    std::shared_ptr<ActionHtmlPages> actionHtml;       // actions' HTML output, served on the plug-in origin
    std::shared_ptr<PluginPages> pluginPages;          // plug-in pages: sessions, routes, tasks (plug-in origin)
    std::shared_ptr<CodecService> codecs;  // codec plug-ins: routes, decoding, its cache, memo and log
    std::shared_ptr<MediaServer> media;    // the loopback media server (started with the user-facing instance)
    std::shared_ptr<CompanionHost> companions;  // the companion children of the page's plug-ins
    std::shared_ptr<LocalDrives> drives;       // the local drives: their probes and labels
    std::shared_ptr<NetworkServices> network;  // network drives, the LAN scan and network browsing
    std::shared_ptr<PluginCleanup> pluginCleanup;  // removes succeeded merges' backups off their path
    std::shared_ptr<PluginMarket> pluginMarket;    // the plug-in market and installs from it
    std::shared_ptr<PluginUpdater> pluginUpdater;  // plug-in update checks and updates
    std::shared_ptr<FsProviderHost> fsProviders;  // the provider children of the file-system plug-ins
    std::shared_ptr<FsLocationStore> fsLocations;  // their configured locations ("fs-locations.json")
    std::shared_ptr<UpdateService> updates;        // the program's self-update
};
// Makes the program's owners for `start` (its test mode and stand-ins). The user-facing instance
// makes them once, at its start, and hands the value to what uses them; the helper roles make only
// the few they use (builtHelperRoles).
ProgramOwners makeOwners(const ProgramStart& start);

// What only the user-facing instance runs, once its application exists: the file-operation window
// with its question log, and the warm-up after local listings (the test programs' executables do
// not answer the probe switch). Stopped again when the application's loop has ended.
void startUserInstanceOwners(const ProgramOwners& owners);
void stopUserInstanceOwners(const ProgramOwners& owners);

}  // namespace tarvok
