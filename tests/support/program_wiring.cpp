// The program's owners as the tests of the whole program make them (tests/support/program_wiring.h).
#include "tests/support/program_wiring.h"

#include "app/program_start.h"
#include "remote/netdrives_windows.h"
#include "remote/netenum_isolated_windows.h"
#include "remote/network_services.h"
#include "tests/support/test_support.h"

namespace tarvok::test {

ProgramOwners makeTestProgramOwners() {
    ProgramOwners owners = makeOwners(ProgramStart{});
    owners.network->drives->setChildExe(tarvokTestBuildExe());
    owners.network->browser->setChildExe(tarvokTestBuildExe());
    return owners;
}

}  // namespace tarvok::test
