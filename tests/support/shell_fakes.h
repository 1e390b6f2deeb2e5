// The shell layer's links changed for a scope.
#pragma once
#include "shell/shell_links.h"
#include "tests/support/scoped_links.h"

namespace tarvok::test {

using ScopedShellLinks = ScopedLinks<ShellLinks, &connectShell, &shellLinks>;

}  // namespace tarvok::test
