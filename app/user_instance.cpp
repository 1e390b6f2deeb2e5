#include "app/user_instance.h"

#include <algorithm>

#include "app/default_opener.h"
#include "app/file_service.h"
#include "app/globalhotkey_windows.h"
#include "app/hangwatch_windows.h"
#include "app/main_window.h"
#include "app/page_events.h"
#include "app/program_start.h"
#include "app/update_service.h"
#include "app/startup_warmup.h"
#include "app/system_settings.h"
#include "app/traymenu_windows.h"
#include "app/winpos_windows.h"
#include "app/wiring.h"
#include "base/console.h"
#include "base/paths.h"
#include "menus/shellmenu_windows.h"
#include "pluginhost/action_html_pages.h"
#include "pluginhost/pluginui.h"
#include "shell/openpath_windows.h"
#include "transfer/clipboard_windows.h"
#include "webshell/application.h"
#include "webshell/page_files.h"

namespace tarvok {

namespace {

std::string webViewDataDir() {
    auto cfg = productConfigDir();
    return cfg ? joinPath(*cfg, "webview-data") : std::string();
}

std::string pagePortsFile() {
    auto cfg = productConfigDir();
    return cfg ? joinPath(*cfg, "page-ports.json") : std::string();
}

}  // namespace

int runUserInstance(const std::vector<std::string>& args, const ProgramStart& start, const ProgramOwners& owners) {
    const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
    const bool hidden = std::find(rest.begin(), rest.end(), "--minimized") != rest.end();

    // Kept by the warm-up's thread too, which may outlive a second start's run.
    const std::shared_ptr<webshell::MethodTable> table(new webshell::MethodTable(makeFileServiceTable()));
    bindFileService(*table, owners, extractOpenPath(rest));
    // Before the single-instance check, as the warm-up's timer starts at process start; a second
    // start ends before the wait is over, so its warm-up never gets to work.
    startStartupWarmup(table, start.buildStamp);

    webshell::AppOptions options;
    options.name = kProductFolderName;
    options.description = "Tarvok 文件管理器";
    options.userDataDir = webViewDataDir();
    options.pagePortsFile = pagePortsFile();
    options.launchUrlFile = start.urlFile;
    // The page says its language; the browser's own translation would only cover the caption
    // buttons with its bubble.
    options.disabledBrowserFeatures = {"CalculateNativeWinOcclusion", "Translate"};
    options.services = table.get();
    options.assetHandler = extPluginHandler(webshell::makePageFileHandler(webshell::embeddedPageFiles()));
    options.pluginHandler = [html = owners.actionHtml, pages = owners.pluginPages](
                                const webshell::HttpRequest& req, webshell::HttpResponse& res) {
        return html->serve(req, res) || pages->serve(req, res);
    };
    const MainWindowParts parts{owners.shell,   owners.events,    owners.activation,
                                owners.hotkeys, owners.placement, owners.settings};
    options.quitHook = [shell = owners.shell, settings = owners.settings] { return quitHook(shell, *settings); };
    options.singleInstanceId = "com.corvanes.desktop";
    options.onSecondLaunch = [parts](const webshell::SecondLaunch& launch) { onSecondLaunch(parts, launch); };

    auto created = webshell::Application::create(std::move(options), args);
    if (!created) {
        writeStderr(created.error().message() + "\n");
        return 1;
    }
    std::unique_ptr<webshell::Application> app = std::move(*created);
    if (!app) return 0;  // handed over to the running instance
    owners.shell.setApplication(app.get());
    // Only this instance warms the menu cache after listings and shows the file-operation window
    // (not a second start that hands over).
    startUserInstanceOwners(owners);
    // Registrations left by a copy of the program that was moved or removed open nothing: point
    // them at this one (a failure only means they stay as they were).
    if (auto target = currentOpenerTarget()) (void)owners.opener->repair(*target);
    (void)owners.updates->setup();

    webshell::Window* main = createMainWindow(parts, hidden);
    if (!main) {
        writeStderr("无法创建主窗口\n");
        return 1;
    }
    if (owners.settings->read().winMaximized) {
        if (hidden)
            owners.placement->setStartMaximised();
        else
            main->maximise();
    }

    owners.hotkeys->applyShowWindowHotkey([parts] { toggleMainWindowHotkey(parts); });

    // From here on the program's events reach the pages.
    owners.events->connect(&app->events());
    createMainTray(*app, parts);
    if (start.standIns.instanceStarted) start.standIns.instanceStarted(owners.shell, owners.hangWatch);

    auto ran = app->run();
    owners.clipboard->flushOwnObject();  // our data object on the clipboard outlives the program
    stopUserInstanceOwners(owners);
    owners.clipboard->stop();
    owners.contextMenus->stop();
    owners.events->connect(nullptr);
    owners.shell.setMainWindow(nullptr);
    owners.shell.setApplication(nullptr);
    if (!ran) {
        writeStderr(ran.error().message() + "\n");
        return 1;
    }
    return 0;
}

}  // namespace tarvok
