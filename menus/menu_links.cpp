/*
 * Stores the menu layer's links in a shared per-type holder and returns them.
 */
#include "menus/menu_links.h"

#include "base/layer_links.h"

namespace tarvok {

MenuLinks connectMenus(MenuLinks next) { return layerLinks<MenuLinks>().connect(std::move(next)); }
std::shared_ptr<const MenuLinks> menuLinks() { return layerLinks<MenuLinks>().get(); }

}  // namespace tarvok
