// What one shown system icon does: a thumbnail first for pictures, else the shell icon from the
// icon loader at twice the shown size; provisional and empty answers are asked again after
// growing pauses, and network and class paths are re-polled until their real icon arrives.
// The component (views/SysIcon.vue) holds one controller and draws its state.
import { reactive } from 'vue';
import { fileCategory } from './names.js';
import { iconKey, thumbKey } from './iconLoader.js';

export const RETRY_DELAYS = [600, 1500, 4000, 10000, 20000];
export const DEVICE_THUMB_RETRIES = [4000, 15000];

// The icon size asked for an item shown at `size` pixels: twice that, within 32 to 256.
export const requestSize = (size) => Math.min(256, Math.max(32, 2 * (Number(size) || 0)));

const isDriveRoot = (path) => /^[a-z]:\\$/i.test(path);
const isServerOrShare = (path) => /^\\\\[^\\]+(\\[^\\]+)?\\?$/.test(path);

// Paths whose first answer is a substitute that a background extraction replaces later.
export function needsRepoll(path, isDir) {
  return path.startsWith('::{') || isServerOrShare(path) || (!isDir && path.startsWith('\\\\'));
}

const extensionOf = (name) => {
  const i = String(name).lastIndexOf('.');
  return i > 0 ? String(name).slice(i + 1).toLowerCase() : '';
};

export const iconURL = (text) => (!text ? '' : text.startsWith('data:') ? text : `data:image/png;base64,${text}`);
const isImageURL = (text) => typeof text === 'string' && /^data:image\//i.test(text);

export function createSysIconController({
  loader, service, log = () => {}, codecClaims = () => false, codecDir = () => '',
  setTimer = (fn, ms) => setTimeout(fn, ms), clearTimer = (t) => clearTimeout(t),
}) {
  const state = reactive({ src: '', thumb: false, done: false });
  let item = { path: '', size: 32, isDir: false, name: '' };
  let generation = 0;
  let retries = 0;
  let retryTimer = null;
  const deviceTimers = [];
  let request = null; // the AbortController of the icon request under way

  function withdraw() {
    if (request) request.abort();
    request = null;
  }

  const key = () => iconKey(item.path, requestSize(item.size));

  function clearRetry() {
    if (retryTimer != null) clearTimer(retryTimer);
    retryTimer = null;
  }

  function clearDeviceTimers() {
    for (const t of deviceTimers.splice(0)) clearTimer(t);
  }

  function wantsThumb() {
    if (item.isDir || item.size < 32) return false;
    return fileCategory({ name: item.name, isDir: false }) === 'image' || codecClaims(extensionOf(item.name));
  }

  async function fetchThumb(path) {
    const first = async (call) => {
      try {
        const r = await loader.inLane(path, call);
        return isImageURL(r) ? r : '';
      } catch {
        return '';
      }
    };
    let thumb = await first(() => service.GetRealThumb(path));
    if (!thumb) thumb = await first(() => service.GetImageThumb(path));
    if (!thumb && codecClaims(extensionOf(item.name))) {
      try {
        const r = await loader.inLane(path, () => service.GetCodecThumb(path, codecDir()));
        thumb = isImageURL(r) ? r : '';
        log(`[codec] thumb ${path} len=${thumb.length}`);
      } catch (e) {
        log(`[codec] thumb ERR ${path} ${e?.message ?? e}`);
      }
    }
    if (thumb) loader.cache.set(thumbKey(path), thumb);
    return thumb;
  }

  async function load() {
    const mine = ++generation;
    const { path, size, isDir } = item;
    const current = () => mine === generation;
    if (!path) {
      state.src = '';
      state.thumb = false;
      state.done = true;
      return;
    }
    if (wantsThumb()) {
      const thumb = loader.cache.get(thumbKey(path)) || (await fetchThumb(path));
      if (!current()) return;
      if (thumb) {
        clearDeviceTimers();
        state.src = thumb;
        state.thumb = true;
        state.done = true;
        return;
      }
      if (/^mtp:\/\//i.test(path) && !deviceTimers.length) {
        for (const ms of DEVICE_THUMB_RETRIES) deviceTimers.push(setTimer(() => { if (current() || item.path === path) load(); }, ms));
      }
    }
    const req = requestSize(size);
    const k = iconKey(path, req);
    const drive = isDriveRoot(path);
    const cached = loader.cache.get(k);
    if (cached) {
      show(cached, false);
      return;
    }
    if (drive) log(`load ${path} size=${size} isDir=${isDir} reqSize=${req} key=${k} ${loader.iconLaneStats()}`);
    let answer;
    withdraw();
    request = new AbortController();
    try {
      answer = await loader.loadIcon(path, req, isDir, request.signal);
    } catch (e) {
      if (drive) log(`ERR ${path}|${req} ${e?.message ?? e} ${loader.iconLaneStats()}`);
      if (current()) {
        state.src = '';
        state.thumb = false;
        state.done = true;
      }
      return;
    }
    const text = typeof answer === 'string' ? answer : '';
    const provisional = text.startsWith('~');
    const icon = provisional ? text.slice(1) : text;
    if (drive) log(`got ${path}|${req} len=${icon.length}${provisional ? ' provisional' : ''}`);
    if (icon && !provisional) loader.cache.set(k, icon);
    if (!current()) return;
    show(icon, provisional);
    if (icon && needsRepoll(path, isDir)) {
      loader.pollIconUntilChanged(k, () => service.GetIcon(path, req, isDir), icon);
    }
  }

  function show(icon, provisional) {
    state.src = iconURL(icon);
    state.thumb = false;
    state.done = true;
    if (!icon || provisional) {
      if (retryTimer == null && retries < RETRY_DELAYS.length) {
        retryTimer = setTimer(() => {
          retryTimer = null;
          load();
        }, RETRY_DELAYS[retries++]);
      }
    } else {
      clearRetry();
      retries = 0;
    }
  }

  function startOver() {
    clearRetry();
    retries = 0;
    load();
  }

  return {
    state,
    key,
    // A new item (or the first one): retries start again when the path or size changed.
    setItem(next) {
      const previousPath = item.path;
      const changed = next.path !== item.path || next.size !== item.size;
      item = { path: String(next.path ?? ''), size: Number(next.size) || 32, isDir: !!next.isDir, name: String(next.name ?? '') };
      if (changed) {
        clearRetry();
        clearDeviceTimers();
        retries = 0;
        state.done = false;
      }
      // A row given another item (a new folder's listing reuses the rows) must not show the
      // previous item's picture while the new one loads: the placeholder stands in meanwhile.
      if (item.path !== previousPath) {
        state.src = '';
        state.thumb = false;
      }
    },
    load,
    startOver,
    onIconReady(k) {
      if (k === key()) load();
    },
    onItemChanged(path) {
      if (path !== item.path) return;
      loader.cache.delete(thumbKey(item.path));
      startOver();
    },
    onCodecRoutesChanged() {
      if (item.isDir || state.thumb || !codecClaims(extensionOf(item.name))) return;
      loader.cache.delete(thumbKey(item.path));
      load();
    },
    dispose() {
      generation++;
      withdraw();
      clearRetry();
      clearDeviceTimers();
    },
  };
}
