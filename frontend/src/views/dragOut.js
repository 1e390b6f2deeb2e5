// Dragging items out of the window: a press on an item becomes a system drag once the pointer
// has moved 6 px. While the drag runs the page-wide drag record holds the paths; after it, clicks
// are swallowed for 500 ms so that the release doesn't count as a click somewhere.
//
// A page surface without native drops (a browser window beside the program, not a web view in
// it) never sees the system's drag: its call ends at once while the button is still held, and no
// drag event reaches the page. The page then carries the drag itself until the button goes up.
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
    const seen = watchDrag();
    try {
      await StartFileDrag(paths);
    } catch {
      // no system drag (not available): nothing was moved
    }
    seen.end();
    if (!seen.dragEvents && !seen.released) await carryInPage(e);
    endDragOut();
    onEnd();
    swallowUntil = Date.now() + SWALLOW_MS;
    window.dispatchEvent(new Event('tarvok-drag-out-end'));
  }
  window.addEventListener('mousemove', move, true);
  window.addEventListener('mouseup', stop, true);
}

// Whether the system's drag reached the page (any drag event) and whether the button went up
// while its call ran.
function watchDrag() {
  const seen = { dragEvents: false, released: false };
  const onDrag = () => { seen.dragEvents = true; };
  const onUp = () => { seen.released = true; };
  const types = ['dragenter', 'dragover', 'drop'];
  for (const t of types) window.addEventListener(t, onDrag, true);
  window.addEventListener('mouseup', onUp, true);
  seen.end = () => {
    for (const t of types) window.removeEventListener(t, onDrag, true);
    window.removeEventListener('mouseup', onUp, true);
  };
  return seen;
}

const CURSORS = { copy: 'copy', move: 'move', none: 'no-drop' };

// The page's own drag: the element under the pointer is given the drag events a native drag
// would give it (so the views' drop rules, highlights and drops apply unchanged), Ctrl copies,
// Escape gives up, and the release drops where the last drag-over was accepted.
function carryInPage(start) {
  return new Promise((resolve) => {
    const data = new DataTransfer();
    let target = null;
    let accepted = false;
    let last = { clientX: start.clientX, clientY: start.clientY, ctrlKey: !!start.ctrlKey, shiftKey: !!start.shiftKey };
    const savedCursor = document.documentElement.style.cursor;
    const fire = (el, type, related = null) => el.dispatchEvent(new DragEvent(type, {
      bubbles: true, cancelable: true, composed: true, dataTransfer: data, relatedTarget: related, ...last,
    }));
    function over() {
      const el = document.elementFromPoint(last.clientX, last.clientY);
      if (el !== target) {
        if (target) fire(target, 'dragleave', el);
        if (el) fire(el, 'dragenter', target);
        target = el;
      }
      data.dropEffect = 'none';
      accepted = !!el && !fire(el, 'dragover');
      const effect = accepted ? (data.dropEffect === 'none' ? (last.ctrlKey ? 'copy' : 'move') : data.dropEffect) : 'none';
      document.documentElement.style.cursor = CURSORS[effect] ?? 'default';
    }
    function finish(drop) {
      window.removeEventListener('mousemove', onMove, true);
      window.removeEventListener('mouseup', onUp, true);
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('keyup', onKey, true);
      document.documentElement.style.cursor = savedCursor;
      if (target) fire(target, drop && accepted ? 'drop' : 'dragleave');
      resolve();
    }
    const onMove = (e) => {
      last = { clientX: e.clientX, clientY: e.clientY, ctrlKey: e.ctrlKey || e.metaKey, shiftKey: e.shiftKey };
      over();
    };
    const onUp = (e) => {
      e.preventDefault();
      onMove(e);
      finish(true);
    };
    const onKey = (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        accepted = false;
        finish(false);
        return;
      }
      if (e.key === 'Control' || e.key === 'Meta') {
        last = { ...last, ctrlKey: e.type === 'keydown' };
        over();
      }
    };
    window.addEventListener('mousemove', onMove, true);
    window.addEventListener('mouseup', onUp, true);
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('keyup', onKey, true);
    over();
  });
}
