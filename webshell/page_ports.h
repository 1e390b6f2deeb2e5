// The page server's ports of the last run, kept in a small document of the configuration folder
// so that the next run serves the page at the same address: the browser keeps the page's stored
// data (views per folder, column widths, switches) per address, and a new port would start the
// page without any of it.
#pragma once
#include <string>

#include "base/document_file.h"

namespace tarvok::webshell {

struct PagePorts {
    int main = 0;    // 0: none remembered
    int plugin = 0;
};

// The document at one path (empty: none, nothing is read or written).
class PagePortsFile {
public:
    explicit PagePortsFile(std::string path) : path_(std::move(path)) {}

    // The remembered ports; none when the document is missing or not ours.
    PagePorts read();
    // Remembers the ports (nothing is written when they are what the document already holds).
    void remember(PagePorts ports);

private:
    const std::string path_;
    DocumentFile doc_;
};

}  // namespace tarvok::webshell
