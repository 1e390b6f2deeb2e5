// Handing activation back to the main window after a click into the page, except around drags
// out of the window and for releases of presses on a scroll bar.
import { ActivateMainWindow, LogDiag } from '../gen/fileService.js';

export const AFTER_DRAG_MS = 500;
export const LOG_EVERY_MS = 2000;

// Whether a press at (clientX, clientY) hit the scroll bar of the pressed element.
export function pressOnScrollBar(el, clientX, clientY) {
  if (!el || typeof el.getBoundingClientRect !== 'function') return false;
  const r = el.getBoundingClientRect();
  const x = clientX - r.left - (el.clientLeft || 0);
  const y = clientY - r.top - (el.clientTop || 0);
  if (el.scrollHeight > el.clientHeight && x > el.clientWidth) return true;
  if (el.scrollWidth > el.clientWidth && y > el.clientHeight) return true;
  return false;
}

export function installActivation(now = () => Date.now()) {
  let dragging = false;
  let dragEndedAt = -Infinity;
  let lastLog = -Infinity;
  let pressOnBar = false;
  const onStart = () => { dragging = true; };
  const onEnd = () => { dragging = false; dragEndedAt = now(); };
  const onDown = (ev) => { pressOnBar = pressOnScrollBar(ev.target, ev.clientX, ev.clientY); };
  const onUp = () => {
    if (dragging || now() - dragEndedAt < AFTER_DRAG_MS || pressOnBar) return;
    ActivateMainWindow().catch(() => {});
    if (now() - lastLog >= LOG_EVERY_MS) {
      lastLog = now();
      LogDiag('[noactivate][front] mouseup -> ActivateMainWindow').catch(() => {});
    }
  };
  window.addEventListener('tarvok-drag-out-start', onStart);
  window.addEventListener('tarvok-drag-out-end', onEnd);
  window.addEventListener('mousedown', onDown, true);
  window.addEventListener('mouseup', onUp, true);
  return () => {
    window.removeEventListener('tarvok-drag-out-start', onStart);
    window.removeEventListener('tarvok-drag-out-end', onEnd);
    window.removeEventListener('mousedown', onDown, true);
    window.removeEventListener('mouseup', onUp, true);
  };
}
