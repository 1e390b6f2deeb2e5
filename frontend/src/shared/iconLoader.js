// The page's icon loader: the requests of every visible item are gathered into batches for
// GetIcons (at most 16 paths, one batch in flight), remote paths go one by one to GetIcon under a
// tight limit, finished icons and thumbnails are kept in one page-wide cache, answers that the
// native side marks provisional or gives as a substitute are asked again, and listeners hear when
// a better icon for a key is known.
//
// Icon texts: bare Base64 PNG, "" for none, a leading "~" for a provisional icon (never cached).
// Cache keys: path "|" size for icons, "thumb|" path for thumbnails (complete data URLs).
import { ref } from 'vue';
import * as fileService from '../gen/fileService.js';

export const BATCH_DELAY_MS = 8;
export const BATCH_PATHS = 16;
export const REPOLL_MS = 3000;
export const REPOLL_TRIES = 20;
export const LANE_LIMITS = { local: 6, net: 2 };

export const iconKey = (path, size) => `${path}|${size}`;
export const thumbKey = (path) => `thumb|${path}`;

export function createIconLoader({ service = fileService, setTimer = (fn, ms) => setTimeout(fn, ms) } = {}) {
  const cache = new Map();
  const sysIconsEnabled = ref(true);
  let remoteLetters = new Set();
  const lanes = {
    local: { limit: LANE_LIMITS.local, active: 0, queue: [] },
    net: { limit: LANE_LIMITS.net, active: 0, queue: [] },
  };
  const batchQueues = new Map(); // size -> Map(path -> isDir), sizes in order of first use
  const waiters = new Map(); // key -> [{resolve, reject}]
  let batchInFlight = false;
  let batchScheduled = false;
  const repolling = new Set();
  const listeners = new Set();

  function isRemotePath(path) {
    const p = String(path ?? '');
    if (/^mtp:\/\//i.test(p) || p.startsWith('::{') || p.startsWith('\\\\') || p.startsWith('//')) return true;
    return /^[a-z]:/i.test(p) && remoteLetters.has(p[0].toUpperCase());
  }

  function pump(lane) {
    while (lane.active < lane.limit && lane.queue.length) {
      const job = lane.queue.shift();
      lane.active++;
      Promise.resolve()
        .then(job.run)
        .then(job.resolve, job.reject)
        .finally(() => {
          lane.active--;
          pump(lane);
        });
    }
  }

  // Runs `run` in the lane of `path` (net for remote paths, else local), first in first out.
  function inLane(path, run) {
    const lane = isRemotePath(path) ? lanes.net : lanes.local;
    return new Promise((resolve, reject) => {
      lane.queue.push({ run, resolve, reject });
      pump(lane);
    });
  }

  function scheduleBatch() {
    if (batchScheduled || batchInFlight) return;
    batchScheduled = true;
    setTimer(runBatch, BATCH_DELAY_MS);
  }

  function queuedPaths() {
    for (const q of batchQueues.values()) if (q.size) return true;
    return false;
  }

  async function runBatch() {
    batchScheduled = false;
    if (batchInFlight) return;
    let size;
    let queue;
    for (const [s, q] of batchQueues) {
      if (q.size) {
        size = s;
        queue = q;
        break;
      }
    }
    if (!queue) return;
    const paths = [];
    const flags = [];
    for (const [path, isDir] of queue) {
      if (paths.length >= BATCH_PATHS) break;
      paths.push(path);
      flags.push(isDir);
    }
    for (const p of paths) queue.delete(p);
    batchInFlight = true;
    try {
      let answers;
      try {
        answers = await service.GetIcons(paths, size, flags);
      } catch (e) {
        for (const p of paths) settle(iconKey(p, size), (w) => w.reject(e));
        return;
      }
      for (const p of paths) {
        const raw = answers && typeof answers === 'object' ? answers[p] : '';
        const icon = typeof raw === 'string' ? raw : '';
        const key = iconKey(p, size);
        if (icon && !icon.startsWith('~')) cache.set(key, icon);
        settle(key, (w) => w.resolve(icon));
      }
    } finally {
      batchInFlight = false;
      if (queuedPaths()) scheduleBatch();
    }
  }

  function settle(key, fn) {
    const list = waiters.get(key) ?? [];
    waiters.delete(key);
    for (const w of list) fn(w);
  }

  // `signal` (an AbortSignal) withdraws the request of an item that is no longer shown: its
  // promise then never settles, and a path nobody waits for any more leaves the batch queue
  // unless its batch is already under way. A fast scroll so asks only for what stays on screen.
  function loadIcon(path, size, isDir = false, signal = null) {
    if (!path) return Promise.resolve('');
    const key = iconKey(path, size);
    if (cache.has(key)) return Promise.resolve(cache.get(key));
    if (isRemotePath(path)) {
      return inLane(path, () => service.GetIcon(path, size, !!isDir)).then((s) => (typeof s === 'string' ? s : ''));
    }
    if (signal?.aborted) return new Promise(() => {});
    return new Promise((resolve, reject) => {
      let list = waiters.get(key);
      if (!list) {
        list = [];
        waiters.set(key, list);
        let queue = batchQueues.get(size);
        if (!queue) {
          queue = new Map();
          batchQueues.set(size, queue);
        }
        queue.set(path, !!isDir);
      }
      const waiter = { resolve, reject };
      list.push(waiter);
      signal?.addEventListener('abort', () => {
        const now = waiters.get(key);
        if (!now) return;
        const i = now.indexOf(waiter);
        if (i >= 0) now.splice(i, 1);
        const queue = batchQueues.get(size);
        if (!now.length && queue?.has(path)) {
          waiters.delete(key);
          queue.delete(path);
        }
      }, { once: true });
      scheduleBatch();
    });
  }

  function notifyIconReady(key) {
    for (const fn of [...listeners]) {
      try {
        fn(key);
      } catch {
        // one listener's fault stops no other
      }
    }
  }

  function subscribeIconReady(fn) {
    listeners.add(fn);
    return () => listeners.delete(fn);
  }

  // Asks `fetch` again every 3 s, at most 20 times, until it gives a non-empty icon other than
  // `current`; that one is cached and announced.
  function pollIconUntilChanged(key, fetch, current) {
    if (repolling.has(key)) return;
    repolling.add(key);
    let tries = 0;
    const tick = async () => {
      tries++;
      try {
        const answer = await fetch();
        if (typeof answer === 'string' && answer && !answer.startsWith('~') && answer !== current) {
          cache.set(key, answer);
          repolling.delete(key);
          notifyIconReady(key);
          return;
        }
      } catch {
        // asked again on the next tick
      }
      if (tries >= REPOLL_TRIES) repolling.delete(key);
      else setTimer(tick, REPOLL_MS);
    };
    setTimer(tick, REPOLL_MS);
  }

  // "netIconReady" {path, size} (or {data: {path, size}}): the key's cached icon is dropped and
  // every component showing it loads again.
  function onNetIconReady(payload) {
    const p = payload && typeof payload === 'object' && payload.data && typeof payload.data === 'object' ? payload.data : payload;
    if (!p || typeof p.path !== 'string' || typeof p.size !== 'number') return;
    const key = iconKey(p.path, p.size);
    cache.delete(key);
    notifyIconReady(key);
  }

  return {
    cache,
    sysIconsEnabled,
    isRemotePath,
    inLane,
    loadIcon,
    pollIconUntilChanged,
    subscribeIconReady,
    notifyIconReady,
    onNetIconReady,
    setNetworkDriveLetters: (letters) => {
      remoteLetters = new Set((Array.isArray(letters) ? letters : []).map((l) => String(l).slice(0, 1).toUpperCase()).filter(Boolean));
    },
    setSysIconsEnabled: (flag) => { sysIconsEnabled.value = !!flag; },
    clearPageIconCache: () => cache.clear(),
    queuedCount: () => [...batchQueues.values()].reduce((n, q) => n + q.size, 0),
    iconLaneStats: () => `L${lanes.local.active}+${lanes.local.queue.length} N${lanes.net.active}+${lanes.net.queue.length}`,
  };
}

export const iconLoader = createIconLoader();
