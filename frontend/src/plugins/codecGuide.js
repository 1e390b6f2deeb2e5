// The guide of a file that a codec plug-in could not show: the last diagnosis and the suggested
// actions it offers (open a folder, download and install a fallback decoder, open an address or a
// file), carried out one at a time with a status line. A viewer makes one guide and tells it
// which file it shows; a diagnosis that comes back after the viewer moved on is dropped.
import { reactive } from 'vue';
import { CodecDiagnose, CodecInstallPackage, OpenExternal } from '../gen/fileService.js';
import { storedPluginDir } from './actionStore.js';

// The folder a "folder" action opens: an absolute value ("C:\..." or "\\server\...") as it is,
// anything else inside the plug-in folder.
export function folderActionTarget(value, providerDir) {
  const v = String(value ?? '');
  if (/^[A-Za-z]:[\\/]/.test(v) || v.startsWith('\\\\')) return v;
  return `${String(providerDir ?? '').replace(/[\\/]+$/, '')}\\${v}`;
}

// `currentPath()` is the file the viewer shows now; `onFixed()` runs when a diagnosis finds the
// file decodable again (the viewer loads the image anew).
export function createCodecGuide({ currentPath, onFixed = () => {} }) {
  const state = reactive({ result: null, open: false, busy: false, status: '' });

  async function diagnose(path = currentPath()) {
    let result;
    try {
      result = JSON.parse(await CodecDiagnose(path, storedPluginDir()));
    } catch {
      return;  // a failed call changes nothing
    }
    if (path !== currentPath()) return;
    if (result?.ok) {
      state.open = false;
      state.result = result;
      onFixed(result);
      window.dispatchEvent(new Event('codec-routes-changed'));
      return;
    }
    state.result = result;
    state.open = true;
  }

  async function runAction(action) {
    if (state.busy || !action) return;
    state.busy = true;
    state.status = '';
    const diag = state.result ?? {};
    try {
      if (action.type === 'folder') {
        await OpenExternal(folderActionTarget(action.value, diag.providerDir));
      } else if (action.type === 'download') {
        state.status = '正在下载安装兜底解码器…';
        const reply = JSON.parse(await CodecInstallPackage(diag.providerDir ?? '', action.value ?? ''));
        state.status = reply?.msg ?? '';
        if (reply?.ok) {
          state.open = false;
          diagnose();
        }
      } else {
        await OpenExternal(action.value ?? '');
      }
    } catch (e) {
      state.status = `执行失败：${e?.message ?? String(e)}`;
    } finally {
      state.busy = false;
    }
  }

  return { state, diagnose, runAction };
}
