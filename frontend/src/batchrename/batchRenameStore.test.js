import { beforeEach, describe, expect, it, vi } from 'vitest';
import { entry } from '../panes/testSupport.js';

const service = vi.hoisted(() => ({
  ListDir: vi.fn(async () => []),
  LogDiag: vi.fn(async () => null),
  CancelNetworkEnumerate: vi.fn(async () => null),
  BatchRenameItems: vi.fn(),
}));
vi.mock('../gen/fileService.js', () => service);

const { createPaneView } = await import('../panes/paneView.js');
const { createBatchRenameStore } = await import('./batchRenameStore.js');

const FOLDER = 'C:\\d';
let toast;
let store;
let pane;
beforeEach(async () => {
  toast = vi.fn();
  store = createBatchRenameStore({ service, toast });
  pane = createPaneView(vi.fn(), FOLDER);
  service.ListDir.mockReset().mockResolvedValue([entry(FOLDER, 'a.txt'), entry(FOLDER, 'b.txt')]);
  service.BatchRenameItems.mockReset();
  await pane.load();
});

const pairs = [{ path: 'C:\\d\\a.txt', newName: 'x.txt' }, { path: 'C:\\d\\b.txt', newName: 'y.txt' }];

describe('batch rename from the frame', () => {
  it('needs two targets', () => {
    store.open([entry(FOLDER, 'a.txt')], pane);
    expect(toast).toHaveBeenCalledWith('批量重命名需要选中至少 2 项');
    expect(store.state.items).toBeNull();
  });

  it('renames, reloads the pane and selects the renamed items, the first as anchor', async () => {
    store.open([entry(FOLDER, 'a.txt', { extra: 1 }), { ...entry(FOLDER, 'b.txt'), isDir: true }], pane);
    expect(store.state.items).toEqual([{ path: 'C:\\d\\a.txt', name: 'a.txt', isDir: false }, { path: 'C:\\d\\b.txt', name: 'b.txt', isDir: true }]);
    service.ListDir.mockResolvedValue([entry(FOLDER, 'x.txt'), entry(FOLDER, 'y.txt'), entry(FOLDER, 'z.txt')]);
    service.BatchRenameItems.mockResolvedValue({ done: 2, paths: ['c:/d/Y.TXT', '', 'C:\\d\\x.txt'], failed: [] });
    await store.confirm(pairs);
    expect(service.BatchRenameItems).toHaveBeenCalledWith(pairs);
    expect(store.state.items).toBeNull();
    expect(pane.state.selectedPaths).toEqual(['C:\\d\\y.txt', 'C:\\d\\x.txt']);
    expect(pane.state.anchorPath).toBe('C:\\d\\y.txt');
    expect(toast).toHaveBeenCalledWith('已改名 2 项');
  });

  it.each([
    [{ done: 1, paths: ['C:\\d\\x.txt', ''], failed: ['第 2 项 b.txt → y.txt：拒绝访问'] }, '已改名 1 项，1 项失败：第 2 项 b.txt → y.txt：拒绝访问'],
    [{ done: 0, paths: ['', '', '', ''], failed: ['f1', 'f2', 'f3', 'f4'] }, '已改名 0 项，4 项失败：f1；f2；f3'],
  ])('lists at most three failures: %j', async (result, text) => {
    store.open([entry(FOLDER, 'a.txt'), entry(FOLDER, 'b.txt')], pane);
    service.BatchRenameItems.mockResolvedValue(result);
    await store.confirm(pairs);
    expect(toast).toHaveBeenCalledWith(text);
  });

  it.each([
    [new Error('第 2 项的目标「y.txt」已存在同名项目'), '第 2 项的目标「y.txt」已存在同名项目'],
    [null, '批量重命名失败'],
  ])('a refused batch toasts %s', async (error, text) => {
    store.open([entry(FOLDER, 'a.txt'), entry(FOLDER, 'b.txt')], pane);
    service.BatchRenameItems.mockRejectedValue(error);
    await store.confirm(pairs);
    expect(toast).toHaveBeenCalledWith(text);
    expect(store.state.items).toBeNull();
  });
});
