// A start of the program: what it is given besides its command line, read once by the entry point
// and handed to the parts that use it (app/program.h runs it).
//
// Test mode (the environment variable TARVOK_URL_FILE names a file): no browser starts; each
// window's launch address is appended to that file, one line per window, for a test or a person
// without a display to open (scripts/run.sh without a display).
//
// The stand-ins are where the program's test build (tests/standins) puts parts of its own in place
// of what this machine lacks. The program itself fills none of them: an empty one is the system's
// own part.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "app/app_shell.h"
#include "base/error.h"

namespace tarvok {

class NetworkProvider;
struct DeviceDeps;
namespace hangwatch {
class Watchdog;
}

struct StandIns {
    // The network provider of the helper children "--map-drive", "--disconnect-drive" and
    // "--netenum-child"; empty: the system's WNet functions.
    std::function<std::unique_ptr<NetworkProvider>()> networkProvider;
    // Puts its own parts into the portable devices' platform parts (the program's defaults).
    std::function<void(DeviceDeps&)> devices;
    // The update server's address in place of the build's; empty: the build's.
    std::string updateServer;
    // Asked with the child's parameters before each elevated start of the plug-in apply child; a
    // failure is the declined prompt's.
    std::function<Status(const std::string& parameters)> elevationPrompt;
    // Run once the user-facing instance's main window and tray stand and its events reach the page.
    std::function<void(AppShell shell, std::shared_ptr<hangwatch::Watchdog> watchdog)> instanceStarted;
};

struct ProgramStart {
    std::string urlFile;  // test mode: the file for the launch addresses; empty: a browser shows the pages
    StandIns standIns;
};

// The program's own start: test mode as the environment says, no stand-ins.
ProgramStart readProgramStart();

}  // namespace tarvok
