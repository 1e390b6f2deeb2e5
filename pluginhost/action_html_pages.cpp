/*
 * Keeps recent HTML texts in memory, each under a random token. `publish` stores a text and
 * returns its address, and `serve` looks the token up when that address is requested; both take
 * `mu_` around the shared list.
 */
#include "pluginhost/action_html_pages.h"

#include "webshell/method_table.h"
#include "webshell/page_server_support.h"

namespace tarvok {

ActionHtmlPages::ActionHtmlPages(std::function<std::string()> origin) : origin_(std::move(origin)) {}

Result<std::string> ActionHtmlPages::publish(std::string html) {
    const std::string origin = origin_ ? origin_() : std::string();
    if (origin.empty()) return fail("插件页面服务不可用");
    auto token = webshell::randomHex128();
    if (!token) return fail("无法生成页面地址");
    // Taken only after the origin callback and token generation, so neither runs under the lock.
    std::lock_guard lock(mu_);
    // A seventeenth text pushes out the oldest, whose address then answers 404.
    pages_.emplace_back(*token, std::move(html));
    while (pages_.size() > kKept) pages_.pop_front();
    return origin + kPrefix + *token;
}

bool ActionHtmlPages::serve(const webshell::HttpRequest& req, webshell::HttpResponse& res) const {
    if (!req.path.starts_with(kPrefix)) return false;
    const std::string token = req.path.substr(std::char_traits<char>::length(kPrefix));
    std::lock_guard lock(mu_);
    for (const auto& [t, html] : pages_) {
        if (t != token) continue;
        res.status = 200;
        res.contentType = "text/html; charset=utf-8";
        res.body = html;
        res.headers.emplace_back("Content-Security-Policy",
                                 "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:; sandbox");
        return true;
    }
    // An unknown token still returns true: the path belongs to this route, so the request counts
    // as handled.
    res.status = 404;
    res.contentType = "text/plain; charset=utf-8";
    res.body = "not found";
    return true;
}

void bindActionHtmlMethods(webshell::MethodTable& table, std::shared_ptr<ActionHtmlPages> pages) {
    webshell::bindMethod(table, "ActionHtmlPage", [pages](std::string html) { return pages->publish(std::move(html)); });
}

}  // namespace tarvok
