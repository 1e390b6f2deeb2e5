// The program's owners made for a test, as the user-facing instance makes them at its start (for a
// start without test mode or stand-ins). The network helper children are the program's test build,
// never this test program (which would run its own tests again on such a start); its children take
// the stand-in network provider that a test names. A test that reaches an owner of the program
// makes its own set.
#pragma once
#include "app/wiring.h"

namespace tarvok::test {

ProgramOwners makeTestProgramOwners();

}  // namespace tarvok::test
