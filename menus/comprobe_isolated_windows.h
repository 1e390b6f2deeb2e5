// The isolated probe child. The main process never loads a shell extension to list or run its
// context-menu items: it starts its own executable with "--comprobe" and one request (Base64 of a
// JSON object), and the child loads the extensions, does the work and answers through its standard
// output, standard error and exit code. A listing child that hangs is killed at its time limit;
// one that crashes only loses its own answer. No lock of the main process is ever held by a call
// into foreign code: a hung handler blocks nothing but its own child.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tarvok {

// One listed item as the child answers it.
struct ComProbeItem {
    std::string label;   // as read (accelerator marks kept)
    std::string clsid;   // the handler; "" when none was identified
    uint32_t cmdId = 0;  // identifier in the child's menu
    std::string icon;    // icon text; omitted from JSON when empty
    bool flat = false;   // from the full system menu; omitted when false
    std::vector<ComProbeItem> children;
};
void to_json(nlohmann::json& j, const ComProbeItem& item);
void from_json(const nlohmann::json& j, ComProbeItem& item);

struct ComProbeRequest {
    std::string mode;                                 // "enum" or "invoke"
    std::optional<std::vector<std::string>> classes;  // enum only (null for invoke)
    std::string path;
    std::string clsid;                                // invoke: the owning handler; "" for the full menu
    int64_t idx = 0;                                  // invoke: the listed command identifier
    std::vector<std::string> labels;                  // invoke: the label path, top first
    uint64_t ownerHwnd = 0;                           // invoke: the main window
};
// The JSON text (keys in the request's order; labels and ownerHwnd left out when empty / 0), and
// the command-line argument: its standard Base64.
std::string comProbeRequestJson(const ComProbeRequest& req);
std::string encodeComProbeRequest(const ComProbeRequest& req);

// Main process: the probe children of one program, started with "--comprobe" and killed after
// kComProbeLimit when they list. The root makes the program's one with its own executable and
// the main window, and hands it to the menus; a test makes its own with the real program's path,
// as the test program does not answer the role itself.
inline constexpr std::chrono::milliseconds kComProbeLimit{8000};
class IsolatedComProbe {
public:
    // `mainWindow`: the window that owns what an invoked item shows (none: the child's owner window).
    explicit IsolatedComProbe(std::string program, std::function<HWND()> mainWindow = {});
    // Ends the child started ahead; nothing waits for it.
    ~IsolatedComProbe();
    IsolatedComProbe(const IsolatedComProbe&) = delete;
    IsolatedComProbe& operator=(const IsolatedComProbe&) = delete;

    // Lists the extension items of a path's menu for these classes in a child.
    Result<std::vector<ComProbeItem>> list(const std::vector<std::string>& classes, const std::string& path);
    // Has a listing child started ahead of its request, so that the next listing waits for no
    // process start (called after a folder is listed: right-clicks on its files are likely). It
    // serves one listing and is replaced; unused, it ends after a minute.
    void prepare();
    // Runs one listed item in a child and waits for its end without a limit. The window that owns
    // what the item shows is the main window.
    Status invoke(const std::string& clsid, const std::string& path, int64_t idx, const std::vector<std::string>& labels);

    class Ahead;  // the child started ahead and its keeper

private:
    const std::string program_;
    const std::function<HWND()> mainWindow_;
    const std::shared_ptr<Ahead> ahead_;
};

// Standard error as the command log keeps it: trimmed, at most its last 2000 bytes (from a
// character boundary) after "…".
std::string comProbeStderrTail(std::string_view err);

// Child side: the entry of the "--comprobe" role with the argument after the switch; answers the
// exit code (0 done, 1 failed, 2 bad request).
int runComProbeChild(const std::string& request);
// Child side: runs an item of the path's full system menu, relocated by its label path; what it
// opens is owned by `owner` (none: the foreground window, menus/owner_window_windows.h).
Status invokeFlatComMenuItem(const std::string& path, int64_t idx, const std::vector<std::string>& labels, HWND owner);
// Child side: runs an item of one handler's own menu (filled with first identifier 1), relocated
// by its label path.
Status invokeHandlerMenuItemInChild(const std::string& clsid, const std::string& path, int64_t idx,
                                    const std::vector<std::string>& labels);
// The identifier of the item that a label path (top first, accelerator marks ignored) leads to in
// a filled menu; found false when a label is missing, leads nowhere, or the identifier is 0.
std::pair<uint32_t, bool> locateMenuCmdIDByLabels(void* handler, HMENU menu, const std::vector<std::string>& labels,
                                                  uint32_t first);

}  // namespace tarvok
