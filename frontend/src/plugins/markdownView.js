// What the Markdown preview decides apart from rendering: which pictures it reads from disk and
// where they lie, their types, and which links it opens.

export const PICTURE_READ_LIMIT = 20971520;

const PICTURE_TYPES = {
  png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', bmp: 'image/bmp', webp: 'image/webp',
  svg: 'image/svg+xml', ico: 'image/x-icon', avif: 'image/avif',
};

export function pictureType(path) {
  const name = String(path ?? '').split(/[\\/]/).pop();
  const dot = name.lastIndexOf('.');
  return (dot >= 0 && PICTURE_TYPES[name.slice(dot + 1).toLowerCase()]) || 'application/octet-stream';
}

// Pictures with an address of their own kind are never read from disk: web addresses, data
// addresses and file addresses.
export function isDiskPictureAddress(address) {
  const a = String(address ?? '');
  return a !== '' && !/^(https?:|data:|file:)/i.test(a);
}

// A picture's inline data address, shown as it is.
export const isDataPicture = (address) => /^data:image\//i.test(String(address ?? ''));

// The file a picture address names, beside the Markdown file at `markdownPath`: the address
// percent-decoded (taken as it is when that fails) and resolved against the file's folder, both
// split at "\" and "/"; "." parts are skipped and ".." drops the last part while more than one
// remains. A local or network folder ("\\server\share") is joined with "\"; a location of the
// program's own ("webdav://", "extfs://", "mtp://") keeps its prefix and is joined with "/".
export function resolvePictureAddress(markdownPath, address) {
  let decoded = String(address ?? '');
  try {
    decoded = decodeURIComponent(decoded);
  } catch {
    // undecodable: as it is
  }
  const path = String(markdownPath ?? '');
  const cut = Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
  let folder = cut >= 0 ? path.slice(0, cut) : '';
  let prefix = '';
  let sep = '\\';
  const scheme = /^[a-z][a-z0-9+.-]*:\/\//i.exec(folder);
  if (scheme) {
    prefix = scheme[0];
    folder = folder.slice(prefix.length);
    sep = '/';
  } else if (folder.startsWith('\\\\')) {
    prefix = '\\\\';
  }
  const parts = [];
  for (const part of [...folder.split(/[\\/]/), ...decoded.split(/[\\/]/)]) {
    if (!part || part === '.') continue;
    if (part === '..') {
      if (parts.length > 1) parts.pop();
      continue;
    }
    parts.push(part);
  }
  return prefix + parts.join(sep);
}

// The address a clicked link opens outside the program, or '' when the click does nothing.
export function externalLinkOf(href) {
  const h = String(href ?? '').trim();
  return /^https?:/i.test(h) ? h : '';
}
