// The test certificate authority in the prefix's trusted roots (both the machine's and the
// user's store), for tests against loopback HTTPS servers whose certificates it signed.
//
// A process keeps the roots it saw when it first checked a chain, so the test's own process never
// changes them: this program is started again with TARVOK_TEST_TRUST_CA set ("add:" or
// "remove:" and the authority's DER file), does only that and ends. Linking trusted_roots.cpp
// into a test program installs that early exit.
#pragma once
#include <string>

#include "tests/support/test_support.h"

namespace tarvok::test {

// action "add" or "remove"; exit code 0 when both stores were changed.
ProcessResult changeTrustedRoots(const std::string& action, const std::string& derFile);

}  // namespace tarvok::test
