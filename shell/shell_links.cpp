/*
 * Puts a new ShellLinks record into the shared layerLinks store and reads the connected one back.
 */
#include "shell/shell_links.h"

#include "base/layer_links.h"

namespace tarvok {

ShellLinks connectShell(ShellLinks next) { return layerLinks<ShellLinks>().connect(std::move(next)); }
std::shared_ptr<const ShellLinks> shellLinks() { return layerLinks<ShellLinks>().get(); }

}  // namespace tarvok
