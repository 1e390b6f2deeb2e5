// Remembered sort per folder ("cv-sort-by-dir"): a JSON object from folder key to
// "key:0" (ascending) or "key:1" (descending), at most 512 folders, oldest dropped first.
import { readJsonObject, writeKey } from './storage.js';
import { SORT_KEYS } from './prefs.js';
import { baseNameOf } from './paths.js';

export const KEY_SORT_BY_DIR = 'cv-sort-by-dir';
export const MAX_REMEMBERED_FOLDERS = 512;

const DOWNLOAD_FOLDER_NAMES = new Set(['downloads', '下载', '下載']);

// Only plain drive paths and UNC paths are remembered; locations with "://" are not.
export function takesPartInSortMemory(path) {
  if (typeof path !== 'string' || path.includes('://')) return false;
  return /^[a-z]:([\\/]|$)/i.test(path) || /^\\\\[^\\]/.test(path);
}

export function sortFolderKey(path) {
  let k = path.replace(/\//g, '\\').toLowerCase();
  if (/^[a-z]:$/.test(k)) k += '\\';
  while (k.length > 3 && k.endsWith('\\')) k = k.slice(0, -1);
  return k;
}

function parseStored(value) {
  if (typeof value !== 'string') return null;
  const i = value.lastIndexOf(':');
  if (i < 0) return null;
  const key = value.slice(0, i);
  if (!SORT_KEYS.includes(key)) return null;
  return { key, desc: value.slice(i + 1) === '1' };
}

export function rememberedSortFor(path) {
  if (!takesPartInSortMemory(path)) return null;
  return parseStored(readJsonObject(KEY_SORT_BY_DIR)[sortFolderKey(path)]);
}

// Download folders open newest first; every other folder by name.
export function defaultSortFor(path) {
  const last = baseNameOf(path || '').toLowerCase();
  return DOWNLOAD_FOLDER_NAMES.has(last) ? { key: 'modified', desc: true } : { key: 'name', desc: false };
}

export function sortFor(path) {
  return rememberedSortFor(path) ?? defaultSortFor(path);
}

export function rememberSortFor(path, key, desc) {
  if (!takesPartInSortMemory(path) || !SORT_KEYS.includes(key)) return;
  const map = readJsonObject(KEY_SORT_BY_DIR);
  const folder = sortFolderKey(path);
  const value = `${key}:${desc ? 1 : 0}`;
  if (map[folder] === value) return;
  // A changed folder moves to the newest end, so trimming drops the least recently set ones.
  delete map[folder];
  map[folder] = value;
  const keys = Object.keys(map);
  for (let i = 0; keys.length - i > MAX_REMEMBERED_FOLDERS; i++) delete map[keys[i]];
  writeKey(KEY_SORT_BY_DIR, JSON.stringify(map));
}
