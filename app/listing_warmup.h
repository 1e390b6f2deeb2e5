// After each successful local listing, the user-facing instance warms the shell-extension item
// cache for the listed file types on a task of its own, so the first right-click in the folder
// finds its items cached. Only the user-facing instance installs it: the warm-up starts probe
// children of the running executable, which only Tarvok.exe answers.
#pragma once

namespace tarvok {

void installListingWarmUp();

}  // namespace tarvok
