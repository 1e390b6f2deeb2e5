// Dragging items out of the window: a press on an item becomes a drag once the pointer has moved
// 6 px. While the drag runs the page-wide drag record holds the paths; after it, clicks are
// swallowed for 500 ms so that the release doesn't count as a click somewhere.
//
// Where the page's surface takes native drops (an embedded web view), the drag is the system's
// (StartFileDrag), whose drag events reach the page like any other. A browser window beside the
// program never sees the system's drag, so there the page carries the drag itself while the pointer
// is over the page, and hands it to the system's drag when the pointer leaves the window (towards
// another program); the window shell's capability report tells which surface the page is in.
import { StartFileDrag } from '../gen/fileService.js';
import { beginDragOut, endDragOut } from '../shared/dragOut.js';
import { surfaceCapabilities } from '../shared/surface.js';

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
    if (surfaceCapabilities().nativeDrops || (await carryInPage(e)) === 'left') await systemDrag(paths);
    endDragOut();
    onEnd();
    swallowUntil = Date.now() + SWALLOW_MS;
    window.dispatchEvent(new Event('tarvok-drag-out-end'));
  }
  window.addEventListener('mousemove', move, true);
  window.addEventListener('mouseup', stop, true);
}

async function systemDrag(paths) {
  try {
    await StartFileDrag(paths);
  } catch {
    // no system drag (not available): nothing was moved
  }
}

const CURSORS = { copy: 'copy', move: 'move', none: 'no-drop' };

// The page's own drag: the element under the pointer is given the drag events a native drag
// would give it (so the views' drop rules, highlights and drops apply unchanged), Ctrl copies,
// Escape, a lost focus or a button released unseen gives up, and the release drops where the last
// drag-over was accepted. Answers how it ended: "dropped", "cancelled" or "left" (the pointer left
// the window with the button still held).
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
    const outside = () => last.clientX < 0 || last.clientY < 0 || last.clientX >= window.innerWidth || last.clientY >= window.innerHeight;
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
    function finish(how) {
      window.removeEventListener('mousemove', onMove, true);
      window.removeEventListener('mouseup', onUp, true);
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('keyup', onKey, true);
      window.removeEventListener('blur', onBlur);
      document.documentElement.style.cursor = savedCursor;
      if (target) fire(target, how === 'dropped' && accepted ? 'drop' : 'dragleave');
      resolve(how);
    }
    const onMove = (e) => {
      last = { clientX: e.clientX, clientY: e.clientY, ctrlKey: e.ctrlKey || e.metaKey, shiftKey: e.shiftKey };
      if (!(e.buttons & 1)) {
        finish('cancelled');  // released where the page could not see it
        return;
      }
      if (outside()) {
        finish('left');
        return;
      }
      over();
    };
    const onUp = (e) => {
      e.preventDefault();
      last = { clientX: e.clientX, clientY: e.clientY, ctrlKey: e.ctrlKey || e.metaKey, shiftKey: e.shiftKey };
      if (outside()) {
        finish('cancelled');
        return;
      }
      over();
      finish('dropped');
    };
    const onKey = (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        finish('cancelled');
        return;
      }
      if (e.key === 'Control' || e.key === 'Meta') {
        last = { ...last, ctrlKey: e.type === 'keydown' };
        over();
      }
    };
    const onBlur = () => finish('cancelled');
    window.addEventListener('mousemove', onMove, true);
    window.addEventListener('mouseup', onUp, true);
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('keyup', onKey, true);
    window.addEventListener('blur', onBlur);
    over();
  });
}
