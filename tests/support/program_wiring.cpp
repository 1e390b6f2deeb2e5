// The tests of the whole program run with the program's own wiring of its layers (location
// owners, the event sink), as the program has it after start-up.
#include <gtest/gtest.h>

#include "app/wiring.h"
#include "remote/netdrives_windows.h"
#include "remote/netenum_isolated_windows.h"
#include "remote/network_services.h"
#include "tests/support/test_support.h"

namespace tarvok::test {

namespace {
class ProgramWiring : public ::testing::Environment {
public:
    void SetUp() override {
        wireSubsystems();
        // The network helper children are the program's, never this test program (which would
        // run its own tests again on such a start): its test build's, whose children take the
        // stand-in network provider that a test names.
        programOwners().network->drives->setChildExe(tarvokTestBuildExe());
        programOwners().network->browser->setChildExe(tarvokTestBuildExe());
    }
};
[[maybe_unused]] ::testing::Environment* const programWiring = ::testing::AddGlobalTestEnvironment(new ProgramWiring);
}  // namespace

}  // namespace tarvok::test
