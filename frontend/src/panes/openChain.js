// What opening a file does, in order: a file-system plug-in that browses the file as a
// location, a double-click action plug-in, the page plug-ins' open handlers, and finally
// a shortcut to a folder, which the pane opens itself, and finally the system's opener (asking
// first when the same file is still being opened).
import { OpenPath, PathKind, ResolveShortcutTarget } from '../gen/fileService.js';
import { loadFsProviders } from '../shared/fsLocations.js';
import { doubleClickActions, openHandlers } from '../shared/pageNeeds.js';
import { isLocalPath } from '../shared/paths.js';
import { errorText } from './errors.js';
import { askPendingQuestion } from '../shared/pendingQuestion.js';
import { endOpeningTask, isOpeningPath, startOpeningTask } from '../shared/openingTasks.js';

const normExt = (e) => String(e ?? '').trim().toLowerCase().replace(/^\./, '');

// Lower-cased text after the last dot, when the dot is not the first character.
export function fileExtension(name) {
  const n = String(name ?? '');
  const i = n.lastIndexOf('.');
  return i > 0 ? n.slice(i + 1).toLowerCase() : '';
}

export function base64UrlOfText(text) {
  const bytes = new TextEncoder().encode(text);
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function extFsPathFor(provider, filePath) {
  return `extfs://${provider.dirName}/${base64UrlOfText(filePath)}/`;
}

// The folder a local shortcut file points to, or '' (not a shortcut, not a folder, unreadable):
// left to the system, such a shortcut would open the folder in another file browser.
export async function shortcutFolderOf(entry) {
  if (entry.isDir || fileExtension(entry.name) !== 'lnk' || !isLocalPath(entry.path)) return '';
  try {
    const target = String((await ResolveShortcutTarget(entry.path)) ?? '').trim();
    if (!isLocalPath(target)) return '';
    return (await PathKind(target)) === 'dir' ? target : '';
  } catch {
    return '';
  }
}

// `pane` gives navigateTo and shownSource; `toast` shows failures.
export async function openFile(pane, toast, entry, { skipTextEditor = false } = {}) {
  if (!skipTextEditor) {
    const ext = normExt(entry.extension ?? fileExtension(entry.name));
    const list = await loadFsProviders();
    const provider = ext && list.find((p) => Array.isArray(p?.openExts) && p.openExts.map(normExt).includes(ext));
    if (provider && provider.dirName) {
      pane.navigateTo(extFsPathFor(provider, entry.path));
      return;
    }
    const runAction = doubleClickActions.current();
    if (fileExtension(entry.name) && runAction) {
      try {
        if (await runAction(entry)) return;
      } catch {
        // a failing action plug-in leaves the file to the next opener
      }
    }
  }
  const runHandlers = openHandlers.current();
  if (runHandlers) {
    try {
      if (await runHandlers(entry, pane.shownSource(), skipTextEditor ? 'open-command' : 'double-click')) return;
    } catch {
      // the system opener still gets the file
    }
  }
  const folder = await shortcutFolderOf(entry);
  if (folder) {
    pane.navigateTo(folder);
    return;
  }
  if (isOpeningPath(entry.path) && !(await askPendingQuestion(entry.name))) return;
  const task = startOpeningTask(entry.path, entry.name);
  try {
    await OpenPath(entry.path);
  } catch (e) {
    toast(errorText(e, '打开失败'));
  } finally {
    endOpeningTask(task);
  }
}
