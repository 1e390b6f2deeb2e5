import { describe, expect, it, vi } from 'vitest';
import { deferred, flush } from '../panes/testSupport.js';

const { createPinsStore, defaultGroupName } = await import('./pinsStore.js');

const DESKTOP = { name: '桌面', path: 'C:\\Users\\u\\Desktop', pinned: false };
const pin = (path, group) => ({ name: path.split('\\').pop(), path, pinned: true, ...(group ? { group } : {}) });

// A native side in memory that records every call in order.
function fakeService({ items = [DESKTOP], groups = [] } = {}) {
  const calls = [];
  const db = { items: [...items], groups: [...groups] };
  const fail = {};
  const method = (name, impl) => async (...args) => {
    calls.push([name, ...args]);
    if (fail[name]) throw fail[name];
    return impl(...args);
  };
  const service = {
    GetPinnedItems: method('GetPinnedItems', () => db.items.map((x) => ({ ...x }))),
    GetPinGroups: method('GetPinGroups', () => db.groups.map((x) => ({ ...x }))),
    PinFolder: method('PinFolder', (p) => { db.items.push(pin(p)); }),
    UnpinFolder: method('UnpinFolder', (p) => { db.items = db.items.filter((x) => x.path !== p); }),
    MovePinToGroup: method('MovePinToGroup', (p, id) => {
      db.items = db.items.map((x) => (x.path === p ? { ...x, group: id || undefined } : x));
    }),
    SetPinsOrder: method('SetPinsOrder', () => {}),
    SetPinGroupsOrder: method('SetPinGroupsOrder', () => {}),
    CreatePinGroup: method('CreatePinGroup', (name) => { db.groups.push({ id: 'gnew', name, ord: 9 }); return 'gnew'; }),
    RenamePinGroup: method('RenamePinGroup', (id, name) => { db.groups = db.groups.map((g) => (g.id === id ? { ...g, name } : g)); }),
    DeletePinGroup: method('DeletePinGroup', (id) => {
      db.groups = db.groups.filter((g) => g.id !== id);
      db.items = db.items.map((x) => (x.group === id ? { ...x, group: undefined } : x));
    }),
  };
  return { service, calls, db, fail, names: () => calls.map((c) => c[0]) };
}

function storeWith(fake, extra = {}) {
  const toast = vi.fn();
  const store = createPinsStore({ service: fake.service, toast, ...extra });
  return { store, toast };
}

describe('pins store', () => {
  it('sends each change before reloading both lists, and toasts afterwards', async () => {
    const fake = fakeService();
    const { store, toast } = storeWith(fake);
    await store.togglePin({ path: 'D:\\Work', isDir: true });
    expect(fake.names()).toEqual(['PinFolder', 'GetPinnedItems', 'GetPinGroups']);
    expect(store.state.items.map((i) => i.path)).toEqual([DESKTOP.path, 'D:\\Work']);
    expect(toast).toHaveBeenLastCalledWith('已固定到侧边栏');

    fake.calls.length = 0;
    await store.togglePin('d:\\work\\'); // another letter case and a trailing separator: the pin itself
    expect(fake.calls[0]).toEqual(['UnpinFolder', 'D:\\Work']);
    expect(store.state.items).toEqual([DESKTOP]);
    expect(toast).toHaveBeenLastCalledWith('已取消固定');

    // the frame's form answers the outcome and leaves the toast to its caller
    toast.mockClear();
    await expect(store.switchPin('E:\\Docs')).resolves.toBe(true);
    expect(store.isInSidebar('e:\\docs')).toBe(true);
    await expect(store.switchPin('E:\\Docs')).resolves.toBe(false);
    fake.fail.PinFolder = new Error('路径不存在');
    await expect(store.switchPin('E:\\gone')).rejects.toThrow('路径不存在');
    expect(toast).not.toHaveBeenCalled();
  });

  it('keeps the old lists when a reload fails and shows failures of changes', async () => {
    const fake = fakeService({ items: [DESKTOP, pin('D:\\A')], groups: [{ id: 'g1', name: 'G', ord: 0 }] });
    const { store, toast } = storeWith(fake);
    await store.reload();
    fake.fail.GetPinnedItems = new Error('x');
    fake.fail.GetPinGroups = new Error('y');
    await store.reload();
    expect(store.state.items.map((i) => i.path)).toEqual([DESKTOP.path, 'D:\\A']);
    expect(store.state.groups.map((g) => g.id)).toEqual(['g1']);

    fake.fail.PinFolder = new Error('只能固定文件夹');
    await store.togglePin('D:\\file.txt');
    expect(toast).toHaveBeenLastCalledWith('只能固定文件夹');
    fake.fail.UnpinFolder = {};
    await store.unpin(store.state.items[1]);
    expect(toast).toHaveBeenLastCalledWith('操作失败');
    await store.unpin(DESKTOP);
    expect(toast).toHaveBeenLastCalledWith('系统内置项不可取消固定');
  });

  it('reloads once more, once per page, when an item names an unknown group', async () => {
    const fake = fakeService({ items: [pin('D:\\A', 'gone')] });
    const { store } = storeWith(fake);
    await store.reload();
    expect(fake.names().filter((n) => n === 'GetPinnedItems')).toHaveLength(2);
    await store.reload();
    expect(fake.names().filter((n) => n === 'GetPinnedItems')).toHaveLength(3);
  });

  it('drops a reload answer that a newer reload overtook', async () => {
    const first = deferred();
    const fake = fakeService({ items: [pin('D:\\new')] });
    const slow = fake.service.GetPinnedItems;
    let n = 0;
    fake.service.GetPinnedItems = () => (n++ === 0 ? first.promise : slow());
    const { store } = storeWith(fake);
    const older = store.reload();
    await store.reload();
    first.resolve([pin('D:\\old')]);
    await older;
    expect(store.state.items.map((i) => i.path)).toEqual(['D:\\new']);
  });

  it('shows a new pin order at once, built-in items first, and reloads when the native side refuses', async () => {
    const fake = fakeService({ items: [DESKTOP, pin('D:\\A'), pin('D:\\B'), pin('D:\\C')] });
    const { store, toast } = storeWith(fake);
    await store.reload();
    fake.calls.length = 0;
    const done = store.reorderPins(['d:\\c', 'D:\\A', 'D:\\B']);
    await flush();
    expect(store.state.items.map((i) => i.path)).toEqual([DESKTOP.path, 'D:\\C', 'D:\\A', 'D:\\B']);
    await done;
    expect(fake.calls).toEqual([['SetPinsOrder', ['d:\\c', 'D:\\A', 'D:\\B']]]);

    fake.fail.SetPinsOrder = new Error('固定项数量不匹配：期望 3，收到 2');
    await store.reorderPins(['D:\\B', 'D:\\A']);
    expect(toast).toHaveBeenLastCalledWith('调整固定顺序失败：固定项数量不匹配：期望 3，收到 2');
    expect(store.state.items.map((i) => i.path)).toEqual([DESKTOP.path, 'D:\\A', 'D:\\B', 'D:\\C']);
  });

  it('reorders groups with renumbered ord, and reloads on failure', async () => {
    const fake = fakeService({ groups: [{ id: 'a', name: 'A', ord: 0 }, { id: 'b', name: 'B', ord: 1 }] });
    const { store, toast } = storeWith(fake);
    await store.reload();
    await store.reorderGroups(['b', 'a']);
    expect(store.state.groups).toEqual([{ id: 'b', name: 'B', ord: 0 }, { id: 'a', name: 'A', ord: 1 }]);
    fake.fail.SetPinGroupsOrder = new Error('分组重复: a');
    await store.reorderGroups(['a', 'a']);
    expect(toast).toHaveBeenLastCalledWith('调整分组顺序失败：分组重复: a');
    expect(store.state.groups.map((g) => g.id)).toEqual(['a', 'b']);
  });

  it('runs changes one after another', async () => {
    const fake = fakeService({ items: [pin('D:\\A'), pin('D:\\B')] });
    const gate = deferred();
    const move = fake.service.MovePinToGroup;
    fake.service.MovePinToGroup = async (...args) => { await gate.promise; return move(...args); };
    const { store } = storeWith(fake);
    const a = store.moveToGroup('D:\\A', 'g1');
    const b = store.togglePin('D:\\B');
    await flush();
    expect(fake.names()).not.toContain('UnpinFolder');
    gate.resolve();
    await Promise.all([a, b]);
    const names = fake.names();
    expect(names.indexOf('UnpinFolder')).toBeGreaterThan(names.indexOf('GetPinGroups'));
  });

  it('moves a pin into a group and reloads also after a failure', async () => {
    const fake = fakeService({ items: [pin('D:\\A')] });
    const { store, toast } = storeWith(fake);
    fake.fail.MovePinToGroup = new Error('分组不存在');
    await store.moveToGroup('D:\\A', 'g9');
    expect(toast).toHaveBeenLastCalledWith('移动失败：分组不存在');
    expect(fake.names()).toEqual(['MovePinToGroup', 'GetPinnedItems', 'GetPinGroups']);
  });
});

describe('pin and group menus', () => {
  const groups = [{ id: 'g1', name: 'FTP', ord: 0 }, { id: 'g2', name: '工具', ord: 1 }];

  it('offers the groups with the current one marked, and moves or unpins', async () => {
    const fake = fakeService({ items: [pin('D:\\A', 'g2'), pin('D:\\B', 'lost')], groups });
    const { store } = storeWith(fake);
    await store.reload();
    const closeItemMenu = vi.fn();
    store.connect({ closeOtherMenus: closeItemMenu });
    store.openGroupMenu({ clientX: 1, clientY: 2 }, groups[0]);
    store.openPinMenu({ clientX: 10, clientY: 20 }, store.state.items[0]);
    expect(closeItemMenu).toHaveBeenCalledTimes(2);
    expect(store.state.groupMenu).toBeNull();
    expect(store.state.pinMenu).toMatchObject({ x: 10, y: 20 });

    const [moveTo, sep, unpin] = store.pinMenuItems();
    expect([moveTo.label, sep.label, unpin.label]).toEqual(['移到分组(N)', '', '取消固定(U)']);
    expect(moveTo.children.map((c) => [c.label, c.hint ?? ''])).toEqual([
      ['（不分组）已固定', ''], ['FTP', ''], ['工具', '当前'], ['', ''], ['新建分组…', ''],
    ]);
    // a pin whose group is gone counts as ungrouped
    expect(store.pinMenuItems(store.state.items[1])[0].children[0].hint).toBe('当前');

    await store.choose(moveTo.children[1]);
    expect(store.state.pinMenu).toBeNull();
    expect(fake.calls.find((c) => c[0] === 'MovePinToGroup')).toEqual(['MovePinToGroup', 'D:\\A', 'g1']);
    await store.choose(unpin);
    expect(fake.calls.find((c) => c[0] === 'UnpinFolder')).toEqual(['UnpinFolder', 'D:\\A']);

    store.choose(store.pinMenuItems(store.state.items[0])[0].children[4]);
    expect(store.state.groupDialog).toEqual({ mode: 'create', groupId: '', name: '新分组', movePath: 'D:\\B' });
  });

  it('deletes a group after confirmation, with the count of its pins', async () => {
    const fake = fakeService({ items: [pin('D:\\A', 'g1'), pin('D:\\B', 'g1')], groups });
    const confirm = vi.fn().mockResolvedValueOnce(false).mockResolvedValue(true);
    const { store, toast } = storeWith(fake, { confirm });
    await store.reload();
    const items = store.groupMenuItems(groups[0]);
    expect(items.map((i) => [i.label, !!i.danger])).toEqual([['重命名分组(R)…', false], ['删除分组（2 个位置退回「已固定」）', true]]);
    expect(store.groupMenuItems(groups[1])[1].label).toBe('删除分组');

    await store.choose(items[1]);
    expect(fake.names()).not.toContain('DeletePinGroup');
    await store.choose(items[1]);
    expect(confirm).toHaveBeenLastCalledWith({
      title: '删除分组',
      message: '删除分组「FTP」？\n组内 2 个位置会退回「已固定」，不会被取消固定。',
      okText: '删除',
      danger: true,
    });
    expect(toast).toHaveBeenLastCalledWith('已删除分组');
    expect(store.state.groups.map((g) => g.id)).toEqual(['g2']);

    await store.deleteGroup(groups[1]);
    expect(confirm.mock.calls[2][0].message).toBe('删除空分组「工具」？');
    fake.fail.DeletePinGroup = new Error('分组不存在');
    await store.deleteGroup(groups[1]);
    expect(toast).toHaveBeenLastCalledWith('删除分组失败：分组不存在');
  });

  it.each([
    [[], '新分组'],
    [[{ name: ' 新分组 ' }], '新分组 2'],
    [[{ name: '新分组' }, { name: '新分组 2' }, { name: '新分组 4' }], '新分组 3'],
    [[{ name: '新分组' }, ...Array.from({ length: 98 }, (_, i) => ({ name: `新分组 ${i + 2}` }))], '新分组'],
  ])('default group name with %#', (taken, want) => {
    expect(defaultGroupName(taken)).toBe(want);
  });
});

describe('group dialog', () => {
  it('creates the group, moves the waiting pin into it, closes and reloads', async () => {
    const fake = fakeService({ items: [pin('D:\\A')] });
    const { store } = storeWith(fake);
    store.openCreateGroupDialog('D:\\A');
    store.state.groupDialog.name = '  常用  ';
    const done = store.confirmGroupDialog();
    expect(store.state.busy).toBe(true);
    expect(store.canConfirmGroupDialog()).toBe(false);
    await done;
    expect(fake.calls.slice(0, 2)).toEqual([['CreatePinGroup', '常用'], ['MovePinToGroup', 'D:\\A', 'gnew']]);
    expect(fake.names().slice(2)).toEqual(['GetPinnedItems', 'GetPinGroups']);
    expect(store.state.groupDialog).toBeNull();
    expect(store.state.busy).toBe(false);
    expect(store.state.items[0].group).toBe('gnew');
  });

  it('stays open with the message when naming fails, and refuses an empty name', async () => {
    const fake = fakeService({ groups: [{ id: 'g1', name: 'Work', ord: 0 }] });
    const { store, toast } = storeWith(fake);
    store.openRenameGroupDialog({ id: 'g1', name: 'Work' });
    store.state.groupDialog.name = '   ';
    await store.confirmGroupDialog();
    expect(fake.calls).toEqual([]);

    fake.fail.RenamePinGroup = new Error('已有同名分组: work');
    store.state.groupDialog.name = 'work';
    await store.confirmGroupDialog();
    expect(toast).toHaveBeenLastCalledWith('重命名分组失败：已有同名分组: work');
    expect(store.state.groupDialog).toMatchObject({ mode: 'rename', name: 'work' });
    expect(store.state.busy).toBe(false);

    store.closeGroupDialog();
    fake.fail.CreatePinGroup = new Error('分组数量已达上限（16 个）');
    store.openCreateGroupDialog();
    await store.confirmGroupDialog();
    expect(toast).toHaveBeenLastCalledWith('新建分组失败：分组数量已达上限（16 个）');
    expect(store.state.groupDialog).not.toBeNull();
  });

  it('closes once the group exists even when moving the pin into it fails', async () => {
    const fake = fakeService({ items: [pin('D:\\A')] });
    const { store, toast } = storeWith(fake);
    fake.fail.MovePinToGroup = new Error('该位置不在固定列表中');
    store.openCreateGroupDialog('D:\\A');
    await store.confirmGroupDialog();
    expect(toast).toHaveBeenLastCalledWith('移动失败：该位置不在固定列表中');
    expect(store.state.groupDialog).toBeNull();
    expect(store.state.groups.map((g) => g.id)).toEqual(['gnew']);
  });
});
