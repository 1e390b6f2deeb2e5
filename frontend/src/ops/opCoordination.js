// The main page's view of file operations: whether the operation window shows the questions
// ("window"), has given up ("fallback") or hasn't said yet ("unknown"); the progress record of the
// current operation; and the two question records, which are filled only while the operation
// window isn't there to show them. The main page renders none of them; it logs the give-way of
// its overlay and uses the records for its summary.
import { reactive, ref } from 'vue';
import { GetFileOpState, LogDiag } from '../gen/fileService.js';
import { onNativeEvent } from '../panes/nativeEvents.js';
import {
  applyProgress, conflictInfo, elevateInfo, emptyConflictInfo, emptyElevateInfo, emptyProgress,
  eventConcerns, takeState,
} from './opRecords.js';

function emptyVisibleProgress() {
  const p = emptyProgress();
  delete p.active;
  return { visible: false, ...p };
}

export const opProgress = reactive(emptyVisibleProgress());
export const opConflict = reactive({ active: false, info: emptyConflictInfo() });
export const opElevate = reactive({ active: false, info: emptyElevateInfo() });
export const opWindowMode = ref('unknown');

function log(line) {
  try {
    Promise.resolve(LogDiag(line)).catch(() => {});
  } catch {
    // no bridge: nothing to log to
  }
}

let lastTriple = null;
function noteTriple() {
  const t = `visible=${opProgress.visible} conflict=${opConflict.active} elevate=${opElevate.active}`;
  if (t === lastTriple) return;
  lastTriple = t;
  log(`[op] 浮层 ${t}`);
}

export function resetOpBytes() {
  opProgress.totalBytes = 0;
  opProgress.doneBytes = 0;
  opProgress.curFileSize = 0;
  opProgress.curFileDone = 0;
  opProgress.curFile = '';
  opProgress.scanning = false;
  opProgress.elevated = false;
  opProgress.indeterminate = false;
}

// Called by the page code that starts a job, just before the service call.
export function startOpProgress(op, total) {
  resetOpBytes();
  opProgress.visible = true;
  opProgress.current = 0;
  opProgress.total = Number(total) || 0;
  opProgress.fileName = '';
  opProgress.op = op ? String(op) : 'copy';
  noteTriple();
}

export async function refreshFileOpState() {
  let state = null;
  try {
    state = await GetFileOpState();
  } catch {
    state = null;
  }
  takeState(opProgress, state, 'visible');
  noteTriple();
  return opProgress.visible;
}

// Closes the conflict record; with an operation id, only when the question is that operation's.
export function closeConflictQuestion(opId) {
  if (opId != null && !eventConcerns(opConflict, opId)) return;
  opConflict.active = false;
  opConflict.info = emptyConflictInfo();
  noteTriple();
}

export function closeElevateQuestion(opId) {
  if (opId != null && !eventConcerns(opElevate, opId)) return;
  opElevate.active = false;
  opElevate.info = emptyElevateInfo();
  noteTriple();
}

// Subscribes to the operation window's and the operations' events; answers the unsubscribe.
export function installOpWindowListeners() {
  const offs = [
    onNativeEvent('fileOpWindowReady', () => {
      opWindowMode.value = 'window';
      closeConflictQuestion();
      closeElevateQuestion();
      log('[op] 独立进度窗就位，主窗浮层让位');
    }),
    onNativeEvent('fileOpWindowClosed', () => log('[op] 独立进度窗关闭')),
    onNativeEvent('fileOpWindowUnavailable', (p) => {
      opWindowMode.value = 'fallback';
      log(`[op] 独立进度窗不可用，回退主窗浮层：${(p && p.reason) || ''}`);
    }),
    onNativeEvent('fileOpProgress', (p) => {
      applyProgress(opProgress, p, 'visible');
      const id = p && p.opId;
      if (eventConcerns(opConflict, id)) closeConflictQuestion();
      if (eventConcerns(opElevate, id)) closeElevateQuestion();
      noteTriple();
    }),
    onNativeEvent('fileOpConflict', (p) => {
      if (opWindowMode.value === 'window') return;
      opConflict.info = conflictInfo(p);
      opConflict.active = true;
      noteTriple();
    }),
    onNativeEvent('fileOpElevateRequired', (p) => {
      if (opWindowMode.value === 'window') return;
      opElevate.info = elevateInfo(p);
      opElevate.active = true;
      opProgress.elevated = true;
      noteTriple();
    }),
  ];
  return () => offs.forEach((off) => off());
}
