// The codec route store: which extensions codec plug-ins decode (thumbnails and full images
// through the native side) and which of them also view full size. Loaded once at start and
// again whenever the plug-in lists are reloaded; every load tells the icons to retry.
import { reactive } from 'vue';
import { CodecRoutes, LogDiag } from '../gen/fileService.js';
import { storedPluginDir } from './actionStore.js';

export const codecState = reactive({ routes: [], exts: new Set(), viewerExts: new Set(), ready: false });

export async function loadCodecRoutes() {
  let exts;
  try {
    const routes = JSON.parse(await CodecRoutes(storedPluginDir())) ?? [];
    exts = new Set();
    const viewerExts = new Set();
    for (const r of routes) {
      for (const e of r.exts ?? []) {
        const ext = String(e).toLowerCase();
        exts.add(ext);
        if (r.viewer) viewerExts.add(ext);
      }
    }
    codecState.routes = routes;
    codecState.exts = exts;
    codecState.viewerExts = viewerExts;
    codecState.ready = true;
  } catch {
    codecState.exts = new Set();
    codecState.viewerExts = new Set();
    return;
  }
  Promise.resolve().then(() => LogDiag(`[codec] 路由就绪: ${[...exts].join(',')}`)).catch(() => {});
  window.dispatchEvent(new Event('codec-routes-changed'));
}

function extOfName(name) {
  const text = String(name ?? '');
  const dot = text.lastIndexOf('.');
  return dot < 0 ? null : text.slice(dot + 1).toLowerCase();
}

export function hasCodecRoute(name) {
  const ext = extOfName(name);
  return ext !== null && codecState.exts.has(ext);
}

export function hasCodecViewer(name) {
  const ext = extOfName(name);
  return ext !== null && codecState.viewerExts.has(ext);
}
