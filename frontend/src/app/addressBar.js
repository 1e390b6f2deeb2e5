// Going to a crumb and committing a typed address.
import { LaunchCommandIn, ListDir, OpenPath, PathKind } from '../gen/fileService.js';
import { errorText } from '../panes/errors.js';
import { NETWORK_FOLDER, cleanPath, isVirtualPath, pathKey } from '../shared/paths.js';

const isDriveOrUnc = (p) => /^[a-z]:([\\/]|$)/i.test(p) || /^\\\\/.test(p);
const isAbsolute = (t) => /^[a-z]:[\\/]/i.test(t) || t.startsWith('\\\\');
const BARE_COMMAND = /^[A-Za-z0-9][A-Za-z0-9._-]*$/;

// The text the edit field starts with.
export const editTextOf = (path) => (String(path).startsWith('::{') ? '网络' : path);

// A "shell:::" path is opened by the system; anything else is navigated to in the pane.
export async function goToPlace(pane, path, toast) {
  if (/^shell:::/i.test(path)) {
    try {
      await OpenPath(path);
    } catch (e) {
      toast(errorText(e, '打开失败'));
    }
    return;
  }
  pane.navigateTo(path);
}

function joinToFolder(folder, text) {
  return folder.endsWith('\\') || folder.endsWith('/') ? folder + text : `${folder}\\${text}`;
}

// Commits a typed address. The target is cleaned first ("..", "." and forward slashes resolved),
// so the pane and its tab carry the folder's own path. Answers false when the place cannot be
// opened: the pane stays where it is, the listing's error is shown, and the caller keeps the
// typed text for editing.
export async function commitAddress(pane, typed, toast) {
  const text = String(typed ?? '').trim();
  const current = pane.currentPath();
  if (!text || text === current || text === editTextOf(current)) return true;
  let target = text === '网络' ? NETWORK_FOLDER : text;
  if (target !== NETWORK_FOLDER && !isAbsolute(target) && !target.startsWith('::') && isDriveOrUnc(current)) {
    target = joinToFolder(current, target);
  }
  target = cleanPath(target);
  if (current !== '' && pathKey(target) === pathKey(current)) return true;
  let kind = '';
  try {
    kind = await PathKind(target);
  } catch {
    kind = '';
  }
  if (kind === 'file') {
    try {
      await OpenPath(target);
    } catch (e) {
      toast(errorText(e, '打开失败'));
    }
    return true;
  }
  const missing = kind !== 'dir' && kind !== 'file';
  if (missing && BARE_COMMAND.test(text) && isDriveOrUnc(current)) {
    try {
      await LaunchCommandIn(current, text);
      return true;
    } catch {
      // not a command either: the listing says what is wrong
    }
  }
  if (missing && !isVirtualPath(target) && !/^shell:::/i.test(target)) {
    // Not there, or not readable: only a listing tells which (and some places, such as a
    // server's shares, list without being an item).
    try {
      await ListDir(target);
    } catch (e) {
      toast(errorText(e, '无法加载此文件夹'));
      return false;
    }
  }
  await goToPlace(pane, target, toast);
  return true;
}
