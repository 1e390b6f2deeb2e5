// The native events the main page answers.
import { onNativeEvent } from '../panes/nativeEvents.js';
import { toast } from '../panes/toast.js';
import { pathKey } from '../shared/paths.js';
import { activeTab, allPanes, openTab } from './tabs.js';
import { fileOpDoneText, dirSizeDoneText } from './fileOpSummary.js';
import { frameHooks } from './frameHooks.js';
import { dropOpQuestions, hideOpProgress, refreshFileOpState, resetOpProgress } from './opsLink.js';
import { dropOutsideFiles } from './drops.js';
import { runShortcutEvent } from './shortcutEvent.js';

const samePlace = (a, b) => pathKey(a) === pathKey(b);

function panesShowing(dir) {
  return allPanes().filter((p) => !p.isHome() && samePlace(p.currentPath(), dir));
}

export function refreshAllQuietly(minimumAge) {
  for (const pane of allPanes()) pane.refreshQuietly(minimumAge);
}

function onFileOpDone(record) {
  const r = record && typeof record === 'object' ? record : {};
  dropOpQuestions();
  const panes = activeTab()?.views ?? [];
  if (r.canceled) {
    resetOpProgress();
    for (const pane of panes) pane.load();
    toast('操作已取消');
    refreshFileOpState();
    return;
  }
  hideOpProgress();
  const op = r.op || 'copy';
  if ((op === 'copy' || op === 'move') && Number(r.done) > 0 && frameHooks.pageClipboard?.takePastedNames) {
    for (const pane of panes) {
      const names = frameHooks.pageClipboard.takePastedNames(pane.currentPath());
      if (names?.length) pane.markSelectMany(names);
    }
  }
  if (op === 'move' && Number(r.done) > 0 && Number(r.done) === Number(r.total)) frameHooks.pageClipboard?.forgetCut?.();
  for (const pane of panes) pane.load();
  toast(fileOpDoneText(r));
  refreshFileOpState();
}

export function installMainEvents({ reloadActiveIfNetwork }) {
  const offs = [
    onNativeEvent('shortcut', runShortcutEvent),
    onNativeEvent('netDevicesReady', reloadActiveIfNetwork),
    onNativeEvent('fileOpDone', onFileOpDone),
    onNativeEvent('dirSizeDone', (result) => toast(dirSizeDoneText(result))),
    onNativeEvent('dirChanged', (payload) => {
      const dir = String(payload?.dir ?? '');
      if (dir) for (const pane of panesShowing(dir)) pane.refreshQuietly(300);
    }),
    onNativeEvent('mainWindowShown', () => refreshAllQuietly(1500)),
    onNativeEvent('openDirFromArgs', (path) => {
      if (typeof path === 'string' && path.trim()) openTab(path.trim());
    }),
    onNativeEvent('revealEntry', (payload) => {
      const dir = String(payload?.dir ?? '');
      if (dir) openTab(dir, String(payload?.name ?? ''));
    }),
    onNativeEvent('extpluginNotify', (payload) => {
      const dir = String(payload?.dir ?? '');
      if (dir) for (const pane of panesShowing(dir)) pane.load();
    }),
    onNativeEvent('extFilesDropped', (payload) => dropOutsideFiles(payload, toast)),
  ];
  const onFocus = () => refreshAllQuietly(1500);
  window.addEventListener('focus', onFocus);
  return () => {
    for (const off of offs) off();
    window.removeEventListener('focus', onFocus);
  };
}

