// The menus' links changed for a scope.
#pragma once
#include "menus/menu_links.h"
#include "tests/support/scoped_links.h"

namespace tarvok::test {

using ScopedMenuLinks = ScopedLinks<MenuLinks, &connectMenus, &menuLinks>;

}  // namespace tarvok::test
