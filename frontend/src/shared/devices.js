// Labels of connected portable devices, keyed by lowered device root ("mtp://id/").
import { reactive } from 'vue';
import { mtpRootOf } from './paths.js';

export const deviceLabels = reactive(new Map());

// Rebuilt from each drive list (the `Drive` records of GetDrives).
export function rebuildDeviceLabels(drives) {
  deviceLabels.clear();
  for (const d of Array.isArray(drives) ? drives : []) {
    if (!d || !d.isDevice || typeof d.path !== 'string') continue;
    const root = mtpRootOf(d.path);
    if (!root) continue;
    const label = typeof d.label === 'string' && d.label.trim() !== '' ? d.label : '便携设备';
    deviceLabels.set(root.toLowerCase(), label);
  }
}

export function deviceLabelOf(path) {
  const root = mtpRootOf(path);
  return (root && deviceLabels.get(root.toLowerCase())) || '设备';
}
