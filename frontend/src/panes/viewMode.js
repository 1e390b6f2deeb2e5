// The view of new panes, kept under "cv-view-mode". A stored "list" opens as "details".
import { readKey, writeKey } from '../shared/storage.js';

export const KEY_VIEW_MODE = 'cv-view-mode';
export const VIEW_MODES = Object.freeze(['grid', 'card', 'details', 'list', 'columns']);

export function readViewMode() {
  const v = readKey(KEY_VIEW_MODE);
  if (v === 'list') return 'details';
  return ['grid', 'card', 'details', 'columns'].includes(v) ? v : 'grid';
}

export function storeViewMode(mode) {
  writeKey(KEY_VIEW_MODE, mode);
}
