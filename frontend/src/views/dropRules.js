import { dragOutState } from '../shared/dragOut.js';

// Whether dragged items may be dropped on a folder item or on the view's background, and
// with which effect.

// The folder key the drop rules compare: backslashes, no trailing backslash (roots keep
// theirs), lower case.
export function dropKey(path) {
  let k = String(path ?? '').replace(/\//g, '\\');
  while (k.length > 3 && k.endsWith('\\')) k = k.slice(0, -1);
  return k.toLowerCase();
}

export function parentKey(path) {
  const k = dropKey(path);
  const i = k.lastIndexOf('\\');
  if (i < 0) return '';
  return i === 2 && k[1] === ':' ? k.slice(0, 3) : k.slice(0, i);
}

const copyHeld = (ev) => !!(ev.ctrlKey || ev.metaKey);

export function dropEffect(dragged, ev) {
  return !dragged.length || copyHeld(ev) ? 'copy' : 'move';
}

// Over a folder item: 'none' when the folder is one of the dragged items.
export function folderDropEffect(folderPath, dragged, ev) {
  const key = dropKey(folderPath);
  if (dragged.some((p) => dropKey(p) === key)) return 'none';
  if (dropEffect(dragged, ev) === 'move' && dragged.every((p) => parentKey(p) === key)) return 'none';
  return dropEffect(dragged, ev);
}

// Over the background: an active drag of items that all lie in this folder is refused without Ctrl.
export function backgroundDropEffect(currentDir, dragged, active, ev) {
  const key = dropKey(currentDir);
  if (active && dragged.length && !copyHeld(ev) && dragged.every((p) => parentKey(p) === key)) return 'none';
  return dropEffect(dragged, ev);
}

// Drag-over and drop handlers of folder items (the page's own dragged items): a folder that takes
// the drop is highlighted while the drag is over it, and a drop calls `dropTo` with the folder and
// whether it copies. Files leave the event to the background's rule.
// `dropFrom(dir, ev)` takes a drop of files from other programs and answers whether it did.
// The views call the same handler for dragenter as for dragover: the browser decides whether a
// drop is taken by the last of those events that reached the element under the pointer, and when
// that element is replaced during a drag (an icon that finishes loading), the new one has seen
// only a dragenter. A drop made before the next dragover is then refused unless the dragenter
// was cancelled too.
export function folderDropHandlers(highlight, dropTo, dropFrom) {
  function onItemDragOver(entry, ev) {
    if (!entry.isDir) return;
    ev.stopPropagation();
    const effect = folderDropEffect(entry.path, dragOutState.paths, ev);
    if (effect === 'none') {
      if (ev.dataTransfer) ev.dataTransfer.dropEffect = 'none';
      highlight.value = null;
      return;
    }
    ev.preventDefault();
    if (ev.dataTransfer) ev.dataTransfer.dropEffect = effect;
    highlight.value = entry.path;
  }

  function onItemDrop(entry, ev) {
    if (!entry.isDir) return;
    ev.stopPropagation();
    highlight.value = null;
    if (dropFrom?.(entry.path, ev)) {
      ev.preventDefault();
      return;
    }
    const effect = folderDropEffect(entry.path, dragOutState.paths, ev);
    if (effect === 'none') return;
    ev.preventDefault();
    dropTo(entry.path, effect === 'copy');
  }

  return { onItemDragOver, onItemDrop };
}
