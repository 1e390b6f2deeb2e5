// Type-ahead: letters typed quickly jump to the first shown item whose name begins with
// them; the same single letter again steps round the items that begin with it.
export const TYPE_AHEAD_MS = 1000;

export function typeAheadFinder({ delayMs = TYPE_AHEAD_MS } = {}) {
  let buffer = '';
  let location = null;
  let timer = null;

  const startsWith = (e, text) => String(e.name ?? '').toLowerCase().startsWith(text);

  // Index of the chosen item in `shown`, or -1.
  function find(key, where, shown, primaryPath) {
    const k = String(key).toLowerCase();
    if (where !== location) {
      buffer = '';
      location = where;
    }
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => { buffer = ''; timer = null; }, delayMs);
    if (buffer === k) {
      const current = shown.findIndex((e) => e.path === primaryPath);
      for (let step = 1; step <= shown.length; step++) {
        const i = (current + step + shown.length) % shown.length;
        if (startsWith(shown[i], k)) return i;
      }
      return -1;
    }
    buffer += k;
    let i = shown.findIndex((e) => startsWith(e, buffer));
    if (i < 0 && buffer.length > 1) {
      buffer = k;
      i = shown.findIndex((e) => startsWith(e, buffer));
    }
    return i;
  }

  // Selects the chosen item alone (and as the anchor) in the pane and scrolls it into view.
  function press(key, pane, scrollToIndex) {
    const shown = pane.filteredEntries();
    const primary = pane.state.selectedPaths[pane.state.selectedPaths.length - 1];
    const i = find(key, pane.currentPath(), shown, primary);
    if (i >= 0) {
      pane.selectMany([shown[i].path], false);
      if (scrollToIndex) scrollToIndex(i);
    }
    return i;
  }

  return { find, press, reset: () => { buffer = ''; } };
}
