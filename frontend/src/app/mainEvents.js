// The native events the main page answers.
import { watch } from 'vue';
import { onNativeEvent } from '../panes/nativeEvents.js';
import { toast } from '../panes/toast.js';
import { pathKey } from '../shared/paths.js';
import { activePane, activeTab, allPanes, openTab } from './tabs.js';
import { scanForSizeSort } from './toolbarActions.js';
import { dirSizeDoneText } from './fileOpSummary.js';
import { onDirSizeDone, onDirSizeItem, onDirSizeProgress } from '../panes/folderSizeStore.js';
import { endForeignOp, endOwnOp } from './fileOpEnd.js';
import { installFileOps } from '../ops/fileOps.js';
import { dropOutsideFiles } from './drops.js';
import { runShortcutEvent } from './shortcutEvent.js';

const samePlace = (a, b) => pathKey(a) === pathKey(b);

function panesShowing(dir) {
  return allPanes().filter((p) => !p.isHome() && samePlace(p.currentPath(), dir));
}

export function refreshAllQuietly(minimumAge) {
  for (const pane of allPanes()) pane.refreshQuietly(minimumAge);
}

export function installMainEvents({ reloadActiveIfNetwork }) {
  const offs = [
    onNativeEvent('shortcut', runShortcutEvent),
    onNativeEvent('netDevicesReady', reloadActiveIfNetwork),
    installFileOps({
      own: (record, origin) => endOwnOp(record, { origin, panes: activeTab()?.views ?? [], toast }),
      foreign: (record) => endForeignOp(record, { panes: activeTab()?.views ?? [] }),
    }),
    onNativeEvent('dirSizeProgress', onDirSizeProgress),
    onNativeEvent('dirSizeItem', onDirSizeItem),
    onNativeEvent('dirSizeDone', (result) => {
      const summary = onDirSizeDone(result);
      if (summary) toast(dirSizeDoneText(summary));
    }),
    onNativeEvent('dirChanged', (payload) => {
      const dir = String(payload?.dir ?? '');
      if (dir) for (const pane of panesShowing(dir)) pane.folderChanged(300);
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
  // Sorting by size measures the folders whose size is not known yet.
  offs.push(watch(() => activePane()?.state.sortKey, (key) => {
    if (key === 'size') scanForSizeSort(activePane());
  }));
  const onFocus = () => refreshAllQuietly(1500);
  window.addEventListener('focus', onFocus);
  return () => {
    for (const off of offs) off();
    window.removeEventListener('focus', onFocus);
  };
}

