// Plug-in pages on the page server, in one run: an API route's round trip ("api/session") against
// a bridge call of the main page measured the same way (one request a connection, sequential),
// and a 100 MiB plug-in file served by the plug-in origin against a page file of the same size
// served by the main origin. Prints the medians of rounds in which the two take turns going
// first, and their ratios.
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

    // The two sides take turns, round by round, so a change of the machine's load meets both.
    constexpr int kCalls = 300, kRounds = 7, kFileRounds = 3;
    bench::Rounds calls, file;
    for (int r = 0; r < kRounds; ++r) {
        bench::turn(
            r, calls,
            [&] {
                for (int i = 0; i < kCalls; ++i)
                    test::rawHttp(mainPort, "POST", "/__tarvok/callname/bench.Svc.Echo", {{"X-Tarvok-Secret", secret}}, "[\"x\"]");
            },
            [&] {
                for (int i = 0; i < kCalls; ++i) test::rawHttp(pluginPort, "GET", "/extplugin/api/session?token=" + token);
            });
        if (r < kFileRounds)
            bench::turn(
                r, file, [&] { test::rawHttp(mainPort, "GET", "/big.bin"); },
                [&] { test::rawHttp(pluginPort, "GET", "/extplugin/pb/big.bin?token=" + token); });
    }
    auto fc = bench::timeFigure("pluginpages", "api/session round trip against a bridge call", calls, "<= 1.10");
    fc.ref /= kCalls;
    fc.ours /= kCalls;
    const auto ff = bench::speedFigure("pluginpages", "100 MiB plug-in file against a main-origin file (speed)", file, 100, ">= 0.90");
    std::printf("api/session round trip   %.3f ms   bridge call %.3f ms   ratio %.2f (target <= 1.10; medians of %d rounds)\n",
                fc.ours, fc.ref, fc.ratio, kRounds);
    std::printf("100 MiB plug-in file      %.1f ms   main origin %.1f ms   speed ratio %.2f (target >= 0.90; medians of %d rounds)\n",
                file.oursMedian(), file.refMedian(), ff.ratio, kFileRounds);
    std::printf("bridge secret exchanged: %s; the reference first in round 1, then in turns\n", secret.empty() ? "no" : "yes");
    bench::result(fc);
    bench::result(ff);
    return 0;
}
