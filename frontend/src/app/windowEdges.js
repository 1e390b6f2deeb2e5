// The frameless window's edges: which resize edge lies under a point of the page.
import { MainWindowResize } from '../gen/fileService.js';
import { isPaneDragActive } from '../panes/paneDrag.js';
import { logSkipped } from './frameNotices.js';

export const EDGE_BAND = 6;

// "n", "s", "w", "e", "nw", "ne", "sw", "se" or '' for a point (x, y) of a page width x height.
export function edgeAt(x, y, width, height) {
  const n = y <= EDGE_BAND;
  const s = y >= height - EDGE_BAND;
  const w = x <= EDGE_BAND;
  const e = x >= width - EDGE_BAND;
  return (n ? 'n' : s ? 's' : '') + (w ? 'w' : e ? 'e' : '');
}

const CURSORS = { n: 'ns', s: 'ns', w: 'ew', e: 'ew', nw: 'nwse', se: 'nwse', ne: 'nesw', sw: 'nesw' };
export const cursorClassOf = (edge) => (edge ? `edge-${CURSORS[edge]}` : '');

// Installs the handlers; `setCursor(className)` and `isMaximised()` come from the root.
export function installEdgeResize(setCursor, isMaximised) {
  const blocked = () => isMaximised() || isPaneDragActive();
  const onMove = (ev) => {
    setCursor(blocked() ? '' : cursorClassOf(edgeAt(ev.clientX, ev.clientY, window.innerWidth, window.innerHeight)));
  };
  const onDown = (ev) => {
    if (ev.button !== 0 || blocked()) return;
    const edge = edgeAt(ev.clientX, ev.clientY, window.innerWidth, window.innerHeight);
    if (!edge) return;
    ev.preventDefault();
    ev.stopPropagation();
    MainWindowResize(edge).catch((e) => logSkipped('MainWindowResize', e));
  };
  window.addEventListener('mousemove', onMove, true);
  window.addEventListener('mousedown', onDown, true);
  return () => {
    window.removeEventListener('mousemove', onMove, true);
    window.removeEventListener('mousedown', onDown, true);
  };
}
