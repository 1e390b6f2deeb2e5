// The program's version data and the self-update's phase, shared by the About page and the root
// component: the check, the download with its progress and verifying signals, and the hand-off.
import { reactive } from 'vue';
import { ApplyUpdate, CheckUpdate, DownloadUpdate, GetVersionInfo } from '../gen/fileService.js';
import { onNativeEvent } from '../panes/nativeEvents.js';
import { toast } from '../panes/toast.js';

const initial = () => ({
  version: '',
  buildStamp: '',
  updateSource: '',
  canUpdate: false,
  exePath: '',
  dirWritable: true,
  pluginUpdateSource: '',
  canUpdatePlugins: false,
  infoLoaded: false,
  phase: 'idle',
  newVersion: '',
  notes: '',
  size: 0,
  publishedAt: '',
  error: '',
  progress: 0,
  gotBytes: 0,
  totalBytes: 0,
  notified: '',
  security: false,
});

export const updateState = reactive(initial());

export function resetUpdateState() {
  Object.assign(updateState, initial());
}

const INFO_KEYS = ['version', 'buildStamp', 'updateSource', 'canUpdate', 'exePath', 'dirWritable', 'pluginUpdateSource', 'canUpdatePlugins'];

export async function loadUpdateInfo() {
  try {
    const info = (await GetVersionInfo()) ?? {};
    for (const key of INFO_KEYS) if (key in info) updateState[key] = info[key];
    updateState.infoLoaded = true;
  } catch {
    // the page keeps what it had
  }
}

const BUSY = new Set(['checking', 'downloading', 'verifying']);

export async function checkForUpdate(background = false) {
  if (BUSY.has(updateState.phase)) return updateState.phase;
  updateState.phase = 'checking';
  updateState.error = '';
  try {
    const r = (await CheckUpdate()) ?? {};
    updateState.security = Boolean(r.security);
    if (r.available) {
      updateState.newVersion = String(r.version ?? '');
      updateState.notes = String(r.notes ?? '');
      updateState.size = Number(r.size ?? 0);
      updateState.publishedAt = String(r.publishedAt ?? '');
      updateState.progress = 0;
      updateState.phase = 'available';
      if (background && updateState.notified !== updateState.newVersion) {
        updateState.notified = updateState.newVersion;
        toast(`发现新版本 ${updateState.newVersion}，可在「设置 ▸ 关于」中更新`);
      }
    } else {
      updateState.phase = 'uptodate';
    }
  } catch (e) {
    updateState.phase = 'error';
    updateState.error = '检查更新失败';
    console.error('[checkForUpdate]', e);
    if (!background) toast(updateState.error);
  }
  return updateState.phase;
}

// The About page's button: a check that finds nothing new says so.
export async function checkForUpdateManually() {
  const phase = await checkForUpdate(false);
  if (phase === 'uptodate') toast(`已是最新版本（${updateState.version}）`);
  return phase;
}

export async function downloadUpdate() {
  if (!updateState.canUpdate) {
    updateState.phase = 'error';
    updateState.error = '未配置更新源，无法自动更新';
    toast(updateState.error);
    return;
  }
  updateState.phase = 'downloading';
  updateState.error = '';
  updateState.progress = 0;
  try {
    await DownloadUpdate();
    updateState.phase = 'ready';
    updateState.progress = 100;
    toast('更新包已就绪，重启后生效');
  } catch (e) {
    updateState.phase = 'error';
    updateState.error = '下载更新失败';
    console.error('[downloadUpdate]', e);
    toast(updateState.error);
  }
}

export function onDownloadProgress(payload) {
  const written = Number(payload?.written ?? 0);
  const total = Number(payload?.total ?? 0) > 0 ? Number(payload.total) : Number(updateState.size ?? 0);
  updateState.gotBytes = written;
  updateState.totalBytes = total;
  if (total > 0) updateState.progress = Math.min(99, Math.max(updateState.progress, Math.floor((written / total) * 100)));
  if (updateState.phase !== 'downloading') updateState.phase = 'downloading';
}

export function onVerifying() {
  if (updateState.phase === 'downloading') updateState.phase = 'verifying';
}

export async function applyUpdate() {
  if (updateState.phase !== 'ready') return;
  updateState.phase = 'installing';
  try {
    await ApplyUpdate();
    toast('正在重启以完成更新…');
  } catch (e) {
    updateState.phase = 'error';
    updateState.error = '安装更新失败';
    console.error('[applyUpdate]', e);
    toast(updateState.error);
  }
}

// The root component's start: the native signals, the info and, when asked for, a quiet check
// 5 s later. A build without an update source has nothing to check: it makes no check, so the
// About page keeps saying so instead of a failed check. Answers the function that stops it.
export function startUpdateStore({ autoCheck }) {
  const offs = [onNativeEvent('updateDownloadProgress', onDownloadProgress), onNativeEvent('updateVerifying', onVerifying)];
  let timer = null;
  const ready = loadUpdateInfo().then(() => {
    if (autoCheck() && updateState.updateSource) timer = setTimeout(() => checkForUpdate(true), 5000);
  });
  return {
    ready,
    stop() {
      if (timer) clearTimeout(timer);
      for (const off of offs) off();
    },
  };
}
