// Keys while a full-window viewer of a built-in plug-in is shown: the viewer's own keys first
// (on the window, before any other handler), and no other key reaches the main window's
// shortcuts, so nothing acts on the panes hidden below. While the page's confirmation dialog is
// open every key goes its usual way, so that dialog answers Enter and Escape.
import { confirmDialog } from '../ops/confirmDialog.js';

// `root()`: the viewer's element; `onKey(ev)`: true when the viewer took the key.
// Answers the function that removes the handlers.
export function guardOverlayKeys(root, onKey) {
  const capture = (ev) => {
    if (confirmDialog.active) return;
    if (onKey(ev)) {
      ev.preventDefault();
      ev.stopImmediatePropagation();
      return;
    }
    const el = root();
    // Keys aimed at the viewer's own fields go on to them and stop at the viewer (below).
    if (!el || !el.contains(ev.target)) ev.stopPropagation();
  };
  const bubble = (ev) => {
    if (!confirmDialog.active) ev.stopPropagation();
  };
  window.addEventListener('keydown', capture, true);
  const el = root();
  el?.addEventListener('keydown', bubble);
  return () => {
    window.removeEventListener('keydown', capture, true);
    el?.removeEventListener('keydown', bubble);
  };
}
