// The context menu asked for from the keyboard (Shift+F10 or the Menu key). The browser turns
// either key into a "contextmenu" event at the focused element, which for a pane is its list:
// left alone, that would open the folder-background menu at the mouse. Instead the menu of the
// active pane's selected item opens at that item's row, or with nothing selected the folder's own
// menu at the top left of the list.
import { nextTick } from 'vue';
import { openPageContextMenu } from './contextMenu.js';
import { closeOtherMenus } from './popups.js';
import { activePane } from './tabs.js';
import { viewOf } from './paneViews.js';

let menuKeyDown = false;

export function isMenuKey(ev) {
  if (ev.key === 'ContextMenu') return true;
  return ev.key === 'F10' && ev.shiftKey && !ev.ctrlKey && !ev.altKey && !ev.metaKey;
}

// Key-down: remembers that the next "contextmenu" comes from the keyboard (on Windows the Menu key
// sends it only at key-up). A mouse press forgets it.
export function noteMenuKey(ev) {
  if (ev.type === 'keydown') menuKeyDown = isMenuKey(ev);
  else if (ev.type === 'mousedown') menuKeyDown = false;
}

// Whether a "contextmenu" event was made by the keyboard: Chromium gives such an event no button
// (-1); the key seen just before covers browsers that report the primary button instead.
export function takeKeyboardMenu(ev) {
  const fromKeys = ev.button === -1 || (menuKeyDown && ev.button !== 2);
  menuKeyDown = false;
  return fromKeys;
}

function paneRoot(pane) {
  return document.querySelector(`[data-pane="${CSS.escape(String(pane.id))}"]`);
}

function rowOf(pane, path) {
  return paneRoot(pane)?.querySelector(`[data-path="${CSS.escape(path)}"]`) ?? null;
}

// A point inside the row, where a menu opened by the mouse on the item's name would stand.
function pointIn(box) {
  return { clientX: Math.round(box.left + Math.min(24, box.width / 2)), clientY: Math.round(box.top + box.height / 2) };
}

export async function openKeyboardMenu(pane = activePane()) {
  if (!pane) return false;
  closeOtherMenus('ctx');
  const shown = pane.isHome() ? [] : pane.filteredEntries();
  const selected = new Set(pane.selectedEntries().map((e) => e.path));
  const last = [...pane.state.selectedPaths].reverse().find((p) => selected.has(p));
  const entry = last == null ? null : shown.find((e) => e.path === last) ?? null;
  if (entry) {
    let row = rowOf(pane, entry.path);
    if (!row) {
      viewOf(pane)?.scrollToIndex(shown.indexOf(entry));
      await nextTick();
      row = rowOf(pane, entry.path);
    }
    if (row) {
      row.scrollIntoView({ block: 'nearest' });
      await openPageContextMenu(pointIn(row.getBoundingClientRect()), pane, entry);
      return true;
    }
  }
  const list = paneRoot(pane)?.querySelector('.fv-scroll, .pane-content');
  const box = list?.getBoundingClientRect();
  const at = box ? { clientX: Math.round(box.left + 12), clientY: Math.round(box.top + 12) } : { clientX: 0, clientY: 0 };
  await openPageContextMenu(at, pane, null);
  return true;
}
