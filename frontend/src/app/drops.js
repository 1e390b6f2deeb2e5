// Items dropped on a folder: the page's own dragged items (a copy while Ctrl is held, else a
// move) and files dropped from other programs (always a copy).
import { CopyItems, MoveItems } from '../gen/fileService.js';
import { errorText } from '../panes/errors.js';
import { dragOutState, endDragOut, ignoresOutsideDrops } from '../shared/dragOut.js';
import { runFileOp } from '../ops/fileOps.js';

async function transfer(op, paths, dir, toast) {
  try {
    await runFileOp(op, paths.length, () => (op === 'move' ? MoveItems(paths, dir) : CopyItems(paths, dir)));
  } catch (e) {
    toast(errorText(e, op === 'move' ? '移动失败' : '复制失败'));
  }
}

export function dropPageItems(dir, copy, toast) {
  const paths = [...dragOutState.paths];
  endDragOut();
  if (!paths.length || !dir) return Promise.resolve();
  return transfer(copy ? 'copy' : 'move', paths, dir, toast);
}

export function dropOutsideFiles(payload, toast) {
  if (ignoresOutsideDrops()) return Promise.resolve();
  const dir = String(payload?.dir ?? '');
  const files = (Array.isArray(payload?.files) ? payload.files : []).filter((f) => typeof f === 'string' && f !== '');
  if (!dir || !files.length) return Promise.resolve();
  return transfer('copy', files, dir, toast);
}
