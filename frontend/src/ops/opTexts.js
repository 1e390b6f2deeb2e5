// Texts and numbers of the progress and question pages: titles, percentages, the progress size
// format, the speed estimate and the destination's short name.

// The progress card's size format: "0 B" for nothing, no decimal in bytes or from 100 up.
export function progressSize(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n <= 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let v = n;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  const text = u === 0 || v >= 100 ? String(Math.round(v)) : v.toFixed(1);
  return `${text} ${units[u]}`;
}

const VERBS = { move: '正在移动', purge: '正在彻底删除', delete: '正在删除' };

// "正在复制" and the like; "正在以管理员权限复制" when elevated.
export function opVerbTitle(op, elevated) {
  const verb = VERBS[op] || '正在复制';
  return elevated ? verb.replace('正在', '正在以管理员权限') : verb;
}

// The operation window's title bar.
export function opWindowTitle(progress) {
  if (!progress.active) return '文件操作';
  const base = opVerbTitle(progress.op, progress.elevated);
  return progress.total > 0 ? `${base} ${progress.total} 个项目` : base;
}

// The card's title in op mode.
export function progressTitle({ cancelling, scanning, totalBytes, op, elevated }) {
  if (cancelling) return '正在取消…';
  if (scanning && !(totalBytes > 0)) return '正在计算大小…';
  return opVerbTitle(op, elevated);
}

// Done bytes including the current file's, and the percentage of the whole operation.
export function doneBytesOf(p) {
  return (Number(p.doneBytes) || 0) + (Number(p.curFileDone) || 0);
}
export function progressPercent(p) {
  if (p.totalBytes > 0) return Math.min(100, Math.round((doneBytesOf(p) / p.totalBytes) * 100));
  if (!(p.total > 0)) return 0;
  return Math.round(((Number(p.current) || 0) / p.total) * 100);
}
export function filePercent(p) {
  if (!(p.curFileSize > 0)) return 0;
  return Math.min(100, Math.round(((Number(p.curFileDone) || 0) / p.curFileSize) * 100));
}

// The transfer speed in bytes a second, smoothed over the samples it is given.
export function createSpeedMeter() {
  let last = null; // { t, d }
  let speed = 0;
  return {
    get value() { return speed; },
    sample(hasBytes, done, t) {
      if (!hasBytes) {
        speed = 0;
        last = null;
        return speed;
      }
      if (!(done > 0)) return speed;
      if (last) {
        if (done < last.d) {
          speed = 0;
        } else {
          const ms = t - last.t;
          const rate = ms > 0 ? ((done - last.d) / ms) * 1000 : 0;
          if (rate > 0) speed = speed > 0 ? Math.round(speed * 0.6 + rate * 0.4) : rate;
        }
      }
      last = { t, d: done };
      return speed;
    },
  };
}

// The destination folder's short name: a drive as "X:", else the last element.
export function shortDirName(dir) {
  const trimmed = String(dir || '').replace(/[\\/]+$/, '');
  if (/^[A-Za-z]:?$/.test(trimmed)) return `${trimmed[0]}:`;
  const parts = trimmed.split(/[\\/]/);
  return parts[parts.length - 1] || trimmed;
}

const ELEVATE_VERBS = { move: '移动', delete: '删除', purge: '彻底删除' };
export function elevateVerb(op) {
  return ELEVATE_VERBS[op] || '复制';
}
export function isDeletion(op) {
  return op === 'delete' || op === 'purge';
}
