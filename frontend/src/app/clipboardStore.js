// Cut, copy and paste of files. Two layers: the page's own clipboard (paths and whether they
// were cut or copied), which makes pasting inside the program independent of the system
// clipboard, and the system clipboard, written on every cut and copy and read on paste, so that
// files travel to and from other programs. The clipboard's sequence number tells whether the
// system clipboard still holds the page's own last write.
import { reactive } from 'vue';
import {
  ClearPastedCut, ClipboardHasFiles, ClipboardSeq, CopyItems, GetFileClipboard, ImportClipboardFiles, MoveItems,
  SetFileClipboard,
} from '../gen/fileService.js';
import { toast as pageToast } from '../panes/toast.js';
import { errorText } from '../panes/errors.js';
import { baseNameOf } from '../shared/paths.js';
import { runFileOp } from '../ops/fileOps.js';
import { activePane } from './tabs.js';

export const NOTHING_TO_PASTE = '剪贴板里没有可粘贴的文件';
export const REFRESH_GAP_MS = 150;

export const clipboardState = reactive({
  ownClip: null, // { mode: 'cut' | 'copy', paths }
  sysHasFiles: false,
  sysConsumed: false,
});

const internal = {
  ownWriteSeq: -1, // -2: the last own write failed
  lastSeenSeq: -1,
  writing: false,
  refreshCount: 0,
  lastRefresh: -Infinity,
  pendingPaste: null, // { dest, names }
  cutPaste: null, // { opId, paths, own }: the move that pasting a cut (own or another program's) started
  now: () => Date.now(),
  toast: pageToast,
};

const messageOf = (e) => (e && typeof e === 'object' && 'message' in e ? e.message : String(e ?? ''));
const folderKey = (p) => String(p ?? '').replace(/[\\/]+$/, '').toLowerCase();

async function ownWrite(mode, paths) {
  internal.writing = true;
  try {
    await SetFileClipboard(paths, mode === 'cut');
    const seq = await ClipboardSeq();
    internal.ownWriteSeq = seq;
    internal.lastSeenSeq = seq;
    clipboardState.sysHasFiles = true;
    clipboardState.sysConsumed = false;
  } catch (e) {
    internal.ownWriteSeq = -2;
    internal.toast(`系统剪贴板写入失败：${messageOf(e)}`);
  } finally {
    internal.writing = false;
  }
}

// Cut or copy: the promise of the system clipboard write (callers need not wait for it).
export function setClipboardFiles(mode, paths) {
  const list = Array.isArray(paths) ? paths.filter((p) => typeof p === 'string' && p) : [];
  if (!list.length) return Promise.resolve();
  clipboardState.ownClip = { mode, paths: [...list] };
  clipboardState.sysConsumed = false;
  return ownWrite(mode, list);
}

const selectedOf = (pane) => (pane?.selectedEntries?.() ?? []).map((e) => e.path);
export const cutSelection = (pane = activePane()) => setClipboardFiles('cut', selectedOf(pane));
export const copySelection = (pane = activePane()) => setClipboardFiles('copy', selectedOf(pane));

export function canPaste() {
  if (clipboardState.ownClip?.paths?.length) return true;
  return clipboardState.sysHasFiles && !clipboardState.sysConsumed;
}

export async function refreshClipboardState() {
  const now = internal.now();
  if (now - internal.lastRefresh < REFRESH_GAP_MS) return;
  internal.lastRefresh = now;
  const mine = ++internal.refreshCount;
  try {
    const seq = await ClipboardSeq();
    if (mine !== internal.refreshCount) return;
    if (seq !== internal.lastSeenSeq) {
      internal.lastSeenSeq = seq;
      clipboardState.sysConsumed = false;
      clipboardState.sysHasFiles = !!(await ClipboardHasFiles());
    }
  } catch {
    // the next refresh tries again
  }
}

// Starts the copy or move; `origin` marks a paste of the own cut or a cut of another program.
export async function pasteInto(mode, paths, dest, origin = 'own') {
  const folder = dest || activePane()?.currentPath?.();
  if (!folder || !paths?.length) return;
  const op = mode === 'cut' || mode === 'move' ? 'move' : 'copy';
  internal.pendingPaste = { dest: folder, names: paths.map((p) => baseNameOf(p)) };
  try {
    const { opId, done } = await runFileOp(op, paths.length, () => (op === 'move' ? MoveItems(paths, folder) : CopyItems(paths, folder)));
    if (op === 'move' && (origin === 'own' || origin === 'foreign')) {
      internal.cutPaste = { opId, paths: [...paths], own: origin === 'own' };
      // The end of exactly this move, after the page has handled it (it may come before the
      // call's answer; the promise still settles afterwards).
      done.then(finishCutPaste);
    }
  } catch (e) {
    internal.toast(errorText(e, op === 'move' ? '移动失败' : '复制失败'));
  }
}

const pasteOwn = (folder) => {
  const own = clipboardState.ownClip;
  return pasteInto(own.mode, own.paths, folder, own.mode === 'cut' ? 'own' : 'copy');
};

export async function pasteFromClipboard(pane = activePane()) {
  if (!pane || pane.isHome?.()) return;
  const folder = pane.currentPath();
  const own = clipboardState.ownClip;
  const hasOwn = !!own?.paths?.length;
  if (hasOwn && (internal.writing || internal.ownWriteSeq === -2)) return pasteOwn(folder);
  let seq = null;
  try {
    seq = await ClipboardSeq();
  } catch {
    seq = null;
  }
  if (seq !== null && seq === internal.ownWriteSeq) {
    if (hasOwn) return pasteOwn(folder);
    internal.toast(NOTHING_TO_PASTE);
    return;
  }
  let sys = null;
  try {
    sys = await GetFileClipboard();
  } catch {
    sys = null;
  }
  const paths = Array.isArray(sys?.paths) ? sys.paths.filter((p) => typeof p === 'string' && p) : [];
  if (paths.length) {
    if (seq !== null) internal.lastSeenSeq = seq;
    clipboardState.sysHasFiles = true;
    clipboardState.sysConsumed = false;
    return sys.cut ? pasteInto('cut', paths, folder, 'foreign') : pasteInto('copy', paths, folder, 'copy');
  }
  if (seq === null && hasOwn) return pasteOwn(folder);
  try {
    const n = await ImportClipboardFiles(folder);
    if (!n) internal.toast(NOTHING_TO_PASTE);
  } catch (e) {
    internal.toast(`粘贴失败：${messageOf(e)}`);
  }
}

export function takePastedNames(folder) {
  const p = internal.pendingPaste;
  if (!p || folderKey(p.dest) !== folderKey(folder)) return null;
  internal.pendingPaste = null;
  return p.names;
}

// The end of a move ({opId, done, total}). Only the move that pasting a cut started ends that
// cut: the own cut is then used up, and the cut is cleared off the system clipboard (its files
// are gone from where it points), as the system's own cut and paste does.
export function finishCutPaste(record) {
  const cut = internal.cutPaste;
  if (!cut || record?.opId == null || record.opId !== cut.opId) return;
  internal.cutPaste = null;
  const done = Number(record.done);
  if (!(done > 0 && done === Number(record.total))) return;
  if (cut.own && clipboardState.ownClip?.mode === 'cut') clipboardState.ownClip = null;
  clipboardState.sysConsumed = true;
  ClearPastedCut(cut.paths).catch(() => {});
}

export const pageClipboard = {
  cut: (paths) => setClipboardFiles('cut', paths),
  copy: (paths) => setClipboardFiles('copy', paths),
  paste: (pane) => pasteFromClipboard(pane),
  pasteInto: (paths, folder, mode) => pasteInto(mode === 'move' ? 'cut' : mode, paths, folder, 'copy'),
  canPaste,
  refreshClipboardState,
  takePastedNames,
  finishCutPaste,
};

// Test seams: the clock and the toast, and a fresh state.
export function resetClipboardStore({ now = () => Date.now(), toast = pageToast } = {}) {
  Object.assign(clipboardState, { ownClip: null, sysHasFiles: false, sysConsumed: false });
  Object.assign(internal, {
    ownWriteSeq: -1, lastSeenSeq: -1, writing: false, refreshCount: 0, lastRefresh: -Infinity,
    pendingPaste: null, cutPaste: null, now, toast,
  });
}
