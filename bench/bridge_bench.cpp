// The page server under load, for bench/run_bridge_load.sh: starts a real PageServer with one
// page method ("bench.Svc.Add"), opens one window session and prints its launch address on a
// line of its own, then serves until its standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "webshell/page_server.h"

using namespace tarvok;
using namespace tarvok::webshell;

int wmain() {
    MethodTable table("bench.Svc.", std::vector<std::string>{"Add"});
    bindMethod(table, "Add", [](int a, int b) { return a + b; });
    PageServerConfig cfg;  // the program's own settings
    cfg.methods = &table;
    auto server = PageServer::start(std::move(cfg));
    if (!server) {
        std::fprintf(stderr, "%s\n", server.error().message().c_str());
        return 1;
    }
    std::string url = (*server)->openSession(1, "/", {});
    std::printf("%s\n", url.c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
