// What the menu tests read back from the command diagnostic log, which the probe children and
// the fixture extension write to.
#pragma once
#include <string>

#include "base/diag_windows.h"
#include "base/paths.h"
#include "tests/support/test_files.h"

namespace tarvok::test {

// The whole command diagnostic log ("" when there is none yet).
inline std::string commandLog() { return readText(joinPath(diagTmpDir(), "cv_cmd_diag.log")); }

// How many times `what` stands in `text`, without overlaps.
inline size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

}  // namespace tarvok::test
