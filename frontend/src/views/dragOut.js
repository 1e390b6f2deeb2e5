// Dragging items out of the window: a press on an item becomes a system drag once the pointer
// has moved 6 px. While the drag runs the page-wide drag record holds the paths; after it, clicks
// are swallowed for 500 ms so that the release doesn't count as a click somewhere.
import { StartFileDrag } from '../gen/fileService.js';
import { beginDragOut, endDragOut } from '../shared/dragOut.js';

export const DRAG_THRESHOLD_SQ = 36;
export const SWALLOW_MS = 500;

let swallowUntil = 0;
let installed = false;

function swallow(ev) {
  if (Date.now() < swallowUntil) {
    ev.stopPropagation();
    ev.preventDefault();
  }
}

function installSwallow() {
  if (installed || typeof window === 'undefined') return;
  installed = true;
  window.addEventListener('click', swallow, true);
  window.addEventListener('dblclick', swallow, true);
}

const inField = (el) => !!el?.closest?.('input, textarea, [contenteditable="true"]');

// `pathsFor(entry)` gives the dragged paths; `onEnd` runs after the drag (clears highlights).
export function pressForDrag(entry, ev, pathsFor, onEnd = () => {}) {
  if (ev.button !== 0 || inField(ev.target)) return;
  installSwallow();
  const x0 = ev.clientX;
  const y0 = ev.clientY;
  const paths = pathsFor(entry);
  const stop = () => {
    window.removeEventListener('mousemove', move, true);
    window.removeEventListener('mouseup', stop, true);
  };
  async function move(e) {
    const dx = e.clientX - x0;
    const dy = e.clientY - y0;
    if (dx * dx + dy * dy < DRAG_THRESHOLD_SQ) return;
    stop();
    window.dispatchEvent(new Event('tarvok-drag-out-start'));
    beginDragOut(paths);
    try {
      await StartFileDrag(paths);
    } catch {
      // no system drag (not available): nothing was moved
    }
    endDragOut();
    onEnd();
    swallowUntil = Date.now() + SWALLOW_MS;
    window.dispatchEvent(new Event('tarvok-drag-out-end'));
  }
  window.addEventListener('mousemove', move, true);
  window.addEventListener('mouseup', stop, true);
}
