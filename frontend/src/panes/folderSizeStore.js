// The page-wide store of measured folder sizes: what the native folder-size scan reported
// ("dirSizeProgress", "dirSizeItem", "dirSizeDone"), which folders are still being measured
// and which could not be read. Events of a scan older than the newest one seen are dropped.
// The store fills the panes' folder-size slot (hooks.js), so views show and sort by the sizes.
import { reactive } from 'vue';
import { StartDirSizeScan } from '../gen/fileService.js';
import { pathKey } from '../shared/paths.js';
import { errorText } from './errors.js';
import { folderSizes } from './hooks.js';

export const dirSizeStore = reactive({
  opId: 0, // highest scan id seen
  rev: 0, // grows with every change of sizes
  scanning: false,
  done: 0,
  total: 0,
  current: '',
  bytes: 0,
  files: 0,
});

// Keyed by pathKey, so a path written with other letter case or separators finds its size.
const sizes = new Map();
const pending = new Set();
const failed = new Set();

function changed() {
  dirSizeStore.rev++;
  folderSizes.revision = dirSizeStore.rev;
}

folderSizes.sizeOf = (path) => sizes.get(pathKey(path));
folderSizes.stateOf = (path) => {
  const key = pathKey(path);
  if (failed.has(key)) return 'failed';
  if (pending.has(key)) return 'pending';
  return sizes.has(key) ? 'done' : '';
};

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// False for an event of a replaced scan; a newer id is adopted.
function current(payload) {
  const id = num(payload?.opId);
  if (id !== 0 && id < dirSizeStore.opId) return false;
  if (id > dirSizeStore.opId) dirSizeStore.opId = id;
  return true;
}

export function onDirSizeProgress(p) {
  if (!current(p)) return;
  dirSizeStore.scanning = true;
  dirSizeStore.done = num(p.done);
  if (typeof p.total === 'number') dirSizeStore.total = p.total;
  dirSizeStore.current = String(p.current ?? '');
  dirSizeStore.bytes = num(p.bytes);
  dirSizeStore.files = num(p.files);
}

export function onDirSizeItem(p) {
  if (!current(p) || !p.path) return;
  const key = pathKey(p.path);
  sizes.set(key, num(p.size));
  if (p.ok === false) failed.add(key);
  else failed.delete(key);
  pending.delete(key);
  dirSizeStore.done = num(p.done);
  if (typeof p.total === 'number') dirSizeStore.total = p.total;
  changed();
}

// Gives {scanned, failed, canceled, message} for the frame's toast, or null for a stale scan.
export function onDirSizeDone(p) {
  if (!current(p)) return null;
  dirSizeStore.scanning = false;
  dirSizeStore.current = '';
  for (const [path, size] of Object.entries(p.sizes ?? {})) sizes.set(pathKey(path), num(size));
  if (!p.canceled) for (const key of pending) if (!sizes.has(key)) sizes.set(key, 0);
  pending.clear();
  changed();
  return { scanned: num(p.scanned), failed: num(p.failed), canceled: !!p.canceled, message: String(p.message ?? '') };
}

// Starts measuring `paths`; `notice` is an optional toast text. Fails with the message for the
// user (the call's error or "统计容量失败").
export async function startDirSizeScan(paths, toast, notice = '') {
  for (const path of paths) {
    const key = pathKey(path);
    pending.add(key);
    sizes.delete(key);
    failed.delete(key);
  }
  Object.assign(dirSizeStore, { scanning: true, done: 0, current: '', bytes: 0, files: 0, total: paths.length });
  changed();
  if (notice) toast(notice);
  try {
    await StartDirSizeScan(paths);
  } catch (e) {
    dirSizeStore.scanning = false;
    for (const path of paths) pending.delete(pathKey(path));
    changed();
    toast(errorText(e, '统计容量失败'));
  }
}

// Test support: forgets everything.
export function resetDirSizeStore() {
  sizes.clear();
  pending.clear();
  failed.clear();
  Object.assign(dirSizeStore, { opId: 0, scanning: false, done: 0, total: 0, current: '', bytes: 0, files: 0 });
  changed();
}
