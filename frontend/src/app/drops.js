// Items dropped on a folder: the page's own dragged items (a copy while Ctrl is held, else a
// move) and files dropped from other programs (always a copy).
import { CopyItems, MoveItems } from '../gen/fileService.js';
import { errorText } from '../panes/errors.js';
import { dragOutState, endDragOut, ignoresOutsideDrops } from '../shared/dragOut.js';
import { runFileOp } from '../ops/fileOps.js';
import { carriesOutsideFiles, releaseStaging, takeDropped, uploadDropped } from './dropUpload.js';

// Answers the operation's handle ({opId, done}) once it started; undefined when it failed to.
async function transfer(op, paths, dir, toast) {
  try {
    return await runFileOp(op, paths.length, () => (op === 'move' ? MoveItems(paths, dir) : CopyItems(paths, dir)));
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

export async function dropOutsideFiles(payload, toast) {
  const staging = typeof payload?.staging === 'string' ? payload.staging : '';
  try {
    if (ignoresOutsideDrops()) return;
    const dir = String(payload?.dir ?? '');
    const files = (Array.isArray(payload?.files) ? payload.files : []).filter((f) => typeof f === 'string' && f !== '');
    if (!dir || !files.length) return;
    const started = await transfer('copy', files, dir, toast);
    // Staged copies stay until the copy from them has ended.
    if (staging) await started?.done;
  } finally {
    releaseStaging(staging);
  }
}

// A drop on a folder of the page that carries files from other programs (the browser gives their
// contents, not their paths): they are staged natively and then arrive as "extFilesDropped".
// Answers true when the drop was such a one.
export function dropFromOutside(dir, ev, toast) {
  if (ignoresOutsideDrops() || !carriesOutsideFiles(ev) || !dir) return false;
  const dropped = takeDropped(ev.dataTransfer);
  if (!dropped.length) return false;
  uploadDropped(dir, dropped).catch((e) => toast(errorText(e, '复制失败')));
  return true;
}
