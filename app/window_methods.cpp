// Window methods of the page: hide, drag, resize, quit, and what the window around the page can do.
#include "base/diag_windows.h"
#include "app/file_service.h"
#include "app/main_window.h"
#include "app/system_settings.h"
#include "webshell/application.h"

namespace tarvok {

namespace {

void hideMainWindow(const AppShell& shell) {
    auto* app = shell.application();
    auto* w = shell.mainWindow();
    if (!app || !w) return;
    w->markHidden(true);
    app->dispatchSync([w] { w->hide(); });
    if (!w->surfaceCapabilities().hide) cmdDiag("[window] HideMainWindow: 页面窗口无法隐藏，仅隐藏了原生窗口");
}

// The page shows its own title bar in a frameless window and asks us to move or size it. A browser
// app window brings its own frame and cannot be moved by the program from a page drag, so the
// request is logged instead of pretending it happened.
void mainWindowDrag(const AppShell& shell) {
    auto* w = shell.mainWindow();
    if (!w) return;
    if (!w->surfaceCapabilities().frameless) cmdDiag("[window] MainWindowDrag: 页面窗口自带边框，不支持由页面拖动");
}

void mainWindowResize(const AppShell& shell, const std::string& edge) {
    static const char* const edges[] = {"n", "s", "w", "e", "nw", "ne", "sw", "se"};
    if (std::find(std::begin(edges), std::end(edges), edge) == std::end(edges)) return;
    auto* w = shell.mainWindow();
    if (!w) return;
    if (!w->surfaceCapabilities().frameless) cmdDiag("[window] MainWindowResize " + edge + ": 页面窗口自带边框，不支持由页面调整大小");
}

// What the main page's surface can do. A browser window beside the program draws its own frame
// and never brings the system's drags and drops to the page; the page then carries its own drags
// and saves the window's outer size. No window yet: a surface that can do none of it.
webshell::Json surfaceCapabilities(const AppShell& shell) {
    auto* w = shell.mainWindow();
    const webshell::SurfaceCapabilities c = w ? w->surfaceCapabilities() : webshell::SurfaceCapabilities{};
    return webshell::Json{{"frameless", c.frameless}, {"alwaysOnTop", c.alwaysOnTop}, {"hide", c.hide},
                          {"minimise", c.minimise}, {"nativeDrops", c.nativeDrops}};
}

void quitApp(const AppShell& shell, SettingsStore& settings) {
    if (auto* w = shell.mainWindow(); w && w->isMaximised()) {
        (void)settings.update([](SystemSettings& s) { s.winMaximized = true; });
    }
    quitApplication(shell);
}

}  // namespace

void bindHostMethods(webshell::MethodTable& table, AppShell shell, std::shared_ptr<SettingsStore> settings) {
    webshell::bindMethod(table, "HideMainWindow", [shell] { hideMainWindow(shell); });
    webshell::bindMethod(table, "MainWindowDrag", [shell] { mainWindowDrag(shell); });
    webshell::bindMethod(table, "MainWindowResize", [shell](std::string edge) { mainWindowResize(shell, edge); });
    webshell::bindMethod(table, "QuitApp", [shell, settings] { quitApp(shell, *settings); });
    webshell::bindMethod(table, "SurfaceCapabilities", [shell] { return surfaceCapabilities(shell); });
}

}  // namespace tarvok
