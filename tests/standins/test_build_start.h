// The start of the program's test build: the program's own start (its test mode), with the
// stand-ins that the environment switches on, each read once here:
//   TARVOK_FAKE_WNET              the helper children's network provider over that state file
//                                 (fake_network_provider_windows.h)
//   TARVOK_DEVICE_MIRROR          portable devices whose items mirror host folders (host_mirror_windows.h)
//   TARVOK_TEST_UPDATE_BASE_URL   in test mode, the update server (and plug-in index) of a test's own
//   TARVOK_TEST_ELEVATION_PROMPT  in test mode, the elevation prompt asked in that folder
//                                 (elevation_prompt_stand_in.h)
//   TARVOK_TEST_BLOCK_UI          blocks of the user-interface thread (ui_block_windows.h)
#pragma once
#include <string>

#include "app/program_start.h"

namespace tarvok {

ProgramStart readTestBuildStart();

// The update server of a test build's start: `testAddress` in test mode when it is an https
// address, else the build's own `built`.
std::string updateServerAddress(const std::string& built, bool testMode, const std::string& testAddress);

}  // namespace tarvok
