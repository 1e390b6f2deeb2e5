// Services of other page parts that panes and views use when those parts are present:
// each slot stays null (or its neutral default) until its owner fills it in, and the
// pane behaves as if the service had nothing to offer.
import { shallowReactive } from 'vue';

export const paneHooks = {
  // (entry) => Promise<boolean>: runs a double-click action plug-in; true when one ran.
  runDoubleClickAction: null,
  // (entry, shownList, source) => Promise<boolean>: page plug-in open handlers; true when one accepted.
  runOpenHandlers: null,
  // (path, {quiet}) => void: refreshes the per-folder icons and the icon document's writability of
  // a folder after a listing (quiet: a refresh the pane made by itself, e.g. on a folder change).
  refreshDirIcons: null,
  // (path, name, isDir) => image URL or '': an override icon (custom folder icon, icon theme).
  themeIconFor: null,
  // Component drawing the system icon of an item (props path, name, isDir, size, lazy).
  shellIconComponent: null,
  // (serverId) => name of a WebDAV server, or ''.
  webDavServerName: null,
  // (type, source) => name of a plug-in location, or ''.
  fsLocationName: null,
};

export function setPaneHook(name, fn) {
  if (!(name in paneHooks)) throw new Error(`unknown pane hook ${name}`);
  paneHooks[name] = fn;
}

// Measured folder sizes, filled by the folder-size store. `revision` grows with every change so
// that shown lists sorted by size are recomputed; `stateOf` gives 'done', 'pending', 'failed' or ''.
export const folderSizes = shallowReactive({
  revision: 0,
  sizeOf: () => undefined,
  stateOf: () => '',
});
