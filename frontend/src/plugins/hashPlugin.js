// The built-in plug-in "cv.plugin.hash" (校验工具): the context-menu item "计算哈希校验" for files,
// which hashes them in the companion child of kind "hash" and shows the digests in
// HashToolDialog, one dialog at a time, in an overlay.
import { createApp, reactive } from 'vue';
import { CompanionCall } from '../gen/fileService.js';
import { onNativeEvent } from '../panes/nativeEvents.js';
import HashToolDialog from './HashToolDialog.vue';
import { HASH_ALGOS, applyFailure, applyProgress, applyReply, chosenAlgo, pendingRows } from './hashTool.js';

export const HASH_PLUGIN_ID = 'cv.plugin.hash';
export const HASH_MENU_LABEL = '计算哈希校验';

const ICON = `data:image/svg+xml,${encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect x="1" y="1" width="14" height="14" rx="3.5" fill="#8a6fd1"/>'
  + '<path d="M4.5 8.3l2.4 2.4 4.6-5" fill="none" stroke="#fff" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/></svg>',
)}`;

// The rows of the dialog, shared with it while it is shown.
export const hashRows = reactive([]);

let api = null;
let shown = null; // {app, overlay, stopListening}

function closeDialog() {
  if (!shown) return;
  const s = shown;
  shown = null;
  s.stopListening();
  s.app.unmount();
  s.overlay.close();
}

const filesOf = (entries) => (Array.isArray(entries) ? entries : []).filter((e) => e && !e.isDir);

export async function runHashTool(paths) {
  if (!api || !paths.length) return;
  closeDialog();
  const algo = chosenAlgo(api.getConfig('algo', 'sha256'));
  hashRows.splice(0, hashRows.length, ...pendingRows(paths));
  const container = document.createElement('div');
  const overlay = api.ui.openOverlay(container);
  const stopListening = onNativeEvent('companion:progress', (payload) => applyProgress(hashRows, payload));
  const app = createApp(HashToolDialog, { rows: hashRows, algo, onClose: closeDialog });
  app.mount(container);
  shown = { app, overlay, stopListening };
  try {
    const raw = await CompanionCall(HASH_PLUGIN_ID, 'hash', JSON.stringify({ files: paths, algo }));
    applyReply(hashRows, typeof raw === 'string' ? JSON.parse(raw) : raw);
  } catch (e) {
    applyFailure(hashRows, String(e?.message ?? e));
  } finally {
    stopListening();
  }
}

export const hashPlugin = {
  manifest: { id: HASH_PLUGIN_ID, name: '校验工具', version: '1.0.0', icon: ICON },
  configSchema: [
    { key: 'algo', label: '默认算法', type: 'select', default: 'sha256', options: HASH_ALGOS.map((value) => ({ value })) },
  ],
  activate(pluginApi) {
    api = pluginApi;
    const item = {
      label: HASH_MENU_LABEL,
      icon: ICON,
      when: (entries) => filesOf(entries).length > 0,
      onClick: (entries) => {
        const paths = filesOf(entries).map((e) => e.path);
        if (paths.length) return runHashTool(paths);
        return undefined;
      },
    };
    api.registerContextMenuItem('file', item);
    api.registerContextMenuItem('multi', item);
  },
  deactivate() {
    closeDialog();
    api = null;
  },
};
