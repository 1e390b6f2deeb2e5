// Resize drags of the sidebar edge, the information pane edge and the split divider. A shield
// over the whole window keeps the web view's other content from taking the pointer; moves are
// delivered at most once per animation frame, the last position winning.
let active = null;

const raf = (fn) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(fn) : setTimeout(fn, 16));
const cancelRaf = (id) => (typeof cancelAnimationFrame === 'function' ? cancelAnimationFrame(id) : clearTimeout(id));

export function isPaneDragActive() {
  return active !== null;
}

export function beginPaneDrag(cursor = 'col-resize', onMove = () => {}, onEnd = () => {}) {
  endPaneDrag();
  const doc = document;
  const shield = doc.createElement('div');
  shield.className = 'pane-drag-shield';
  Object.assign(shield.style, { position: 'fixed', inset: '0', zIndex: '10000', cursor: cursor || 'col-resize' });
  doc.body.appendChild(shield);
  const saved = { cursor: doc.body.style.cursor, userSelect: doc.body.style.userSelect };
  doc.body.style.cursor = cursor || 'col-resize';
  doc.body.style.userSelect = 'none';

  let pending = null;
  let frame = null;
  const flush = () => {
    frame = null;
    if (pending) {
      const ev = pending;
      pending = null;
      onMove(ev);
    }
  };
  const move = (ev) => {
    pending = ev;
    if (frame === null) frame = raf(flush);
  };
  const end = () => endPaneDrag();
  const hidden = () => { if (doc.visibilityState === 'hidden') endPaneDrag(); };

  window.addEventListener('mousemove', move, true);
  window.addEventListener('mouseup', end, true);
  window.addEventListener('blur', end);
  window.addEventListener('pagehide', end);
  doc.addEventListener('visibilitychange', hidden);
  doc.documentElement.addEventListener('mouseleave', end);

  active = () => {
    if (frame !== null) cancelRaf(frame);
    flush();
    window.removeEventListener('mousemove', move, true);
    window.removeEventListener('mouseup', end, true);
    window.removeEventListener('blur', end);
    window.removeEventListener('pagehide', end);
    doc.removeEventListener('visibilitychange', hidden);
    doc.documentElement.removeEventListener('mouseleave', end);
    shield.remove();
    doc.body.style.cursor = saved.cursor;
    doc.body.style.userSelect = saved.userSelect;
    onEnd();
  };
}

export function endPaneDrag() {
  const finish = active;
  active = null;
  if (finish) finish();
}
