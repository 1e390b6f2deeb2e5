import { beforeEach, describe, expect, it, vi } from 'vitest';

const service = vi.hoisted(() => ({
  ListDir: vi.fn(async () => []),
  LogDiag: vi.fn(async () => null),
  CancelNetworkEnumerate: vi.fn(async () => null),
  GetUndoState: vi.fn(),
  UndoLast: vi.fn(),
}));
vi.mock('../gen/fileService.js', () => service);

const tabs = await import('../app/tabs.js');
const { createUndoStore, undoHint } = await import('./undoStore.js');

const flush = () => new Promise((r) => setTimeout(r, 0));
// The folders ListDir was asked for since the last reset.
const listed = () => service.ListDir.mock.calls.map((c) => c[0]);

let toast;
let store;
beforeEach(async () => {
  tabs.resetTabs();
  toast = vi.fn();
  store = createUndoStore({ service, toast });
  service.GetUndoState.mockReset().mockResolvedValue({ count: 0, top: null });
  service.UndoLast.mockReset();
  // three tabs: home, C:\Work (split with D:\Other), c:\work\sub
  tabs.openTab('');
  tabs.openTab('C:\\Work');
  tabs.toggleSplit(1, 'v');
  tabs.tabList[1].views[1].navigateTo('D:\\Other');
  tabs.openTab('c:\\work\\sub');
  await flush();
  service.ListDir.mockClear();
});

describe('undo state and hint', () => {
  it.each([
    [{ count: 0, top: null }, '没有可撤销的操作'],
    [{ count: 2, top: { label: '重命名 a.txt', undoable: true, op: 'rename', why: '' } }, '重命名 a.txt'],
    [{ count: 1, top: { label: '删除 3 项', undoable: false, op: 'delete', why: '回收站' } }, '删除 3 项（不可撤销）'],
  ])('%j gives the hint %s', async (answer, hint) => {
    service.GetUndoState.mockResolvedValue(answer);
    await store.refresh();
    expect(store.state.count).toBe(answer.count);
    expect(store.hint()).toBe(hint);
  });

  it('a failed state call counts as an empty history', async () => {
    service.GetUndoState.mockResolvedValue({ count: 3, top: { label: 'x', undoable: true } });
    await store.refresh();
    service.GetUndoState.mockRejectedValue(new Error('no binding'));
    await store.refresh();
    expect(store.state).toEqual({ count: 0, top: null });
    expect(undoHint(store.state)).toBe('没有可撤销的操作');
  });
});

describe('undoLast', () => {
  it('reloads every pane of every tab showing a touched folder, whatever the separators and case', async () => {
    service.UndoLast.mockResolvedValue({ ok: true, op: 'move', message: '已撤销：移动 2 项', dirs: ['c:/WORK/', 'd:\\other\\\\'], failed: [] });
    service.GetUndoState.mockResolvedValue({ count: 4, top: { label: '新建文件夹', undoable: true } });
    await store.undoLast();
    expect(listed().sort()).toEqual(['C:\\Work', 'D:\\Other']);
    expect(toast).toHaveBeenCalledWith('已撤销：移动 2 项');
    expect(store.state.count).toBe(4);
  });

  it('reloads the active pane when no pane shows a touched folder', async () => {
    service.UndoLast.mockResolvedValue({ ok: true, op: 'copy', message: '已撤销：复制 1 项（1 项此前已被删除）', dirs: ['E:\\gone'] });
    await store.undoLast();
    expect(listed()).toEqual(['c:\\work\\sub']);
    expect(toast).toHaveBeenCalledWith('已撤销：复制 1 项（1 项此前已被删除）');
  });

  it.each([
    ['an answer that is not ok', () => service.UndoLast.mockResolvedValue({ ok: false, op: 'delete', message: '删除 a.txt 无法撤销：回收站', dirs: ['C:\\Work'] }), '删除 a.txt 无法撤销：回收站'],
    ['a failed call with a message', () => service.UndoLast.mockRejectedValue(new Error('内部错误')), '内部错误'],
    ['a failed call without one', () => service.UndoLast.mockRejectedValue(undefined), '撤销失败'],
  ])('%s toasts its text, reloads nothing and refreshes the state', async (_, arrange, text) => {
    arrange();
    await store.undoLast();
    expect(toast).toHaveBeenCalledWith(text);
    expect(listed()).toEqual([]);
    expect(service.GetUndoState).toHaveBeenCalled();
  });
});
