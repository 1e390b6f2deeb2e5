// The HTML output of an action, shown on the plug-in origin and never inside the main page: the
// page hands the text over and frames the answered address in a sandboxed frame. Each text is kept
// under a fresh unguessable address (the newest few are kept), served as a document that may run
// no script and load nothing from anywhere, so an action's output can neither call the program's
// methods nor reach the network.
#pragma once
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "base/error.h"
#include "webshell/http_types.h"

namespace tarvok::webshell {
class MethodTable;
}

namespace tarvok {

class ActionHtmlPages {
public:
    // `origin` answers the plug-in origin ("http://127.0.0.1:PORT"), empty while it is unknown.
    explicit ActionHtmlPages(std::function<std::string()> origin);

    // The full address under which `html` is served.
    Result<std::string> publish(std::string html);
    // The plug-in origin's route of the kept texts; false for any other path.
    bool serve(const webshell::HttpRequest& req, webshell::HttpResponse& res) const;

    static constexpr size_t kKept = 16;
    static constexpr const char* kPrefix = "/action-output/";

private:
    std::function<std::string()> origin_;
    mutable std::mutex mu_;
    std::deque<std::pair<std::string, std::string>> pages_;  // token, text; newest last
};

// ActionHtmlPage (html) → the address to frame.
void bindActionHtmlMethods(webshell::MethodTable& table, std::shared_ptr<ActionHtmlPages> pages);

}  // namespace tarvok
