import { describe, expect, it } from 'vitest';
import {
  createSpeedMeter, opWindowTitle, progressPercent, progressSize, progressTitle, shortDirName,
} from './opTexts.js';

describe('progress texts', () => {
  it.each([
    [0, '0 B'], [-5, '0 B'], [1023, '1023 B'], [1536, '1.5 KB'], [102400, '100 KB'], [99.5 * 1024, '99.5 KB'],
    [5 * 1024 ** 3, '5.0 GB'],
  ])('progress size of %s is %s', (n, text) => expect(progressSize(n)).toBe(text));

  it.each([
    [{ active: false, op: 'move', total: 3 }, '文件操作'],
    [{ active: true, op: 'move', total: 3 }, '正在移动 3 个项目'],
    [{ active: true, op: 'purge', total: 0, elevated: true }, '正在以管理员权限彻底删除'],
    [{ active: true, op: 'delete', total: 1 }, '正在删除 1 个项目'],
    [{ active: true, op: 'webdav-put', total: 2, elevated: true }, '正在以管理员权限复制 2 个项目'],
  ])('window title %o', (p, title) => expect(opWindowTitle(p)).toBe(title));

  it.each([
    [{ cancelling: true, scanning: true, op: 'copy' }, '正在取消…'],
    [{ scanning: true, totalBytes: 0, op: 'move' }, '正在计算大小…'],
    [{ scanning: true, totalBytes: 10, op: 'move', elevated: true }, '正在以管理员权限移动'],
  ])('card title %o', (p, title) => expect(progressTitle(p)).toBe(title));

  it.each([
    [{ totalBytes: 200, doneBytes: 50, curFileDone: 50, current: 1, total: 9 }, 50],
    [{ totalBytes: 100, doneBytes: 90, curFileDone: 30 }, 100],
    [{ totalBytes: 0, current: 1, total: 3 }, 33],
    [{ totalBytes: 0, current: 0, total: 0 }, 0],
  ])('percent of %o is %d', (p, pct) => expect(progressPercent(p)).toBe(pct));

  it('speed: first rate, then smoothed; a drop of the done bytes (a new job) gives 0; no bytes forget the history', () => {
    const m = createSpeedMeter();
    expect(m.sample(true, 1000, 0)).toBe(0);
    expect(m.sample(true, 3000, 1000)).toBe(2000);
    expect(m.sample(true, 7000, 2000)).toBe(Math.round(2000 * 0.6 + 4000 * 0.4));
    expect(m.sample(true, 500, 3000)).toBe(0);
    expect(m.sample(true, 0, 3500)).toBe(0); // nothing done yet: unchanged
    expect(m.sample(false, 0, 4000)).toBe(0);
    expect(m.sample(true, 100, 5000)).toBe(0); // first sample after the reset
  });

  it.each([
    ['D:\\work\\dest\\', 'dest'], ['D:\\', 'D:'], ['D:', 'D:'], ['/mnt/share/x', 'x'], ['\\\\srv\\share', 'share'],
  ])('short name of %s is %s', (dir, name) => expect(shortDirName(dir)).toBe(name));
});
