// The files a drag out of the window carries. While it is active, drops that
// arrive from outside the page are ignored (they are our own files coming back).
import { reactive } from 'vue';

export const dragOutState = reactive({ paths: [], active: false });

export function beginDragOut(paths) {
  dragOutState.paths = [...paths];
  dragOutState.active = true;
}

export function endDragOut() {
  dragOutState.paths = [];
  dragOutState.active = false;
}

export function ignoresOutsideDrops() {
  return dragOutState.active;
}
