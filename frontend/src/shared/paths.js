// Path helpers for local drives, UNC shares, virtual shell folders and the
// "mtp://", "webdav://" and "extfs://" locations.

export const NETWORK_FOLDER = '::{208D2C60-3AEA-1069-A2D7-08002B30309D}';

export function isVirtualPath(path) {
  return typeof path === 'string' && path.startsWith('::{');
}

// "\\server\share" of a network path (trimmed, "/" read as "\"), or '' when it has none; the
// long and device forms ("\\?\", "\\.\") are no network paths.
export function shareRootOf(path) {
  const p = String(path ?? '').trim().replace(/\//g, '\\');
  if (!p.startsWith('\\\\') || p.startsWith('\\\\?\\') || p.startsWith('\\\\.\\')) return '';
  const parts = p.slice(2).split('\\').filter(Boolean);
  return parts.length >= 2 ? `\\\\${parts[0]}\\${parts[1]}` : '';
}

const trimTrailingSeparators = (p) => p.replace(/[\\/]+$/, '');

export function baseNameOf(path) {
  const p = trimTrailingSeparators(String(path ?? ''));
  const i = Math.max(p.lastIndexOf('\\'), p.lastIndexOf('/'));
  return i < 0 ? p : p.slice(i + 1);
}

// Comparison key: forward slashes, no trailing slash, lower case.
export function pathKey(path) {
  return String(path ?? '').replace(/\\/g, '/').replace(/\/+$/, '').toLowerCase();
}

export function isDrivePath(path) {
  return typeof path === 'string' && /^[a-z]:([\\/]|$)/i.test(path);
}

// A drive path or a network path ("\\server..."; not the long and device forms "\\?\", "\\.\").
export const isLocalPath = (p) => isDrivePath(p) || /^\\\\[^\\?.]/.test(p);

// Drive first ("C:" for "C:\"), then one crumb per folder with its accumulated path.
export function driveBreadcrumb(path) {
  if (!isDrivePath(path)) return [];
  const letter = path[0].toUpperCase();
  let acc = `${letter}:\\`;
  const crumbs = [{ label: `${letter}:`, path: acc }];
  for (const part of path.slice(2).split(/[\\/]+/).filter(Boolean)) {
    acc = acc.endsWith('\\') ? acc + part : `${acc}\\${part}`;
    crumbs.push({ label: part, path: acc });
  }
  return crumbs;
}

export function decodePathElement(element) {
  try {
    return decodeURIComponent(element);
  } catch {
    return element;
  }
}

// Portable devices: "mtp://" + device id + "/" + elements.
export function isMtpPath(path) {
  return typeof path === 'string' && path.slice(0, 6).toLowerCase() === 'mtp://';
}

export function mtpDeviceId(path) {
  if (!isMtpPath(path)) return '';
  const rest = path.slice(6);
  const i = rest.indexOf('/');
  return i < 0 ? rest : rest.slice(0, i);
}

export function mtpRootOf(path) {
  return isMtpPath(path) ? `mtp://${mtpDeviceId(path)}/` : '';
}

export function mtpElementsOf(path) {
  if (!isMtpPath(path)) return [];
  const rest = path.slice(6);
  const i = rest.indexOf('/');
  if (i < 0) return [];
  return rest.slice(i + 1).split('/').filter(Boolean).map(decodePathElement);
}

// Source of an "extfs://" path: unpadded URL-safe Base64 of its UTF-8 text; null when it doesn't decode.
export function decodeExtFsSource(encoded) {
  try {
    let b64 = encoded.replace(/-/g, '+').replace(/_/g, '/');
    if (b64.length % 4 === 1) return null;
    while (b64.length % 4) b64 += '=';
    const bin = atob(b64);
    const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

function dropLast(parts) {
  return parts.slice(0, -1).join('/');
}

// Parent location, or null when there is none.
export function parentPathOf(path) {
  const p = trimTrailingSeparators(String(path ?? ''));
  if (p === '') return null;
  const lower = p.toLowerCase();

  if (lower.startsWith('webdav://')) {
    const rest = p.slice(9);
    const i = rest.indexOf('/');
    if (i < 0) return null;
    const server = rest.slice(0, i);
    return `webdav://${server}/${dropLast(rest.slice(i + 1).split('/'))}`;
  }

  if (lower.startsWith('extfs://')) {
    const parts = p.slice(8).split('/');
    if (parts.length < 2) return null;
    if (parts.length === 2) {
      const source = decodeExtFsSource(parts[1]);
      if (source == null || source.includes('://')) return null;
      return parentPathOf(source);
    }
    return `extfs://${parts[0]}/${parts[1]}` + (parts.length > 3 ? `/${dropLast(parts.slice(2))}` : '');
  }

  if (isMtpPath(p)) {
    const rest = p.slice(6);
    const i = rest.indexOf('/');
    if (i < 0) return null;
    const elements = rest.slice(i + 1).split('/');
    const up = dropLast(elements);
    return `mtp://${rest.slice(0, i)}/` + (up ? `${up}/` : '');
  }

  if (/^[a-z]:$/i.test(p)) return null;

  if (/^[\\/]{2}/.test(p)) {
    const parts = p.slice(2).split(/[\\/]+/).filter(Boolean);
    if (parts.length <= 1) return NETWORK_FOLDER;
    const i = Math.max(p.lastIndexOf('\\'), p.lastIndexOf('/'));
    return p.slice(0, i);
  }

  const i = Math.max(p.lastIndexOf('\\'), p.lastIndexOf('/'));
  if (i <= 0) return null;
  const up = p.slice(0, i);
  return /^[a-z]:$/i.test(up) ? `${up}\\` : up;
}

// The lexical clean of a typed drive or UNC path, the same the native side applies before it
// touches a path: separators become backslashes, empty and "." elements go, ".." drops the
// element before it but never climbs above the drive root or the share ("\\server\share"), and
// a trailing separator goes except at a drive root. A bare drive ("d:") becomes its root
// ("D:\"). Anything else (virtual folders, device, server and plug-in locations, bare servers,
// "\\?\" paths and relative texts) is returned as it is.
export function cleanPath(path) {
  const p = String(path ?? '');
  if (/^[a-z]:$/i.test(p)) return `${p[0].toUpperCase()}:\\`;
  let root;
  let rest;
  if (/^[a-z]:[\\/]/i.test(p)) {
    root = `${p.slice(0, 2)}\\`;
    rest = p.slice(3);
  } else if (/^[\\/]{2}[^\\/?.]/.test(p)) {
    const parts = p.slice(2).split(/[\\/]+/);
    if (parts.length < 2 || ['', '.', '..'].includes(parts[1])) return p;
    root = `\\\\${parts[0]}\\${parts[1]}`;
    rest = parts.slice(2).join('\\');
  } else {
    return p;
  }
  const kept = [];
  for (const element of rest.split(/[\\/]+/)) {
    if (element === '' || element === '.') continue;
    if (element === '..') kept.pop();
    else kept.push(element);
  }
  if (!kept.length) return root;
  return root.endsWith('\\') ? root + kept.join('\\') : `${root}\\${kept.join('\\')}`;
}
