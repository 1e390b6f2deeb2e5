// The application of the window shell on Win32 (see application.h).
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "base/paths.h"
#include "base/text.h"
#include "webshell/application.h"
#include "webshell/page_ports.h"
#include "webshell/page_server.h"
#include "webshell/page_surface.h"
#include "webshell/single_instance_windows.h"
#include "webshell/tray_windows.h"
#include "webshell/ui_thread_windows.h"
#include "webshell/window_windows.h"

namespace tarvok::webshell {

namespace {

// The first call counts the terminating null and the second does not, which is why the buffer is
// cut to the second answer: C:\a gives 5, then 4.
std::string currentDir() {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring buf(n, L'\0');
    n = GetCurrentDirectoryW(n, buf.data());
    buf.resize(n);
    return toUtf8(buf);
}

// Windows and trays are made on the user-interface thread, whichever thread asks, through
// dispatchSync; mu_ guards only the window table, which windows() reads directly. Once ended_ is
// set, createWindow and createTray answer nullptr and quit does nothing.
class AppImpl final : public Application, private WindowHost {
public:
    AppImpl(AppOptions options, std::shared_ptr<UiThread> ui)
        : opts_(std::move(options)), ui_(std::move(ui)), pagePorts_(opts_.pagePortsFile) {}

    // Must succeed before the other methods are used, since createWindow, events and the origins
    // dereference server_. When a step fails the caller drops the object, and the destructor copes
    // with the members not yet set.
    Status start(std::unique_ptr<SingleInstance> instance) {
        PageServerConfig cfg;
        cfg.methods = opts_.services;
        cfg.pageHandler = opts_.assetHandler;
        cfg.pluginHandler = opts_.pluginHandler;
        // Ports of the last run are asked for first, so the page origins, which contain the port,
        // can stay the same between runs; the ports really bound are written back afterwards.
        const PagePorts earlier = pagePorts_.read();
        cfg.preferredPort = earlier.main;
        cfg.preferredPluginPort = earlier.plugin;
        auto server = PageServer::start(std::move(cfg));
        if (!server) return std::unexpected(server.error());
        server_ = std::move(*server);
        pagePorts_.remember({server_->port(), server_->pluginPort()});

        if (!opts_.launchUrlFile.empty()) {
            urlFile_ = std::make_shared<LaunchAddressFile>(opts_.launchUrlFile);
        } else {
            BrowserHost::Config bc;
            bc.userDataDir = opts_.userDataDir.empty() ? joinPath(tempDir(), (opts_.name.empty() ? "Tarvok" : opts_.name) + "-webview-data")
                                                       : opts_.userDataDir;
            bc.disabledFeatures = opts_.disabledBrowserFeatures;
            browser_ = BrowserHost::create(std::move(bc));
        }

        // Listen last: a second start may arrive at once, and its hand-off dispatches to us.
        if (instance) {
            instance_ = std::move(instance);
            auto onLaunch = opts_.onSecondLaunch;
            if (auto s = instance_->listen([onLaunch](const SecondLaunch& l) {
                    if (onLaunch) onLaunch(l);
                });
                !s)
                return s;
        }
        return {};
    }

    ~AppImpl() override {
        // Nothing dispatched runs from here on, and every waiting dispatcher is let go, so the
        // hand-off thread (which may be waiting in one) can be joined.
        ui_->close();
        instance_.reset();
        // No quit message is posted here, because no loop of this object is left to read it; after
        // an earlier quit or destroy this returns at once.
        end(false);
        {
            std::lock_guard lock(mu_);
            // Windows go before the server and the browser, since each was created with a
            // reference to the one and a pointer to the other.
            windows_.clear();
        }
        trays_.clear();
        server_.reset();
        if (browser_) browser_->terminate();
        // A quit that run() never picked up would end the next loop of this thread at once.
        if (quitPending_ && ui_->onThread()) {
            MSG m;
            PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
        }
    }

    // Answers nullptr when the application has ended or the window cannot be made, with the reason
    // on stderr in the second case. The table keeps ownership: the pointer stays valid until the
    // application is destroyed, even after the window closes.
    Window* createWindow(const WindowOptions& options) override {
        NativeWindow* created = nullptr;
        ui_->dispatchSync([&] {
            if (ended_) return;
            uint64_t id;
            {
                // The lock is let go before the window is created: mu_ is not recursive, and a
                // callback during creation that asks for windows() would deadlock. Ids start at 1.
                std::lock_guard lock(mu_);
                id = ++nextWindow_;
            }
            auto w = NativeWindow::create(id, options, *this, *server_, makePageSurface(*server_, id, urlFile_, browser_.get()));
            if (!w) {
                fprintf(stderr, "window: %s\n", w.error().message().c_str());
                return;
            }
            created = w->get();
            std::lock_guard lock(mu_);
            windows_[id] = std::move(*w);
        });
        return created;
    }

    std::vector<Window*> windows() const override {
        std::lock_guard lock(mu_);
        std::vector<Window*> out;
        for (auto& [id, w] : windows_) {
            // Closed windows keep their table entry, so a missing handle is what leaves them out.
            if (w->hwnd()) out.push_back(w.get());
        }
        return out;
    }

    Tray* createTray(TrayOptions options) override {
        Tray* created = nullptr;
        ui_->dispatchSync([&] {
            if (ended_) return;
            auto t = TrayIcon::create(std::move(options), ui_, [this] { sessionEnding(); });
            if (!t) {
                fprintf(stderr, "tray: %s\n", t.error().message().c_str());
                return;
            }
            created = t->get();
            trays_.push_back(std::move(*t));
        });
        return created;
    }

    EventEmitter& events() override { return *server_; }
    std::string pluginOrigin() const override { return server_->pluginOrigin(); }
    std::string pageOrigin() const override { return server_->origin(); }

    void dispatchSync(std::function<void()> fn) override { ui_->dispatchSync(std::move(fn)); }
    void dispatchAsync(std::function<void()> fn) override { ui_->dispatchAsync(std::move(fn)); }
    uint64_t setTimer(std::chrono::milliseconds delay, std::function<void()> fn) override {
        return ui_->setTimer(delay, std::move(fn));
    }
    void cancelTimer(uint64_t id) override { ui_->cancelTimer(id); }
    bool onUiThread() const override { return ui_->onThread(); }

    Status run() override {
        // GetMessageW reads only the calling thread's queue, so a loop elsewhere would never see
        // the windows' messages.
        if (!ui_->onThread()) return fail("消息循环只能在创建程序的线程上运行");
        MSG m;
        for (;;) {
            BOOL r = GetMessageW(&m, nullptr, 0, 0);
            if (r == 0) break;
            if (r == -1) return fail(lastError("GetMessage"));
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        quitPending_ = false;
        // No loop is left to run queued work: let every waiting dispatcher go.
        ui_->close();
        return {};
    }

    void quit() override {
        ui_->dispatchSync([this] {
            if (ended_) return;
            // A missing hook counts as yes; a refusal leaves every window open and the loop
            // running.
            if (opts_.quitHook && !opts_.quitHook()) return;
            end(true);
        });
    }

    void destroy() override {
        ui_->dispatchSync([this] { end(true); });
    }

private:
    std::shared_ptr<UiThread> ui() override { return ui_; }
    void mainWindowCloseRequested() override { quit(); }
    void sessionEnding() override { destroy(); }  // the session ends whatever the quit hook would say

    // Closes every window and the trays and ends the loop; on the user-interface thread.
    void end(bool postQuit) {
        if (ended_) return;
        // Set before anything closes, so a close that calls back into quit or destroy returns at
        // once instead of starting over.
        ended_ = true;
        for (auto& t : trays_) t->remove();
        // Only pointers are copied under the lock, so destroyNative runs without it and its
        // callbacks may call windows(). The objects stay in the table, which keeps the pointers
        // valid.
        std::vector<NativeWindow*> all;
        {
            std::lock_guard lock(mu_);
            for (auto& [id, w] : windows_) all.push_back(w.get());
        }
        for (auto* w : all) w->destroyNative();
        if (browser_) browser_->terminate();
        if (postQuit) {
            // PostQuitMessage posts to the calling thread's queue, so this must run on the thread
            // that sits in run().
            PostQuitMessage(0);
            quitPending_ = true;
        }
    }

    AppOptions opts_;
    std::shared_ptr<UiThread> ui_;
    PagePortsFile pagePorts_;
    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<PageServer> server_;
    std::unique_ptr<BrowserHost> browser_;
    std::shared_ptr<LaunchAddressFile> urlFile_;  // test mode's launch addresses; none: a browser

    mutable std::mutex mu_;  // the window table (read by windows() from any thread)
    std::map<uint64_t, std::unique_ptr<NativeWindow>> windows_;
    uint64_t nextWindow_ = 0;

    // User-interface thread only.
    std::vector<std::unique_ptr<TrayIcon>> trays_;
    bool ended_ = false;
    bool quitPending_ = false;
};

}  // namespace

Result<std::unique_ptr<Application>> Application::create(AppOptions options, std::vector<std::string> args) {
    // Stays null when no identifier is given; then start never listens for a second launch and
    // every start is an instance of its own.
    std::unique_ptr<SingleInstance> instance;
    if (!options.singleInstanceId.empty()) {
        auto si = SingleInstance::acquire(options.singleInstanceId);
        if (!si) return std::unexpected(si.error());
        if (!(*si)->owner()) {
            // Handed over before the user-interface thread and the page server exist, so a second
            // start binds no port and opens no window.
            SecondLaunch launch{std::move(args), currentDir(), ""};
            if (auto s = (*si)->handOff(launch); !s) return std::unexpected(s.error());
            return std::unique_ptr<Application>();  // handed over: the caller exits 0
        }
        instance = std::move(*si);
    }
    auto ui = UiThread::create();
    if (!ui) return std::unexpected(ui.error());
    auto app = std::make_unique<AppImpl>(std::move(options), std::move(*ui));
    if (auto s = app->start(std::move(instance)); !s) return std::unexpected(s.error());
    return std::unique_ptr<Application>(std::move(app));
}

}  // namespace tarvok::webshell
