// Guarded access to the web view's local storage. Reading or writing may throw
// (storage switched off, quota full, access refused); every failure reads as
// "nothing stored" and writes are dropped, so callers fall back to their defaults.

let backend = null;

function currentStorage() {
  if (backend) return backend;
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// Replaces the storage object (the page uses the browser's; tests hand in their own).
// Passing null returns to the browser's storage.
export function useStorage(storage) {
  backend = storage;
}

export function readKey(key) {
  try {
    const s = currentStorage();
    if (!s) return null;
    const v = s.getItem(key);
    return typeof v === 'string' ? v : null;
  } catch {
    return null;
  }
}

export function writeKey(key, value) {
  try {
    const s = currentStorage();
    if (!s) return false;
    s.setItem(key, String(value));
    return true;
  } catch {
    return false;
  }
}

export function readJsonObject(key) {
  const text = readKey(key);
  if (text == null) return {};
  try {
    const v = JSON.parse(text);
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

export function removeKey(key) {
  try {
    const s = currentStorage();
    if (!s) return false;
    s.removeItem(key);
    return true;
  } catch {
    return false;
  }
}
