// How the program joins its layers at start-up: the file system's event sink (to
// the page server through the host's emitter) and the owners of non-local paths
// in the file system's location table, so that no folder reaches up to one above
// it.
#pragma once

namespace tarvok {

// Installs everything once; calling it again changes nothing. The entry point calls it before
// any page method can run; tests call it to run the program's own wiring.
void wireSubsystems();

}  // namespace tarvok
