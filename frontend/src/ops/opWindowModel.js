// The state of the operation window's page: the progress of the current operation and the two
// questions, kept in step with the native events, re-read from the native side on mount and
// whenever the events fall silent, and the window's mode reported back to the native window.
// The service, the event subscription and the clock are handed in, so the logic runs the same
// in the page and in tests.
import { reactive } from 'vue';
import {
  applyProgress, conflictInfo, elevateInfo, emptyConflictInfo, emptyElevateInfo, emptyProgress,
  eventConcerns, takeState,
} from './opRecords.js';
import { opWindowTitle } from './opTexts.js';

export const SILENCE_MS = 2000;
export const WATCH_TICK_MS = 1000;

const ignore = () => {};
function quiet(fn, ...args) {
  try {
    return Promise.resolve(fn(...args)).catch(ignore);
  } catch {
    return Promise.resolve();
  }
}

export function createOpWindowModel({ service, on, now = () => Date.now(), setTimer = setInterval, clearTimer = clearInterval }) {
  const state = reactive({
    progress: emptyProgress(),
    conflict: { active: false, info: emptyConflictInfo() },
    elevate: { active: false, info: emptyElevateInfo() },
  });
  const watch = { lastEvent: 0, timer: null, finished: false };
  let sentMode = null;
  let offs = [];

  const log = (text) => quiet(service.LogDiag, `[opwin-fe] ${text}`);

  function mode() {
    if (state.conflict.active) return 'conflict';
    if (state.elevate.active) return 'elevate';
    return 'progress';
  }
  function syncMode() {
    const m = mode();
    if (m === sentMode) return;
    sentMode = m;
    quiet(service.FileOpWindowSetMode, m);
  }

  function tick() {
    const p = state.progress;
    if (watch.finished || (!p.active && !state.conflict.active && !state.elevate.active)) {
      stopWatch();
      return;
    }
    if (state.conflict.active || state.elevate.active) {
      watch.lastEvent = now();
      return;
    }
    if (now() - watch.lastEvent >= SILENCE_MS) catchUp('事件静默');
  }
  function stopWatch() {
    if (watch.timer !== null) clearTimer(watch.timer);
    watch.timer = null;
  }
  function updateWatch() {
    if (state.progress.active && watch.timer === null) watch.timer = setTimer(tick, WATCH_TICK_MS);
    else if (!state.progress.active) stopWatch();
  }

  function closeConflict() {
    state.conflict.active = false;
    state.conflict.info = emptyConflictInfo();
  }
  function closeElevate() {
    state.elevate.active = false;
    state.elevate.info = emptyElevateInfo();
  }

  function onProgress(p) {
    watch.lastEvent = now();
    watch.finished = false;
    applyProgress(state.progress, p);
    // Only the operation's own progress closes its question; another operation's runs beside it.
    const id = p && p.opId;
    if (eventConcerns(state.conflict, id)) closeConflict();
    if (eventConcerns(state.elevate, id)) closeElevate();
    syncMode();
    updateWatch();
  }
  function onConflict(p) {
    watch.lastEvent = now();
    state.conflict.info = conflictInfo(p);
    state.conflict.active = true;
    state.progress.active = true;
    log(`冲突事件 opId=${state.conflict.info.opId} name=${state.conflict.info.name}`);
    syncMode();
    updateWatch();
  }
  function onElevate(p, kind = 'elevate') {
    watch.lastEvent = now();
    state.elevate.info = elevateInfo(p, kind);
    state.elevate.active = true;
    state.progress.active = true;
    if (kind === 'elevate') state.progress.elevated = true;
    log(`${kind === 'elevate' ? '提权' : '回收站不可用'}事件 opId=${state.elevate.info.opId}`);
    syncMode();
    updateWatch();
  }
  async function onDone(p) {
    watch.lastEvent = now();
    const id = p && p.opId;
    if (eventConcerns(state.conflict, id)) closeConflict();
    if (eventConcerns(state.elevate, id)) closeElevate();
    state.progress.elevated = false;
    syncMode();
    let s = null;
    try {
      s = await service.GetFileOpState();
    } catch {
      s = null;
    }
    if (s && s.active) {
      watch.finished = false;
      takeState(state.progress, s);
      updateWatch();
    } else {
      watch.finished = true;
      stopWatch();
    }
  }

  async function catchUp(reason) {
    watch.lastEvent = now();
    let s = null;
    let ask = null;
    try {
      [s, ask] = await Promise.all([service.GetFileOpState(), service.GetFileOpPendingAsk()]);
    } catch {
      return;
    }
    takeState(state.progress, s);
    const kind = ask && ['conflict', 'elevate', 'recycle'].includes(ask.kind) ? ask.kind : '';
    if (kind === 'conflict') onConflict(ask.payload);
    if (kind === 'elevate' || kind === 'recycle') onElevate(ask.payload, kind);
    if (kind) log(`补拉挂起询问 kind=${kind} opId=${ask.opId}`);
    log(`补拉状态（${reason}）active=${!!(s && s.active)} ask=${kind || '无'}`);
    syncMode();
    updateWatch();
  }

  async function mount() {
    offs = [
      on('fileOpProgress', onProgress),
      on('fileOpConflict', onConflict),
      on('fileOpElevateRequired', (p) => onElevate(p)),
      on('fileOpRecycleUnavailable', (p) => onElevate(p, 'recycle')),
      on('fileOpDone', onDone),
    ];
    sentMode = null;
    await quiet(service.FileOpWindowReady);
    await catchUp('窗口挂载');
    syncMode(); // the first report goes out even when the catch-up failed
  }
  function unmount() {
    offs.forEach((off) => off());
    offs = [];
    stopWatch();
  }

  async function answerConflict(action, remember) {
    const id = state.conflict.info.opId;
    state.conflict.active = false;
    syncMode();
    await quiet(service.AnswerFileConflict, id, action, !!remember);
    if (!state.conflict.active) state.conflict.info = emptyConflictInfo();
  }
  function cancelConflict() {
    state.conflict.active = false;
    syncMode();
    return quiet(service.CancelFileOp);
  }
  async function answerElevate(action) {
    const id = state.elevate.info.opId;
    state.elevate.active = false;
    syncMode();
    await quiet(service.AnswerFileOpElevate, id, action);
    if (!state.elevate.active) state.elevate.info = emptyElevateInfo();
  }
  function closeWindow() {
    quiet(service.CancelFileOp);
    quiet(service.FileOpWindowClose);
  }

  return {
    state, watch, mount, unmount, catchUp, mode, answerConflict, cancelConflict, answerElevate, closeWindow,
    title: () => opWindowTitle(state.progress),
    tick,
  };
}
