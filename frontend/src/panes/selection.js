// Selection rules over the shown list. Each returns the new {selected, anchor}; the last
// selected path is the primary item.

function indexOfPath(shown, path) {
  if (path == null) return -1;
  return shown.findIndex((e) => e.path === path);
}

function range(shown, from, to) {
  const step = from <= to ? 1 : -1;
  const out = [];
  for (let i = from; ; i += step) {
    out.push(shown[i].path);
    if (i === to) break;
  }
  return out;
}

// Mouse selection: Shift extends from a shown anchor, Ctrl (or the command key) toggles.
export function selectEntryRule(shown, selected, anchor, entry, event = {}) {
  const ai = indexOfPath(shown, anchor);
  const ei = indexOfPath(shown, entry.path);
  if (event.shiftKey && ai >= 0 && ei >= 0) {
    return { selected: range(shown, Math.min(ai, ei), Math.max(ai, ei)), anchor };
  }
  if (event.ctrlKey || event.metaKey) {
    const has = selected.includes(entry.path);
    return { selected: has ? selected.filter((p) => p !== entry.path) : [...selected, entry.path], anchor: entry.path };
  }
  return { selected: [entry.path], anchor: entry.path };
}

// Keyboard selection: with `extend` the range runs from the anchor towards the path, so that
// the path comes last.
export function navSelectRule(shown, selected, anchor, path, extend) {
  if (!extend) return { selected: [path], anchor: path };
  const from = anchor ?? selected[selected.length - 1] ?? path;
  const fi = indexOfPath(shown, from);
  const pi = indexOfPath(shown, path);
  if (fi < 0 || pi < 0) return { selected: [path], anchor: path };
  return { selected: range(shown, fi, pi), anchor: from };
}

export function selectManyRule(selected, anchor, paths, add) {
  const list = Array.isArray(paths) ? paths : [];
  let next;
  if (add) {
    const have = new Set(selected);
    next = [...selected, ...list.filter((p) => !have.has(p))];
  } else {
    next = [...list];
  }
  return { selected: next, anchor: list.length ? list[list.length - 1] : anchor };
}
