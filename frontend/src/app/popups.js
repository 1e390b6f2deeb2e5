// Registry of the page's pop-ups (tab menu, colour palette, context menu, ...): each registers
// its close action under a name, and opening one closes the others.
const closers = new Map();

export function registerPopup(name, close) {
  closers.set(name, close);
  return () => { if (closers.get(name) === close) closers.delete(name); };
}

// Runs every close action but the named one; the empty name closes them all.
export function closeOtherMenus(name = '') {
  for (const [key, close] of closers) {
    if (key === name) continue;
    try {
      close();
    } catch {
      // one pop-up failing to close doesn't keep the others open
    }
  }
}
