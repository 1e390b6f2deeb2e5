// The one open frame menu (tab menu, pane menu, sort, New, search scope): a list of items at
// a point. Opening it closes the other pop-ups.
import { computed, reactive } from 'vue';
import { closeOtherMenus, registerPopup } from './popups.js';

export const frameMenu = reactive({ open: false, name: '', x: 0, y: 0, items: [] });

export function closeFrameMenu() {
  frameMenu.open = false;
  frameMenu.items = [];
}

registerPopup('frame', closeFrameMenu);

// items: [{label, hint?, disabled?, run()} or {separator: true}], or a function answering them:
// the menu then follows what that function reads (a list that arrives while it is open shows in it).
export function openFrameMenu(name, x, y, items) {
  closeOtherMenus('frame');
  Object.assign(frameMenu, { open: true, name, x, y, items });
}

// The open menu's items as shown.
export const frameMenuItems = computed(() => (typeof frameMenu.items === 'function' ? frameMenu.items() : frameMenu.items));
