#include "pluginhost/pluginui.h"

namespace tarvok {

webshell::HttpHandler extPluginHandler(webshell::HttpHandler pageFiles) {
    return [pageFiles = std::move(pageFiles)](const webshell::HttpRequest& req, webshell::HttpResponse& res) {
        if (req.path.rfind("/extplugin/", 0) == 0) {
            // No plug-in page routes are served by this build: answer plainly instead of serving the page.
            res.status = 404;
            res.contentType = "text/plain; charset=utf-8";
            res.body = "插件页面不可用";
            return true;
        }
        return pageFiles(req, res);
    };
}

}  // namespace tarvok
