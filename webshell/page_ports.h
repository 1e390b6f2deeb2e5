// The page server's ports of the last run, kept in a small document of the configuration folder
// so that the next run serves the page at the same address: the browser keeps the page's stored
// data (views per folder, column widths, switches) per address, and a new port would start the
// page without any of it.
#pragma once
#include <string>

namespace tarvok::webshell {

struct PagePorts {
    int main = 0;    // 0: none remembered
    int plugin = 0;
};

// The remembered ports; none when the document is missing or not ours.
PagePorts readPagePorts(const std::string& path);
// Remembers the ports (nothing is written when they are what the document already holds).
void rememberPagePorts(const std::string& path, PagePorts ports);

}  // namespace tarvok::webshell
