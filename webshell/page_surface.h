// The page surface: what shows a window's page to the user. Here it is a
// Chromium-family browser window in app mode (the system's Edge on Windows, the
// host's Chromium under Wine); it carries out what a browser window allows
// (open, close, move, resize) and reports the rest as missing capabilities.
// In test mode (a launch-address file in the application's options) no browser
// starts: each window's launch address is appended to that file, one line per
// window, for a test (or a person without a display) to open.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "webshell/window.h"

namespace tarvok::webshell {

class PageServer;

class PageSurface {
public:
    virtual ~PageSurface() = default;
    // Shows the page at `url` (a launch address with its single-use token).
    virtual Status open(const std::string& url) = 0;
    // Asks the page's browser window to close.
    virtual void close() = 0;
    // Asks the page's browser window to come to the front (the browser may decline).
    virtual void focus() = 0;
    virtual void resize(int width, int height) = 0;
    virtual void move(int x, int y) = 0;
    virtual SurfaceCapabilities capabilities() const = 0;
    // True when the surface owns the browser window: its closing is then the user closing
    // the window, and hiding the native window has to close it (a browser window can't hide).
    virtual bool ownsBrowserWindow() const = 0;
};

// The browser processes of one application (one profile); surfaces start their windows through it.
class BrowserHost {
public:
    struct Config {
        std::string userDataDir;  // the profile folder (created when missing)
        std::vector<std::string> disabledFeatures;
    };
    static std::unique_ptr<BrowserHost> create(Config config);
    virtual ~BrowserHost() = default;
    // Starts a browser app window showing `url`.
    virtual Status launch(const std::string& url) = 0;
    // Ends the browser processes this host started that still run.
    virtual void terminate() = 0;
};

// The launch-address file of one application in test mode: its windows append one whole line each,
// one at a time.
class LaunchAddressFile {
public:
    explicit LaunchAddressFile(std::string path) : path_(std::move(path)) {}
    Status appendLine(const std::string& line);

private:
    const std::string path_;
    std::mutex mu_;
};

// The surface of one window: test mode with `urlFile`, else a browser window through `browser`.
std::unique_ptr<PageSurface> makePageSurface(PageServer& server, uint64_t windowId,
                                             std::shared_ptr<LaunchAddressFile> urlFile, BrowserHost* browser);

// Pieces of the browser start, shared with the tests.
namespace browser {
// The fixed flags of every start; `root` adds what Chromium needs to run as root.
std::vector<std::string> flags(const std::string& userDataDir, const std::vector<std::string>& disabledFeatures,
                               bool root);
// One argument quoted for the POSIX shell.
std::string shellQuote(const std::string& arg);
bool runningUnderWine();
// Whether the host process runs as root (under Wine: the Uid line of the host's /proc/self/status).
bool hostIsRoot();
// The first 8 KiB of a small file (empty when it can't be read).
std::string readSmallFile(const std::wstring& path);
// The Unix form of a Windows path (under Wine), empty when it has none.
std::string unixPath(const std::string& windowsPath);
}  // namespace browser

}  // namespace tarvok::webshell
