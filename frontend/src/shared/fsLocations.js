// The page's store of file-system plug-ins and their saved locations: the provider list
// (FsProviders) and the location table (FsLocations), each fetched once and kept until a reload
// is forced, the save of one plug-in's list, and the "extfs://" path and source URL of a location.
import { FsLocations, FsProviders, SaveFsLocations } from '../gen/fileService.js';

let fsLocationsCache = null;
let fsProvidersLoad = null;

const parsed = (raw) => (typeof raw === 'string' ? JSON.parse(raw) : raw);

export async function loadFsLocations(force = false) {
  if (fsLocationsCache && !force) return fsLocationsCache;
  try {
    const table = parsed(await FsLocations());
    fsLocationsCache = table && typeof table === 'object' && !Array.isArray(table) ? table : {};
  } catch {
    fsLocationsCache = {};
  }
  return fsLocationsCache;
}

// The provider list; callers while a load runs share it. The start-up's plug-in load fetches it,
// so the first opened file finds it here.
export function loadFsProviders(force = false) {
  if (fsProvidersLoad && !force) return fsProvidersLoad;
  fsProvidersLoad = (async () => {
    try {
      const list = parsed(await FsProviders());
      return Array.isArray(list) ? list.filter((p) => p && typeof p === 'object') : [];
    } catch {
      return [];
    }
  })();
  return fsProvidersLoad;
}

// Saves the plug-in's whole list; a refusal of the native side rejects and leaves the cache.
export async function saveFsLocationList(dirName, list) {
  await SaveFsLocations(dirName, JSON.stringify(list ?? []));
  if (!fsLocationsCache) fsLocationsCache = {};
  fsLocationsCache[dirName] = list ?? [];
}

export const isLocationSource = (source) => !!source && String(source).includes('://');

function hostWithPort(source) {
  try {
    const url = new URL(source);
    return url.hostname ? (url.port ? `${url.hostname}:${url.port}` : url.hostname) : '';
  } catch {
    return '';
  }
}

export function locationDisplayName(source) {
  for (const list of Object.values(fsLocationsCache ?? {})) {
    const hit = (Array.isArray(list) ? list : []).find((e) => e?.source === source);
    if (hit) return hit.name ?? '';
  }
  return hostWithPort(source) || source;
}

// Every byte of the UTF-8 form but letters, digits and -_.!~*'() as %XX.
export function percentEncode(text) {
  let out = '';
  for (const b of new TextEncoder().encode(String(text ?? ''))) {
    const c = String.fromCharCode(b);
    out += /[A-Za-z0-9\-_.!~*'()]/.test(c) ? c : `%${b.toString(16).toUpperCase().padStart(2, '0')}`;
  }
  return out;
}

// The source URL of a location form's values; empty without a scheme or a host. The password is
// never part of it.
export function buildLocationSource(scheme, values = {}) {
  const t = (v) => String(v ?? '').trim();
  const host = t(values.host);
  if (!host || !t(scheme)) return '';
  const port = t(values.port);
  const user = t(values.user);
  let path = t(values.path) || '/';
  if (!path.startsWith('/')) path = `/${path}`;
  path = path.replace(/\/+$/, '');
  return `${t(scheme)}://${user ? `${percentEncode(user)}@` : ''}${host}${port ? `:${port}` : ''}${path}`;
}

function base64UrlOf(text) {
  let bin = '';
  for (const b of new TextEncoder().encode(text)) bin += String.fromCharCode(b);
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function extfsPathOf(dirName, source, rel = '') {
  return `extfs://${dirName}/${base64UrlOf(String(source ?? ''))}/${String(rel ?? '').replace(/^\/+|\/+$/g, '')}`;
}

export function extfsSourceOf(path) {
  const parts = String(path ?? '').slice(8).split('/');
  if (parts.length < 2 || !parts[1]) return null;
  try {
    let b64 = parts[1].replace(/-/g, '+').replace(/_/g, '/');
    while (b64.length % 4) b64 += '=';
    const bin = atob(b64);
    return new TextDecoder('utf-8', { fatal: true }).decode(Uint8Array.from(bin, (c) => c.charCodeAt(0)));
  } catch {
    return null;
  }
}

// The root path of a saved location, or empty when it has no source.
export const locationRootPath = (dirName, entry) => (entry?.source ? extfsPathOf(dirName, entry.source, '') : '');
