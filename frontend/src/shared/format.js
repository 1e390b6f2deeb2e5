// Display forms of sizes (bytes) and times (Unix seconds, shown in local time).

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatSize(bytes) {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return '';
  let v = bytes;
  let u = 0;
  while (v >= 1024 && u < UNITS.length - 1) {
    v /= 1024;
    u++;
  }
  // Whole numbers from 10 up and for bytes; one decimal below 10 (9.96 KB shows as 10 KB, not 10.0 KB).
  const text = u === 0 || v >= 10 || Number(v.toFixed(1)) >= 10 ? String(Math.round(v)) : v.toFixed(1);
  return `${text} ${UNITS[u]}`;
}

const two = (n) => String(n).padStart(2, '0');

export function formatTime(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds === 0) return '';
  const d = new Date(seconds * 1000);
  if (Number.isNaN(d.getTime())) return '';
  return `${String(d.getFullYear()).padStart(4, '0')}/${two(d.getMonth() + 1)}/${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}
