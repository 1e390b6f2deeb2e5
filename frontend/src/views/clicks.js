// Double clicks as the views count them: a plain left click on the same item as the previous
// plain left click, within 1,500 ms, that the browser counts as at least the second click.
export const DOUBLE_CLICK_MS = 1500;

export function clickTracker({ windowMs = DOUBLE_CLICK_MS, now = () => Date.now() } = {}) {
  let last = null; // {key, at}

  return function isDoubleClick(key, ev) {
    const plain = ev.button === 0 && !ev.ctrlKey && !ev.metaKey && !ev.shiftKey;
    if (!plain) {
      last = null;
      return false;
    }
    const at = now();
    const double = !!last && last.key === key && at - last.at < windowMs && (ev.detail ?? 0) >= 2;
    last = double ? null : { key, at };
    return double;
  };
}
