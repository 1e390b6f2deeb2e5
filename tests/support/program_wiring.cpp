// The tests of the whole program run with the program's own wiring of its layers (location
// owners, the event sink), as the program has it after start-up.
#include "tests/support/program_wiring.h"

#include <gtest/gtest.h>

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

namespace {
class ProgramWiring : public ::testing::Environment {
public:
    void SetUp() override {
        owners_ = std::make_unique<ProgramOwners>(makeTestProgramOwners());
        wireSubsystems(*owners_);
    }

private:
    std::unique_ptr<ProgramOwners> owners_;
};
[[maybe_unused]] ::testing::Environment* const programWiring = ::testing::AddGlobalTestEnvironment(new ProgramWiring);
}  // namespace

}  // namespace tarvok::test
