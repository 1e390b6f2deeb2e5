// What one part of the page offers to others only while that part is there: a component while it
// is mounted, the plug-in links while the main page runs. The offering part binds its function (or
// component) under a known name; the binding ends with the scope that made it (the component's or
// any effect scope's end) or when its returned function is called. A newer binding of a name covers
// an older one until it ends. Readers get null while nothing is bound and do without.
//
// A reader sees the binding of the moment it reads: the bindings are not reactive, so a computed
// value or a drawn component keeps what it found until it is evaluated again for another reason
// (the sidebar's first icons, drawn before the page's start binds the icon component, keep their
// built-in symbols).
//
// Parts that are always on the page are imported directly; only these names are bound late.
import { getCurrentScope, onScopeDispose } from 'vue';

export const LATE_BOUND_NAMES = Object.freeze([
  // (targets, mode, pane) => Promise: the delete question; the pane's own bar asks without it.
  'confirmDelete',
  // () => void: focuses and selects the search box.
  'focusSearch',
  // () => true while a modal, panel, dialog or menu covers the panes.
  'overlayOpen',
  // The shortcut store's view for the key handler: (id) => current combination or undefined (the
  // default), and (event combination) => a plug-in shortcut's action or null.
  'shortcutCombo',
  'pluginShortcutFor',
  // (type, source) => name of a plug-in location, or ''.
  'fsLocationName',
  // (path, {quiet}) => void: refreshes the per-folder icons of a folder after a listing.
  'refreshDirIcons',
  // (path, name, isDir) => image URL or '': an override icon (custom folder icon, icon theme).
  'themeIconFor',
  // Component drawing the system icon of an item (props path, name, isDir, size, lazy).
  'shellIconComponent',
  // (entry) => Promise<boolean>: runs a double-click action plug-in; true when one ran.
  'runDoubleClickAction',
  // (entry, shownList, source) => Promise<boolean>: page plug-in open handlers; true when one accepted.
  'runOpenHandlers',
  // (scene, targets, entry) => [{label, icon?, run()}]: page plug-in items of the item menu.
  'pluginMenuItems',
  // (scene, targets, otherFolder) => [{label, icon?, run()}]: action plug-in items of the menus.
  'actionMenuItems',
  // The information pane's preview tabs, from the viewers: (fileName) => provider or null, and the
  // components of the preview (props entry, count) and plug-in preview (props entry, provider, frozenWidth).
  'previewProviderFor',
  'previewComponent',
  'pluginPreviewComponent',
]);

const known = new Set(LATE_BOUND_NAMES);
const bindings = new Map(); // name -> bindings, newest last

export function bindLate(name, value) {
  if (!known.has(name)) throw new Error(`unknown late-bound name ${name}`);
  const binding = { value };
  bindings.set(name, [...(bindings.get(name) ?? []), binding]);
  let ended = false;
  const end = () => {
    if (ended) return;
    ended = true;
    const rest = (bindings.get(name) ?? []).filter((b) => b !== binding);
    if (rest.length) bindings.set(name, rest);
    else bindings.delete(name);
  };
  if (getCurrentScope()) onScopeDispose(end);
  return end;
}

// The newest binding of a name, or null.
export function lateBound(name) {
  const list = bindings.get(name);
  return list?.length ? list[list.length - 1].value : null;
}
