// How drives are named and drawn in the sidebar and the home view: labels, the location a
// click opens, the key of the drive's icon, the card caption and the usage bar.
import { formatSize } from '../shared/format.js';

const text = (v) => (typeof v === 'string' ? v : '');
const hasText = (v) => text(v).trim() !== '';
const bytes = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function driveKind(drive) {
  if (drive?.isDevice) return 'device';
  if (drive?.isNetwork) return 'network';
  return 'local';
}

export function driveLabel(drive) {
  const letter = text(drive?.letter);
  const label = text(drive?.label);
  switch (driveKind(drive)) {
    case 'device':
      return hasText(label) ? label : '便携设备';
    case 'network': {
      const unc = hasText(drive.unc) ? ` (${drive.unc})` : '';
      return `${hasText(label) ? label : '网络位置'}${unc} (${letter}:)`;
    }
    default:
      return hasText(label) ? `${label} (${letter}:)` : `本地磁盘 (${letter}:)`;
  }
}

// What a click on the drive opens: a device's own path, else the drive root.
export function driveLocation(drive) {
  return driveKind(drive) === 'device' ? text(drive.path) : `${text(drive?.letter)}:\\`;
}

// Key of the drive in the map of drive icons: the letter, or the device path for a device.
export function driveIconKey(drive) {
  return driveKind(drive) === 'device' ? text(drive.path) : text(drive?.letter);
}

export function driveCaption(drive) {
  if (driveKind(drive) === 'device') return '便携设备 · 双击浏览';
  const total = bytes(drive?.totalBytes);
  if (total <= 0) return '容量未知';
  return `${formatSize(bytes(drive.freeBytes)) || '0 B'} 可用，共 ${formatSize(total)}`;
}

// Used share as a whole percentage (0 to 100) and the mark: "danger" below 10 % free,
// "warn" below 30 %, none for an unknown total.
export function usageBar(drive) {
  const total = bytes(drive?.totalBytes);
  if (total <= 0) return { percent: 0, mark: '' };
  const free = Math.max(0, bytes(drive.freeBytes));
  const used = Math.max(0, total - free);
  const percent = Math.min(100, Math.max(0, Math.round((used / total) * 100)));
  const freeShare = free / total;
  let mark = '';
  if (freeShare < 0.1) mark = 'danger';
  else if (freeShare < 0.3) mark = 'warn';
  return { percent, mark };
}

// An icon text of the native side as an image address: bare Base64 PNG gets its data-URL
// prefix, a complete data URL stays, the provisional mark "~" is dropped, empty stays empty.
export function iconImageUrl(icon) {
  let t = text(icon);
  if (t.startsWith('~')) t = t.slice(1);
  if (!t) return '';
  return t.startsWith('data:') ? t : `data:image/png;base64,${t}`;
}
