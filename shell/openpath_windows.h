// Folders and files named on the command line, and the start-up folder that the page fetches once.
#pragma once
#include <string>
#include <vector>

namespace tarvok {

// The first argument (trimmed) that is not empty, does not start with "-" and names an existing
// folder. A trailing double quote is dropped first (and a bare drive gets its backslash back): a
// drive root handed over as "C:\" arrives as C:" because the backslash escapes the closing quote.
std::string extractOpenPath(const std::vector<std::string>& args);
// The first argument naming an existing item that is not a folder: "/select,<path>" (any case)
// stands for the path; other arguments starting with "-" or "/", empty ones and this program's own
// path are skipped.
std::string extractRevealPath(const std::vector<std::string>& args);

// The start-up folder: stored once at start, handed out by the first GetStartupOpenPath.
void setStartupOpenPath(std::string path);
std::string takeStartupOpenPath();

}  // namespace tarvok
