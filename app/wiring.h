// How the program joins its layers at start-up: the file system's event sink (to
// the page server through the host's emitter) and, below the application, the
// services each lower folder is handed instead of reaching up for them.
#pragma once

namespace tarvok {

// Installs everything once; calling it again changes nothing. The entry point calls it before
// any page method can run; tests call it to run the program's own wiring.
void wireSubsystems();

}  // namespace tarvok
