// Which sidebar entry is marked as the current location. Candidates come in the order
// pinned items, drives, loaded tree folders, the Network folder, the WebDAV server roots;
// the one with the longest matching path wins, the first among equals.

// A candidate path matches when, without trailing separators, it equals the current path or
// is followed in it by a backslash or a slash (letter case counts).
export function pathCovers(candidate, current) {
  const c = String(candidate ?? '').replace(/[\\/]+$/, '');
  if (!c) return false;
  if (current === c) return true;
  if (!current.startsWith(c)) return false;
  const next = current[c.length];
  return next === '\\' || next === '/';
}

// `candidates`: [{ key, path }] in the order above. Answers the winning key, 'home' for the
// home location, or '' when nothing matches.
export function markedKey(currentPath, candidates) {
  const current = String(currentPath ?? '');
  if (current === '') return 'home';
  let best = '';
  let bestLength = -1;
  for (const { key, path } of candidates) {
    if (!pathCovers(path, current)) continue;
    const length = String(path).replace(/[\\/]+$/, '').length;
    if (length > bestLength) {
      best = key;
      bestLength = length;
    }
  }
  return best;
}
