// A stand-in for the elevation prompt in the page tests. The system here has none (under Wine an
// elevated start just runs, and a prompt is never declined), so the test build in test mode, started
// with TARVOK_TEST_ELEVATION_PROMPT naming a folder, asks there before each elevated start
// of the plug-in apply child: it writes the file "asked" (holding the child's parameters) and
// waits for the test's answer, a file "yes" or "no". Between the two the test may do what the
// administrator could (such as making a locked plug-in folder writable again).
#pragma once
#include <chrono>
#include <string>

#include "base/error.h"

namespace tarvok {

// Asks in `folder` and waits for the answer. "yes" gives success; "no", or no answer within
// `limit`, the declined prompt's error (errElevationCancelledTag). Both files go afterwards, so
// the next start asks afresh.
Status askElevationStandIn(const std::string& folder, const std::string& parameters,
                           std::chrono::milliseconds limit = std::chrono::minutes(2));

}  // namespace tarvok
