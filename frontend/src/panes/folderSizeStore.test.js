import { beforeEach, describe, expect, it, vi } from 'vitest';

const svc = await import('../gen/fileService.js');
const store = await import('./folderSizeStore.js');
const { folderSizes } = await import('./hooks.js');
const { sizeCell } = await import('../views/itemCells.js');

const { dirSizeStore, onDirSizeDone, onDirSizeItem, onDirSizeProgress, startDirSizeScan } = store;
const A = 'C:\\data\\A';
const B = 'C:\\data\\B';
const C = 'C:\\data\\C';
const cell = (path) => sizeCell({ isDir: true, path }).text;

describe('folder-size store', () => {
  beforeEach(() => store.resetDirSizeStore());

  it('follows one scan from start to end and drops the events of a replaced scan', async () => {
    const toast = vi.fn();
    await startDirSizeScan([A, B, C], toast, '正在统计');
    expect(svc.StartDirSizeScan).toHaveBeenLastCalledWith([A, B, C]);
    expect(toast).toHaveBeenCalledWith('正在统计');
    expect([cell(A), cell(B), cell(C)]).toEqual(['…', '…', '…']);
    const rev = folderSizes.revision;

    onDirSizeProgress({ opId: 7, done: 0, total: 3, current: 'A', bytes: 2048, files: 2 });
    expect(dirSizeStore).toMatchObject({ opId: 7, scanning: true, current: 'A', bytes: 2048, total: 3 });
    onDirSizeItem({ opId: 7, path: 'c:/data/a', size: 1_024_000, files: 1000, done: 1, total: 3, ok: true });
    onDirSizeItem({ opId: 7, path: B, size: 0, files: 0, done: 2, total: 3, ok: false });
    expect(folderSizes.revision).toBeGreaterThan(rev);
    expect([cell(A), cell(B), cell(C)]).toEqual(['1000 KB', '无法读取', '…']);

    // A scan numbered lower than the newest is stale: nothing changes, nothing to report.
    onDirSizeProgress({ opId: 6, done: 9, total: 9, current: 'old', bytes: 1, files: 1 });
    onDirSizeItem({ opId: 6, path: C, size: 5, ok: true, done: 1, total: 1 });
    expect(onDirSizeDone({ opId: 6, sizes: { [C]: 5 }, scanned: 1, total: 1, failed: 0, canceled: true })).toBeNull();
    expect(dirSizeStore).toMatchObject({ scanning: true, current: 'A', done: 2 });
    expect(cell(C)).toBe('…');

    // The end: a folder still pending without a size gets 0.
    const summary = onDirSizeDone({ opId: 7, sizes: { [A]: 1_024_000, [B]: 0 }, scanned: 3, total: 3, failed: 1, message: '拒绝访问。', canceled: false });
    expect(summary).toEqual({ scanned: 3, failed: 1, canceled: false, message: '拒绝访问。' });
    expect(dirSizeStore).toMatchObject({ scanning: false, current: '' });
    expect([cell(A), cell(B), cell(C)]).toEqual(['1000 KB', '无法读取', '0 B']);
    expect(folderSizes.sizeOf(C)).toBe(0);
  });

  it('leaves unfinished folders unmeasured when cancelled, and clears the marks when the call fails', async () => {
    await startDirSizeScan([A, B], vi.fn());
    onDirSizeItem({ opId: 3, path: A, size: 10, files: 1, done: 1, total: 2, ok: true });
    expect(onDirSizeDone({ opId: 3, sizes: { [A]: 10 }, scanned: 1, total: 2, failed: 0, message: '', canceled: true }))
      .toMatchObject({ canceled: true, scanned: 1 });
    expect([cell(A), cell(B)]).toEqual(['10 B', '']);

    const toast = vi.fn();
    svc.StartDirSizeScan.mockRejectedValueOnce(new Error('参数错误'));
    await startDirSizeScan([A, C], toast);
    expect(toast).toHaveBeenLastCalledWith('参数错误');
    expect(dirSizeStore.scanning).toBe(false);
    expect([cell(A), cell(C)]).toEqual(['', '']);
    svc.StartDirSizeScan.mockRejectedValueOnce({});
    await startDirSizeScan([A], toast);
    expect(toast).toHaveBeenLastCalledWith('统计容量失败');
  });
});
