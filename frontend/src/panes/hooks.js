// The panes' view of the folder-size store.
import { shallowReactive } from 'vue';

// Measured folder sizes, filled by the folder-size store. `revision` grows with every change so
// that shown lists sorted by size are recomputed; `stateOf` gives 'done', 'pending', 'failed' or ''.
export const folderSizes = shallowReactive({
  revision: 0,
  sizeOf: () => undefined,
  stateOf: () => '',
});
