// The three shell submenus of the program's own context menu, for the menu builder to place:
// "打开方式" (item menus of files), "发送到(N)" (item menus) and "新建(W)" (folder background).
import { openWithMenuItem } from './openWithStore.js';
import { sendToMenuItem } from './sendToStore.js';
import { newMenuItem } from './toolbarActions.js';

// targets: the menu's target entries; shiftHeld: Shift was held at the right click.
export function itemSubmenus(targets, { shiftHeld = false, toast, cachedIconOf } = {}) {
  return { openWith: openWithMenuItem(targets, shiftHeld, toast), sendTo: sendToMenuItem(cachedIconOf) };
}

export function backgroundSubmenus() {
  return { newItem: newMenuItem() };
}
