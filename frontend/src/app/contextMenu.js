// The open page context menu (item or folder background): its state, opening it with the
// system menu's snapshot fetched behind it, its item list, and carrying out a choice.
import { computed, reactive } from 'vue';
import { OpenSystemMenu, OpenSystemMenuForDirectory, ShowSystemMenu } from '../gen/fileService.js';
import { toast as pageToast } from '../panes/toast.js';
import { undoStore } from '../undo/undoStore.js';
import { refreshClipboardState } from './clipboardStore.js';
import { dirIconStore } from '../shared/dirIcons.js';
import { menuPrefs } from '../shared/prefs.js';
import { buildBackgroundMenu, buildItemMenu, itemAt, menuTargets } from './contextMenuItems.js';
import { dispatchMenuAction } from './menuDispatch.js';
import { menuRegistries } from './menuRegistries.js';
import { openWithChildren } from './openWithStore.js';
import { closeOtherMenus, registerPopup } from './popups.js';
import { activePane, activeTab, otherPane } from './tabs.js';

export const menuState = reactive({
  open: false,
  x: 0,
  y: 0,
  entry: null,
  pane: null,
  shiftKey: false,
  sysItems: [],
  sysIcons: [],
  sysSubItems: [],
  menuId: null,
  sysLoading: false,
});

let openSeq = 0;

export function closeContextMenu() {
  if (!menuState.open) return;
  openSeq++;
  Object.assign(menuState, { open: false, entry: null, pane: null, sysItems: [], sysIcons: [], sysSubItems: [], menuId: null, sysLoading: false });
}

registerPopup('ctx', closeContextMenu);

function takeSnapshot(seq, x, y, snap) {
  const fresh = seq === openSeq && menuState.open && Math.abs(menuState.x - x) < 2 && Math.abs(menuState.y - y) < 2;
  if (!fresh) return;
  const items = Array.isArray(snap?.items) ? snap.items : [];
  if (items.length && !menuState.sysItems.length) {
    Object.assign(menuState, {
      sysItems: items,
      sysIcons: Array.isArray(snap.icons) ? snap.icons : [],
      sysSubItems: Array.isArray(snap.subItems) ? snap.subItems : [],
      menuId: snap.id ?? snap.menuId ?? null,
    });
  }
  menuState.sysLoading = false;
}

// Opens the menu for `entry` (null: the pane's folder background) at the mouse.
export async function openContextMenu(ev, pane, entry) {
  closeOtherMenus('ctx');
  const folder = pane?.currentPath?.() ?? '';
  if (menuPrefs.native && (entry || folder)) {
    try {
      await ShowSystemMenu(entry ? entry.path : folder);
      await pane?.load?.();
      return;
    } catch {
      // the page's own menu follows
    }
  }
  const seq = ++openSeq;
  const x = ev?.clientX ?? 0;
  const y = ev?.clientY ?? 0;
  const fetches = !!entry || folder !== '';
  Object.assign(menuState, {
    open: true, x, y, entry: entry ?? null, pane, shiftKey: !!ev?.shiftKey,
    sysItems: [], sysIcons: [], sysSubItems: [], menuId: null, sysLoading: fetches,
  });
  if (!fetches) return;
  try {
    const snap = entry ? await OpenSystemMenu(entry.path) : await OpenSystemMenuForDirectory(folder);
    takeSnapshot(seq, x, y, snap);
  } catch {
    takeSnapshot(seq, x, y, null);
  }
}

// The menu of a pane's item or background, or of the window (the pane under the mouse): a
// background menu first refreshes what it shows of the clipboard and the undo history.
export function openPageContextMenu(ev, pane, entry) {
  if (!entry) {
    refreshClipboardState();
    undoStore.refresh();
  }
  return openContextMenu(ev, pane, entry);
}

function menuEnv() {
  const tab = activeTab();
  const active = activePane();
  const panes = [active, ...(tab ? tab.views.filter((p) => p !== active) : [])].filter(Boolean);
  return {
    panes,
    otherPane: otherPane(tab),
    registries: menuRegistries,
    sendTo: menuRegistries.sendTo,
    customSendTo: menuRegistries.customSendTo,
    systemVerbs: menuRegistries.systemVerbs,
    // Why a folder's icon cannot be changed ('' when it can): its parent's writability.
    dirIconBlocked: (path) => dirIconStore.iconBlockedReason(path),
    // The "打开方式" submenu of the item's targets (the open-with store decides when it is offered).
    openWith: menuState.entry ? openWithChildren(menuTargets(menuState.entry, panes), menuState.shiftKey, pageToast) : [],
  };
}

export const contextMenuItems = computed(() => {
  if (!menuState.open) return [];
  return menuState.entry ? buildItemMenu(menuState, menuEnv()) : buildBackgroundMenu(menuState, menuEnv());
});

// A leaf the user chose: its label, the index of its top item and its label path.
export function chooseContextItem(label, topIndex, labelPath, toast = pageToast) {
  const item = itemAt(contextMenuItems.value, topIndex, labelPath);
  const menu = {
    entry: menuState.entry,
    pane: menuState.pane,
    menuId: menuState.menuId,
    sysItems: [...menuState.sysItems],
  };
  return dispatchMenuAction({ label, index: topIndex, labelPath, kind: item?.kind ?? 'builtin', id: item?.id }, menu, toast, closeContextMenu);
}
