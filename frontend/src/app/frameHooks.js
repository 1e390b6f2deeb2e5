// Services of page parts that the frame's commands reach but that live elsewhere (page
// clipboard, undo history, pins, dialogs, plug-ins, ...). Each slot stays null until its
// owner fills it in; a command whose owner is missing only says so in a toast.
import { LogDiag } from '../gen/fileService.js';

export const frameHooks = {
  // {cut(paths), copy(paths), paste(pane), pasteInto(paths, folder, mode, pane)}
  pageClipboard: null,
  // () => Promise: undoes the newest file operation.
  undoLast: null,
  // (targets, mode, pane): the delete confirmation dialog; the pane's own bar is used without it.
  confirmDelete: null,
  // (targets, pane): the batch-rename dialog.
  openBatchRename: null,
  // (folder, pane): the per-folder icon dialog.
  openDirIconDialog: null,
  // (shareRoot): the map-drive dialog.
  openMapDrive: null,
  // (page): the settings dialog on a page.
  openSettings: null,
  // (path) => Promise<boolean>: toggles the pin of a folder; true when it is pinned afterwards.
  togglePin: null,
  // (path) => boolean: whether a folder is pinned.
  isPinned: null,
  // (entry, pane) => void: the page's own properties dialog.
  showPageProperties: null,
  // Clears the page's icon caches.
  clearPageIconCaches: null,
  // (ev, pane, entry) => void: opens the page context menu.
  openContextMenu: null,
};

export function setFrameHook(name, fn) {
  if (!(name in frameHooks)) throw new Error(`unknown frame hook ${name}`);
  frameHooks[name] = fn;
}

// The toast of a command whose owning part is not on the page.
export function notAvailable(toast, what) {
  toast(`「${what}」暂不可用`);
}

// Logs a failed call of an optional part; the caller carries on.
export function logSkipped(what, error) {
  const message = error && typeof error === 'object' && 'message' in error ? error.message : String(error ?? '');
  Promise.resolve()
    .then(() => LogDiag(`[frame] ${what} 失败：${message}`))
    .catch(() => {});
}
