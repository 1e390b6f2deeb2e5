// The composition root (see app/wiring.h for how an owner is added). Every owner of the program
// is made here, once, for the start the user-facing instance runs (app/program.cpp), which hands
// them on:
//
//   owners      the one event emitter to the page, the settings document, the instance's shell
//               (application, main window, quitting flag), the main window's activation control,
//               the session and favourite-tab documents, the default-opener registration, the
//               staging of dropped files, the file-operation window and the hang watchdog, the
//               file system's owners (the questions and the registry of file operations, the undo
//               history, folder-size scans, folder watchers, the copy, move and delete jobs, the
//               pins), the updater, the WebDAV servers, the location owners of the non-local path
//               kinds, the devices, the file clipboard, the drags out of the window, the main
//               window's placement, the system-wide hotkeys, the shell's and the menus' owners
//               (icons, lists, dialogs, the menu thread, caches, the shell-extension probe
//               children), the menu and listing warm-ups
//   roles       the helper roles of the executable (app/process_roles)
//
// The page methods take their owners where bindFileService binds them (app/file_service.cpp).
#include "app/wiring.h"

#include <stdexcept>

#include "app/globalhotkey_windows.h"
#include "app/hangwatch_windows.h"
#include "app/listing_warmup.h"
#include "app/noactivate_windows.h"
#include "app/opwin_windows.h"
#include "app/page_events.h"
#include "app/build_info.h"
#include "app/plugin_apply_child.h"
#include "app/program_start.h"
#include "app/update_support.h"
#include "app/process_roles.h"
#include "app/default_opener.h"
#include "app/favourites.h"
#include "app/filedrop_windows.h"
#include "app/session.h"
#include "app/resizeoutline_windows.h"
#include "app/winpos_windows.h"
#include "app/update_helper.h"
#include "app/update_service.h"
#include "base/diag_windows.h"
#include "base/own_thread.h"
#include "base/paths.h"
#include "fs/dirsize.h"
#include "fs/dirwatch_windows.h"
#include "fs/file_jobs.h"
#include "fs/fileop_elevated_windows.h"
#include "fs/pingroup.h"
#include "app/system_settings.h"
#include "base/child_job_windows.h"
#include "base/console.h"
#include "menus/comcache.h"
#include "menus/comprobe_isolated_windows.h"
#include "menus/detailed_edit.h"
#include "menus/menu_snapshots.h"
#include "menus/propsmulti_windows.h"
#include "menus/shellmenu_registry_windows.h"
#include "menus/shellmenu_windows.h"
#include "menus/shellverb_windows.h"
#include "remote/drives_windows.h"
#include "remote/netdrives_windows.h"
#include "remote/netprovider_windows.h"
#include "pluginhost/action_html_pages.h"
#include "pluginhost/pluginui.h"
#include "pluginhost/pluginui_probes.h"
#include "pluginhost/codec_service.h"
#include "pluginhost/media_livp.h"
#include "pluginhost/media_server.h"
#include "plugins/plugin_authoring.h"
#include "plugins/plugin_cleanup.h"
#include "plugins/action_service.h"
#include "plugins/fs_manifests.h"
#include "plugins/fs_plugin_methods.h"
#include "plugins/plugin_folders.h"
#include "plugins/plugin_lists.h"
#include "plugins/pluginupdate.h"
#include "pluginhost/companion_child_windows.h"
#include "pluginhost/companion_windows.h"
#include "remote/network_services.h"
#include "remote/networkplaces_windows.h"
#include "remote/extfsstore.h"
#include "remote/fslocations.h"
#include "remote/fsprovider.h"
#include "remote/remote_locations.h"
#include "remote/vollabel_windows.h"
#include "remote/webdavstore.h"
#include "shell/diricons.h"
#include "shell/icon_front.h"
#include "shell/knownext_windows.h"
#include "shell/newitems_windows.h"
#include "shell/openpath_windows.h"
#include "shell/openwith_windows.h"
#include "shell/props_windows.h"
#include "shell/sendto_custom.h"
#include "shell/sendto_windows.h"
#include "shell/shell_locations.h"
#include "shell/thumb.h"
#include "transfer/device_locations.h"
#include "transfer/mtpdev_windows.h"
#include "transfer/dragout_windows.h"
#include "transfer/clipboard_windows.h"
#include "webshell/application.h"
#include "webshell/page_surface.h"
#include "webshell/window.h"

namespace tarvok {

namespace {

// ---- the owners ----------------------------------------------------------------------------

// The shell's and the menus' owners. The main window owns the dialogs, the menu commands and what
// the probe children show; the opening chains fall back on the system menu's verbs.
void makeShellAndMenuOwners(ProgramOwners& o) {
    const MainWindowActivation a = o.activation;
    const std::function<HWND()> mainWindow = [shell = o.shell] { return shell.mainHandle(); };
    o.icons = IconFront::create({.emit = [events = o.events](const std::string& name, const nlohmann::json& payload) {
        events->emit(name, payload);
    }});
    o.dirIcons = std::make_shared<DirIcons>();
    o.thumbs = std::make_shared<Thumbnails>();
    o.knownExtensions = std::make_shared<KnownExtensions>();
    o.typeIcons = std::make_shared<FileTypeIcons>(o.icons);
    o.sendTo = std::make_shared<SendToMenu>(o.icons);
    o.customOpenWith = std::make_shared<CustomOpenWithList>(productConfigDir());
    o.customSendTo = std::make_shared<CustomSendToList>(productConfigDir());
    // The Properties dialogs lift and hand back the main window's activation.
    o.properties = std::make_shared<PropertiesDialogs>(
        PropsActivationHooks{[a] { return a.mainHandle(); }, [a](HWND dialog) { a.adoptDialogOwner(dialog); },
                             [a](const std::string& reason) { return a.suspend(reason); },
                             [a](const std::string& reason) { a.restoreSoon(reason); }});
    o.contextMenus = std::make_shared<SystemContextMenus>(mainWindow);
    // Batch files and console programs hand the activation back to the main window when they end.
    o.opening = std::make_shared<const OpeningHooks>(OpeningHooks{
        [a](unsigned long pid) { a.watchProcessExit(static_cast<DWORD>(pid)); },
        [menus = o.contextMenus](const std::string& path, const std::string& verb) {
            return invokeShellVerb(*menus, path, verb);
        }});
    // The shell extensions are listed and run in children of this executable ("--comprobe").
    o.comProbe = std::make_shared<IsolatedComProbe>(exePath(), mainWindow);
    o.menuVerbs = std::make_shared<MenuVerbCache>();
    o.menuExtensions = std::make_shared<ExtensionItemCache>(o.comProbe);
    o.menuSnapshots = std::make_shared<MenuSnapshotTable>();
    o.detailedEdit = std::make_shared<const DetailedEditDic>(loadDetailedEditDic());
}

// Local copies of remote and device files open with their default program.
std::function<Status(const std::string&)> localOpenerOf(const ProgramOwners& o) {
    return [opening = o.opening](const std::string& local) { return openWithDefault(*opening, local, false); };
}

std::function<std::string(const std::string&)> typeIconOf(const ProgramOwners& o) {
    return [types = o.typeIcons](const std::string& ext) { return types->iconFor(ext); };
}

// The owners of the path kinds that are not plain local files; their jobs are registered with the
// program's registry and what they change ends its undo history.
std::shared_ptr<const LocationOwners> makeLocationOwners(const ProgramOwners& o, const std::shared_ptr<ExtFsStore>& extfs) {
    return std::make_shared<const LocationOwners>(
        LocationOwners(o.fileOps)
            .with(LocationKind::ShellNamespace, shellFolderOwner())
            .with(LocationKind::Device, makeDeviceOwner(o.devices, o.undo))
            .with(LocationKind::WebDav, webDavLocationOwner(o.webdav, o.fileOps, o.undo, localOpenerOf(o), typeIconOf(o)))
            .with(LocationKind::ExtFs, pluginLocationOwner(extfs, o.fileOps, o.undo))
            .with(LocationKind::NetworkFolder, networkFolderOwner(o.network))
            .with(LocationKind::BareServer, serverOwner(o.network)));
}

// The provider children of the file-system plug-ins: manifests read afresh from the active plug-in
// folder, every child in the kill-on-close job.
std::shared_ptr<FsProviderHost> makeProgramFsProviders(const std::shared_ptr<PluginFolders>& plugins,
                                                       const std::shared_ptr<FsLocationStore>& locations) {
    FsProviderConfig c;
    c.manifestFor = [plugins](const std::string& dirName) { return extfsManifestFor(*plugins, dirName); };
    // A location's password is put back only into the provider's command line.
    c.launchSource = [locations](const std::string& dirName, const std::string& source) {
        return locations->launchSource(dirName, source);
    };
    c.joinJob = pluginJobAssign;
    return std::make_shared<FsProviderHost>(std::move(c));
}

// The plug-in folders, chosen by the folder mode of `settings`, with what removes merges' backups off
// their path, the file-system plug-ins' locations and provider children, and the creating, editing
// and deleting of plug-ins in the folders (which ends a deleted plug-in's providers and location).
struct PluginOwners {
    std::shared_ptr<PluginCleanup> cleanup;
    std::shared_ptr<PluginFolders> folders;
    std::shared_ptr<FsLocationStore> fsLocations;
    std::shared_ptr<FsProviderHost> fsProviders;
    std::shared_ptr<PluginAuthoring> authoring;
};

PluginOwners makePluginOwners(const std::shared_ptr<SettingsStore>& settings) {
    PluginOwners p;
    p.cleanup = std::make_shared<PluginCleanup>();
    p.folders = std::make_shared<PluginFolders>(PluginFolderSources{
        exePluginRoot, [settings] { return settings->actionDirMode(); },
        [cleanup = p.cleanup](const std::string& root) { cleanup->rootInUse(root); }});
    auto userConfig = userConfigDir();
    p.fsLocations = std::make_shared<FsLocationStore>(
        userConfig ? *userConfig + "\\Tarvok\\fs-locations.json" : std::string(), fsLocationFormOf(p.folders));
    p.fsProviders = makeProgramFsProviders(p.folders, p.fsLocations);
    p.authoring = std::make_shared<PluginAuthoring>(
        p.folders, PluginDeleteHooks{[fs = p.fsProviders](const std::string& dir) { fs->killSessionsForDir(dir); },
                                     [loc = p.fsLocations](const std::string& dir) { (void)loc->remove(dir); }});
    return p;
}

// The file operations on "extfs://" paths: local copies in "Corvane\\extfs-cache" of the user cache
// folder, opened with their default program.
std::shared_ptr<ExtFsStore> makeProgramExtFs(const ProgramOwners& o) {
    auto cache = userCacheDir();
    ExtFsDeps d;
    d.providers = o.fsProviders;
    d.locationName = [loc = o.fsLocations](const std::string& source) { return loc->nameFor(source); };
    d.providerIcon = [plugins = o.plugins](const std::string& dirName) { return extfsProviderIcon(*plugins, dirName); };
    d.cacheRoot = cache ? joinPath(joinPath(*cache, kProductFolderName), "extfs-cache") : std::string();
    d.opener = localOpenerOf(o);
    d.typeIcon = typeIconOf(o);
    d.fileOps = o.fileOps;
    return std::make_shared<ExtFsStore>(std::move(d));
}

// A drag out of the window runs on the user-interface thread of the application and is owned by
// its main window.
std::shared_ptr<DragOut> makeProgramDragOut(const AppShell& shell, std::shared_ptr<Devices> devices) {
    DragOutHooks h;
    h.runOnUiThread = [shell](std::function<void()> fn) {
        auto* app = shell.application();
        if (!app) throw std::runtime_error("应用未启动");
        app->dispatchSync(std::move(fn));
    };
    h.uiLater = [shell](std::chrono::milliseconds delay, std::function<void()> fn) {
        if (auto* app = shell.application()) app->setTimer(delay, std::move(fn));
    };
    h.mainWindow = [shell] { return shell.mainHandle(); };
    return std::make_shared<DragOut>(std::move(devices), std::move(h));
}

// The media routes of plug-in pages: "api/mediainfo" and "api/media" answer through the media
// server; "api/media-jump" sends a file token on to the server's "/file".
void addMediaRoutes(PluginPages& pages, MediaServer* media) {
    pages.addRoute("mediainfo", [media](const webshell::HttpRequest& req, webshell::HttpResponse& res) {
        media->mediaInfoRoute(req, res);
    });
    pages.addRoute("media", [media](const webshell::HttpRequest& req, webshell::HttpResponse& res) {
        media->mediaRoute(req, res);
    });
    addMediaJumpRoute(pages, MediaJumpServer{[media] { return media->base(); },
                                             [media](const std::string& line) { media->log(line); }});
}

}  // namespace

ProgramOwners makeOwners(const ProgramStart& start) {
    ProgramOwners o;
    // First, since most owners send events; they go out once the user-facing instance connects
    // the page server's stream, the ones sent before are dropped.
    o.events = std::make_shared<PageEvents>();
    o.settings = std::make_shared<SettingsStore>();
    // The file-operation window and the hang watchdog, which the file system's owners report to.
    o.opWindow = std::make_shared<OpWindowSlot>(o.events, o.shell);
    // The hang watchdog asks the main window (there is none outside the user-facing instance).
    o.hangWatch = std::make_shared<hangwatch::Watchdog>([shell = o.shell] { return shell.mainHandle(); });
    // The questions of the file operations log their "[ask]" lines in the user-facing instance.
    o.asks = std::make_shared<PendingAsks>(o.events, o.opWindow, [shell = o.shell](std::string_view line) {
        if (shell.application()) cmdDiag(line);
    });
    o.fileOps = std::make_shared<FileOpRegistry>(o.events, o.asks, o.opWindow, o.hangWatch);
    o.undo = std::make_shared<UndoHistory>();
    o.dirSizes = std::make_shared<DirSizeScans>(o.events, o.hangWatch);
    // Never destroyed: a page call that sets the watched folders may still run while the process ends.
    o.dirWatchers = std::shared_ptr<DirWatchers>(new DirWatchers(o.events), [](DirWatchers*) {});
    const std::string updateServer =
        start.standIns.updateServer.empty() ? builtUpdateServer() : start.standIns.updateServer;
    o.updates = makeProgramUpdates(o.shell, o.events, updateServer, start.buildStamp);
    auto dir = productConfigDir();
    o.webdav = std::make_shared<WebDavStore>(dir ? *dir + "\\webdav-servers.json" : std::string());
    o.drives = std::make_shared<LocalDrives>();
    // Network helper children join the program's kill-on-close job; a mapped or disconnected
    // letter changes the drives' labels.
    o.network = makeNetworkServices(pluginJobAssign, o.events, [drives = o.drives] { drives->labelsChanged(); });
    {
        PluginOwners p = makePluginOwners(o.settings);
        o.pluginCleanup = p.cleanup;
        o.plugins = p.folders;
        o.fsLocations = p.fsLocations;
        o.fsProviders = p.fsProviders;
        o.pluginAuthoring = p.authoring;
    }
    {
        PluginIndexSettings index;
        index.indexUrl = pluginIndexUrl(updateServer);
        index.appVersion = programVersion();
        index.deviceId = [file = dir ? *dir + "\\plugin-device-id" : std::string()] { return pluginInstallationId(file); };
        PluginMarketDeps market;
        market.folders = o.plugins;
        market.mergeOps.discard = [cleanup = o.pluginCleanup](const std::string& folder) { cleanup->remove(folder); };
        market.index = std::make_shared<const PluginIndexClient>(std::move(index));
        market.writable = exeDirWritable;
        market.elevate = [prompt = start.standIns.elevationPrompt](const std::string& package, const std::string& folder,
                                                                   const std::string& parameters) {
            if (prompt)
                if (auto s = prompt(parameters); !s) return s;
            return pluginApplyElevated(package, folder, parameters, [](const std::string& line) { updLogLine(line); });
        };
        o.pluginMarket = std::make_shared<PluginMarket>(market);
        // An update first ends the plug-in's file-system provider children, which hold its files.
        o.pluginUpdater = std::make_shared<PluginUpdater>(PluginUpdaterDeps{
            market, [fs = o.fsProviders](const std::string& dir) { return fs->killSessionsForDir(dir); }, nullptr});
    }
    {
        CodecConfig codecs = programCodecConfig(o.plugins);
        codecs.mergeOps.discard = [cleanup = o.pluginCleanup](const std::string& folder) { cleanup->remove(folder); };
        o.codecs = std::make_shared<CodecService>(std::move(codecs));
    }
    o.actionHtml = std::make_shared<ActionHtmlPages>([shell = o.shell] {
        auto* app = shell.application();
        return app ? app->pluginOrigin() : std::string();
    });
    // Never destroyed: page requests may still run while the program ends; the kill-on-close job
    // ends the background tasks' programs.
    auto* pages = new PluginPages(o.plugins, PluginPageServices{
        [events = o.events](const std::string& name, const nlohmann::json& payload) { return events->emit(name, payload); },
        [shell = o.shell] {
            auto* app = shell.application();
            return app ? app->pluginOrigin() : std::string();
        },
        // Pages that ask for a window of their own get one of the program's windows; a frameless
        // one the borderless chrome and edge resizing of the program's windows.
        PluginWindowHooks{[shell = o.shell] { return shell.application(); },
                          [](webshell::Window* w) {
                              setupOutlineResizeAssist(w);
                              setupFramelessWindowChrome(w);
                          },
                          [activation = o.activation] { activation.nudgePaint("extplugin-close"); },
                          // A window whose first page load never completes loads it again. With
                          // the test-mode URL file no browser navigates: a page is opened by
                          // whoever reads the file, when it comes to it, so a load that never
                          // completes can't be told from a reader that has not come yet, and a
                          // new address would only take the page from under a slow reader. The
                          // watch is left off there (its tests hand a window a clock themselves).
                          start.urlFile.empty() ? systemLoadWatchClock() : nullptr}});
    o.pluginPages = std::shared_ptr<PluginPages>(pages, [](PluginPages*) {});
    // The media server reads the plug-in pages' sessions (which files a page token may play), and
    // the plug-in origin serves its page routes. Never destroyed: it serves until the process ends.
    auto* media = new MediaServer(MediaServerConfig{
        systemCodecClock(), mediaTempDir(), envVar("TARVOK_MEDIA_PROBE").value_or("") == "1",
        [pages](const std::string& token) -> std::optional<MediaPageSession> {
            auto s = pages->sessions().find(token);
            if (!s) return std::nullopt;
            return MediaPageSession{s->id, s->root, s->files.value_or(std::vector<std::string>{})};
        },
        [plugins = o.plugins](const std::string& id, const std::string& root) { return plugins->findAction(id, root); },
        [shell = o.shell] {
            auto* app = shell.application();
            return app ? app->pageOrigin() : std::string();
        }});
    o.media = std::shared_ptr<MediaServer>(media, [](MediaServer*) {});
    addMediaRoutes(*pages, media);
    // Never destroyed: its children are ended by the kill-on-close job when the program ends.
    auto* companions = new CompanionHost(CompanionConfig{
        exePath(), pluginJobAssign,
        [events = o.events](const std::string& name, const nlohmann::json& payload) { events->emit(name, payload); },
        nullptr});
    o.companions = std::shared_ptr<CompanionHost>(companions, [](CompanionHost*) {});
    makeShellAndMenuOwners(o);
    o.devices = makeProgramDevices(o.fileOps, localOpenerOf(o), start.standIns.devices);
    o.clipboard = std::make_shared<FileClipboard>(o.devices);
    o.dragOut = makeProgramDragOut(o.shell, o.devices);
    o.locations = makeLocationOwners(o, makeProgramExtFs(o));
    o.fileJobs = std::make_shared<FileJobs>(o.locations, o.fileOps, o.undo);
    o.pins = std::make_shared<PinStore>(pinsFile(), o.locations,
                                        [drives = o.drives](std::string_view letter) { return drives->labelFor(letter); });
    o.placement = std::make_shared<WindowPlacement>(std::make_shared<SystemScreen>());
    o.session = std::make_shared<SessionStore>();
    o.favouriteTabs = std::make_shared<FavouriteTabsStore>();
    o.opener = std::make_shared<DefaultOpener>();
    o.drops = std::make_shared<DropStagings>();
    // Never destroyed: its slots' loops run until the process ends (joining them while the process
    // exits could wait on threads that are already gone).
    o.hotkeys = std::shared_ptr<HotkeyRegistry>(new HotkeyRegistry(o.events, o.settings), [](HotkeyRegistry*) {});
    // The menus' warm-up waits while a drag out of the window runs or has just ended.
    o.menuWarmUp = std::make_shared<ComMenuWarmUp>(
        o.menuExtensions, ComWarmUpHooks{{}, [drag = o.dragOut] { return drag->recentlyActive(); }, {}});
    o.listingWarmUp = std::make_shared<ListingWarmUp>(o.comProbe, o.menuWarmUp);
    return o;
}

void startUserInstanceOwners(const ProgramOwners& o) {
    o.opWindow->start(o.fileOps, o.asks);
    // Local listings start the warm-up of the next right-click from now on.
    o.listingWarmUp->start();
    // The media server starts listening now, beside the window's start, so the first picture's or
    // video's address costs no server start; the probe route's port file is then written at once.
    runOnOwnThread([media = o.media] { (void)media->base(); });
    // Backups that merges of an earlier run handed over and that run ended before removing, in
    // the roots in use (a custom root at its first use), and downloads and stages that run left.
    o.pluginCleanup->startSweeps({exePluginRoot(), actionDefaultRoot()});
    runOnOwnThread([] { removeStalePluginWork(pluginWorkDir()); });
}

void stopUserInstanceOwners(const ProgramOwners& o) {
    o.opWindow->stop();
    // What is left is removed at the next start or merge.
    o.pluginCleanup->stop();
}

// ---- the helper roles ----------------------------------------------------------------------

namespace {

// The "--action-probe" subcommands: the plug-in service methods run from the command line, their
// positional arguments after the subcommand (a missing optional one counts as empty).
std::string probeArg(const std::vector<std::string>& args, size_t i) { return i < args.size() ? args[i] : std::string(); }

int probeReply(const Result<std::string>& r, const char* lineEnd) {
    if (!r) {
        writeStderr("ERR: " + r.error().message() + "\n");
        return 1;
    }
    writeStdout(*r + lineEnd);
    return 0;
}

// A subcommand makes the plug-in owners it uses when it runs (once: it is the process's one job),
// with a settings store of its own for the folder mode.
PluginOwners probePluginOwners() { return makePluginOwners(std::make_shared<SettingsStore>()); }

void addActionProbes(HelperRoles& roles) {
    auto& probe = roles.actionProbe;
    probe["run"] = [](const std::vector<std::string>& a) {
        std::string files = probeArg(a, 6);
        if (a.size() <= 6) files = "[]";
        return probeReply(actionRun(*probePluginOwners().folders, a[3], a[4], probeArg(a, 5), probeArg(a, 8), files,
                                    probeArg(a, 7), probeArg(a, 9)),
                          "");
    };
    probe["list"] = [](const std::vector<std::string>& a) {
        return probeReply(actionListJson(*probePluginOwners().folders, probeArg(a, 3)), "\n");
    };
    probe["create"] = [](const std::vector<std::string>& a) {
        return probeReply(probePluginOwners().authoring->create(a[3], a[4], a[6], a[5]), "\n");
    };
    probe["update"] = [](const std::vector<std::string>& a) {
        return probeReply(
            probePluginOwners().authoring->update(a[3], a[4], a[6], a[5] == "-" ? std::string() : a[5]), "\n");
    };
    probe["delete"] = [](const std::vector<std::string>& a) {
        auto st = probePluginOwners().authoring->remove(a[3], a[4]);
        return probeReply(st ? Result<std::string>("deleted") : Result<std::string>(std::unexpected(st.error())), "");
    };
    // The self-tests of the plug-in routes print their own findings.
    probe["uiserve"] = [](const std::vector<std::string>& a) {
        return pluginUIServeProbe(probePluginOwners().folders, a[3], a[4], a[5]);
    };
    probe["uiwrite"] = [](const std::vector<std::string>& a) {
        return pluginUIWriteProbe(probePluginOwners().folders, a[3], a[4], a[5]);
    };
    probe["uitask"] = [](const std::vector<std::string>& a) {
        return pluginUITaskProbe(probePluginOwners().folders, a[3], a[4], a[5], a[6]);
    };
    probe["uitaskcancel"] = [](const std::vector<std::string>& a) {
        return pluginUITaskCancelProbe(probePluginOwners().folders, a[3], a[4], a[5], a[6]);
    };
}

}  // namespace

HelperRoles builtHelperRoles(const StandIns& standIns) {
    HelperRoles roles;
    addActionProbes(roles);
    auto& role = roles.switches;
    role["--set-vol-label"] = setVolumeLabelRole;
    // The network children map, disconnect and list shares through the system's provider, or the
    // start's stand-in.
    auto provider = [made = standIns.networkProvider] { return made ? made() : systemNetworkProvider(); };
    role["--map-drive"] = [provider](const std::vector<std::string>& args) { return mapDriveRole(args, *provider()); };
    role["--disconnect-drive"] = [provider](const std::vector<std::string>& args) {
        return disconnectDriveRole(args, *provider());
    };
    // The network enumeration lists the shell's Network folder through the guarded call.
    role["--netenum-child"] = [provider](const std::vector<std::string>& args) {
        return netEnumChildRole(args, *provider());
    };
    role["--fileop-elevated"] = fileOpElevatedRole;
    role["--props-probe"] = propsProbeRole;
    role["--apply-update"] = [](const std::vector<std::string>& args) {
        return runApplyUpdateChild(std::vector<std::string>(args.begin() + 2, args.end()));
    };
    role["--apply-plugin-update"] = [](const std::vector<std::string>& args) {
        return runApplyPluginUpdateChild(std::vector<std::string>(args.begin() + 2, args.end()));
    };
    role["--companion"] = [](const std::vector<std::string>& args) { return runCompanionChild(args[2]); };
    // The shell-extension probe: its calls into handlers go through the guarded call.
    role["--comprobe"] = [](const std::vector<std::string>& args) { return runComProbeChild(args[2]); };
    return roles;
}

}  // namespace tarvok
