// Going to a crumb and committing a typed address.
import { LaunchCommandIn, OpenPath, PathKind } from '../gen/fileService.js';
import { errorText } from '../panes/errors.js';
import { NETWORK_FOLDER } from '../shared/paths.js';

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

export async function commitAddress(pane, typed, toast) {
  const text = String(typed ?? '').trim();
  const current = pane.currentPath();
  if (!text || text === current || text === editTextOf(current)) return;
  let target = text === '网络' ? NETWORK_FOLDER : text;
  if (target !== NETWORK_FOLDER && !isAbsolute(target) && !target.startsWith('::') && isDriveOrUnc(current)) {
    target = joinToFolder(current, target);
  }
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
    return;
  }
  const missing = kind !== 'dir' && kind !== 'file';
  if (missing && BARE_COMMAND.test(text) && isDriveOrUnc(current)) {
    try {
      await LaunchCommandIn(current, text);
      return;
    } catch {
      // not a command either: let the listing say what is wrong
    }
  }
  await goToPlace(pane, target, toast);
}
