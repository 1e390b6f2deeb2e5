// Helpers of the pane tests: promises resolved by hand, a memory storage and entry records.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

export function memoryStorage(initial = {}) {
  const map = new Map(Object.entries(initial));
  return {
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
    clear: () => map.clear(),
    map,
  };
}

export function entry(folder, name, extra = {}) {
  const sep = folder.endsWith('\\') ? '' : '\\';
  const i = name.lastIndexOf('.');
  return {
    name,
    path: folder + sep + name,
    isDir: false,
    size: 1,
    modified: 1,
    extension: i < 0 ? '' : name.slice(i + 1),
    hidden: false,
    ...extra,
  };
}

export const dir = (folder, name, extra = {}) => entry(folder, name, { isDir: true, size: 0, extension: '', ...extra });

export const flush = () => new Promise((r) => setTimeout(r, 0));
