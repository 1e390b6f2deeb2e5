// Plug-in pages on the page server, in one run: an API route's round trip ("api/session") against
// a bridge call of the main page measured the same way (one request a connection, sequential),
// and a 100 MiB plug-in file served by the plug-in origin against a page file of the same size
// served by the main origin. Prints the figures and their ratios.
#include <cstdio>
#include <string>

#include "base/files.h"
#include "base/paths.h"
#include "bench/bench_clock.h"
#include "pluginhost/pluginui.h"
#include "plugins/plugin_folders.h"
#include "tests/support/raw_http.h"
#include "webshell/page_server.h"

using namespace tarvok;
using namespace tarvok::webshell;

namespace {

template <class F>
double timeOf(F&& f) {
    const double t0 = bench::nowMs();
    f();
    return bench::nowMs() - t0;
}

}  // namespace

int wmain() {
    const std::string root = joinPath(tempDir(), "tarvok-pluginpages-bench");
    (void)createDirs(joinPath(root, "pb"));
    (void)writeFileAtomic(joinPath(root, "pb\\plugin.json"),
                          R"({"id":"pb","name":"pb","type":"action","cmd":"x.exe","label":"pb","ui":"index.html"})");
    // The plug-in's program sits in its folder, as an installed plug-in's does (the session route
    // names it; a missing one would add a search along PATH to every round trip).
    (void)writeFileAtomic(joinPath(root, "pb\\x.exe"), "MZ");
    const std::string big(size_t(100) << 20, 'b');
    (void)writeFileAtomic(joinPath(root, "pb\\big.bin"), big);

    auto folders = std::make_shared<PluginFolders>(PluginFolderSources{[root] { return root; }, [] { return std::string(); }});
    std::unique_ptr<PageServer> server;
    auto pages = std::make_shared<PluginPages>(folders, PluginPageServices{{}, [&] { return server ? server->pluginOrigin() : ""; }});
    MethodTable table("bench.Svc.", std::vector<std::string>{"Echo"});
    bindMethod(table, "Echo", [](std::string s) { return s; });
    PageServerConfig cfg;
    cfg.methods = &table;
    cfg.pageHandler = [&big](const HttpRequest& req, HttpResponse& res) {
        if (req.path != "/big.bin") return false;
        res.contentType = "application/octet-stream";
        res.body = big;
        return true;
    };
    cfg.pluginHandler = [pages](const HttpRequest& req, HttpResponse& res) { return pages->serve(req, res); };
    auto started = PageServer::start(std::move(cfg));
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().message().c_str());
        return 1;
    }
    server = std::move(*started);
    const int mainPort = test::originPort(server->origin()), pluginPort = test::originPort(server->pluginOrigin());
    auto opened = pages->openAction("", "pb", root, "", "", "");
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().message().c_str());
        return 1;
    }
    const std::string token = (*opened)["token"];
    const std::string launch = server->openSession(1, "/", {});
    const std::string once = launch.substr(launch.find("t=") + 2);
    auto exchanged = test::rawHttp(mainPort, "POST", "/__tarvok/session", {{"Content-Type", "application/json"}},
                                   nlohmann::json{{"token", once}}.dump());
    const std::string secret = exchanged.json().value("secret", "");

    // The two sides take turns, round by round, so a change of the machine's load meets both; the
    // best round of each counts.
    constexpr int kCalls = 300, kRounds = 7;
    double route = 1e300, bridge = 1e300, pluginFile = 1e300, mainFile = 1e300;
    for (int r = 0; r < kRounds; ++r) {
        route = std::min(route, timeOf([&] {
            for (int i = 0; i < kCalls; ++i) test::rawHttp(pluginPort, "GET", "/extplugin/api/session?token=" + token);
        }));
        bridge = std::min(bridge, timeOf([&] {
            for (int i = 0; i < kCalls; ++i)
                test::rawHttp(mainPort, "POST", "/__tarvok/callname/bench.Svc.Echo", {{"X-Tarvok-Secret", secret}}, "[\"x\"]");
        }));
        if (r < 3) {
            pluginFile = std::min(pluginFile, timeOf([&] { test::rawHttp(pluginPort, "GET", "/extplugin/pb/big.bin?token=" + token); }));
            mainFile = std::min(mainFile, timeOf([&] { test::rawHttp(mainPort, "GET", "/big.bin"); }));
        }
    }
    std::printf("api/session round trip   %.3f ms   bridge call %.3f ms   ratio %.2f (target <= 1.10)\n", route / kCalls,
                bridge / kCalls, route / bridge);
    std::printf("100 MiB plug-in file      %.1f ms   main origin %.1f ms   speed ratio %.2f (target >= 0.90)\n", pluginFile,
                mainFile, mainFile / pluginFile);
    std::printf("bridge secret exchanged: %s\n", secret.empty() ? "no" : "yes");
    return 0;
}
