// Fixture helpers of the browse tests: items made through the long-path forms
// (so names beyond 260 characters and names ending with a dot can be made),
// fixed times, and calls through the page's method table.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "base/error.h"

namespace tarvok {
struct ProgramOwners;
}

namespace tarvok::test {

void makeDir(const std::string& path);
void makeFile(const std::string& path, const std::string& bytes = {}, unsigned long attributes = 0);
// Sets the creation and last-write times (Unix seconds; 0 leaves a time unchanged).
void setTimes(const std::string& path, int64_t created, int64_t modified);
void removeItem(const std::string& path);  // a file or an empty folder

class TestFileSystem;

// Calls a page method by name through a table made and bound like the program's, to `owners` (the
// program's owners a test made: makeTestProgramOwners).
Result<nlohmann::json> callPage(const ProgramOwners& owners, const std::string& method, const nlohmann::json& args);
// The same through the file system's page methods bound with the owners of `fs` (browse, items,
// batch renames, undo, copies, moves and deletes, the registry's state and questions, text files).
Result<nlohmann::json> callPage(const TestFileSystem& fs, const std::string& method, const nlohmann::json& args);

}  // namespace tarvok::test
