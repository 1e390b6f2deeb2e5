// The one order of a listing on the page (the panes, their further columns, the sidebar's folder
// trees): folders first, then the sort key, ties broken by name.
// Names that begin with a CJK ideograph come after all others; names of the same
// kind compare with a Chinese collator (numbers by value, case and accents ignored).

const collator = new Intl.Collator('zh-CN', { numeric: true, sensitivity: 'base' });

export function isCjkIdeograph(cp) {
  return (cp >= 0x4e00 && cp <= 0x9fff)
    || (cp >= 0x3400 && cp <= 0x4dbf)
    || (cp >= 0xf900 && cp <= 0xfaff)
    || (cp >= 0x20000 && cp <= 0x3ffff);
}

function startsWithCjk(name) {
  const cp = name.codePointAt(0);
  return cp !== undefined && isCjkIdeograph(cp);
}

export function compareText(a, b) {
  return collator.compare(a, b);
}

export function compareNames(a, b) {
  const x = String(a ?? '');
  const y = String(b ?? '');
  const cx = startsWithCjk(x);
  const cy = startsWithCjk(y);
  if (cx !== cy) return cx ? 1 : -1;
  return collator.compare(x, y);
}

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// `folderSizeOf(path)` gives a folder's measured size (from the folder-size store), when known.
export function compareEntries(a, b, key, desc = false, folderSizeOf = null) {
  if (!!a.isDir !== !!b.isDir) return a.isDir ? -1 : 1;
  let r = 0;
  if (key === 'size') {
    const size = (e) => (e.isDir ? num(folderSizeOf ? folderSizeOf(e.path) : 0) : num(e.size));
    r = size(a) - size(b);
  } else if (key === 'modified') {
    r = num(a.modified) - num(b.modified);
  } else if (key === 'ext') {
    r = collator.compare(String(a.extension ?? ''), String(b.extension ?? ''));
  }
  if (r === 0) r = compareNames(a.name, b.name);
  return desc ? -r : r;
}

// A sorted copy; the input list stays as it is.
export function sortEntries(list, key, desc = false, folderSizeOf = null) {
  return [...list].sort((a, b) => compareEntries(a, b, key, desc, folderSizeOf));
}
