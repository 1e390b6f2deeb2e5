// Refreshes a pane for changes of its folder on disk. A change the pane cannot take at once
// (it is loading, renaming, awaiting a delete confirmation, or its listing is younger than the
// minimum age) is kept and carried out as soon as the pane can take it, so the listing never
// stays older than the last change; changes that arrive meanwhile fold into that one refresh.
export const CHANGE_RETRY_MS = 250;

// path(): the folder shown; busy(): true while the pane must not re-list; age(): ms since its
// last full load; refresh(): the quiet re-list (a promise).
export function createChangeRefresh({ path, busy, age, refresh }, timers = globalThis) {
  let timer = null;
  let running = false;
  let again = false;

  function note(minimumAge = 0) {
    const folder = path();
    if (!folder) return;
    if (running) {
      again = true;
      return;
    }
    if (timer != null) return;
    const wait = busy() ? CHANGE_RETRY_MS : Math.max(0, minimumAge - age());
    if (wait > 0) {
      // A load of another folder in the meantime covers the change: it is dropped then.
      timer = timers.setTimeout(() => {
        timer = null;
        if (path() === folder) note(minimumAge);
      }, wait);
      return;
    }
    running = true;
    Promise.resolve()
      .then(refresh)
      .catch(() => {})
      .finally(() => {
        running = false;
        if (!again) return;
        again = false;
        if (path() === folder) note(minimumAge);
      });
  }

  return { note, pending: () => timer != null || running };
}
