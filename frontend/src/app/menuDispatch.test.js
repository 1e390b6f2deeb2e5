import { beforeEach, describe, expect, it, vi } from 'vitest';

const svc = await import('../gen/fileService.js');
const tabs = await import('./tabs.js');
const { dispatchMenuAction } = await import('./menuDispatch.js');
const { menuRegistries } = await import('./menuRegistries.js');
const { pageClipboard } = await import('./clipboardStore.js');
const { dirIconDialog } = await import('../diricons/dirIconDialog.js');
const { deleteQuestion } = await import('../shared/pageNeeds.js');
const { BUILTIN_MENU_LABELS } = await import('../shared/builtinMenuItems.js');

const FILE = { name: 'a.txt', path: 'C:\\d\\a.txt', isDir: false };
const DIR = { name: 'sub', path: 'C:\\d\\sub', isDir: true };
let toast;
let pane;

beforeEach(() => {
  vi.clearAllMocks();
  tabs.resetTabs();
  tabs.openTab('C:\\d');
  pane = tabs.activePane();
  toast = vi.fn();
  menuRegistries.openWith = new Map();
  menuRegistries.plugin = new Map();
  menuRegistries.newItems = [{ label: '文件夹', fileName: '' }, { label: '文本文档', fileName: '新建文本文档.txt' }];
  menuRegistries.sendTo = [{ name: '桌面快捷方式' }];
  menuRegistries.customSendTo = [{ name: '备份', dir: 'D:\\bak', enabled: true }];
  menuRegistries.systemVerbs = { file: ['打开方式(H)', '属性(R)'], folder: ['在终端中打开'], error: '' };
  for (const name of ['cut', 'copy', 'paste', 'pasteInto']) vi.spyOn(pageClipboard, name).mockImplementation(() => {});
});

const snapshot = (entry, sysItems) => ({ entry, menuId: 7, sysItems, pane: null });

describe('context-menu dispatch', () => {
  it.each([
    // [what, item, menu, call, args]
    ['nested system item under the group label drops the group',
      { label: '用 7-Zip 打开', kind: 'system', labelPath: ['其他软件右键', '7-Zip', '用 7-Zip 打开'] },
      snapshot(FILE, ['7-Zip', '属性(R)']), 'InvokeSystemMenuItemByLabel', [7, ['7-Zip', '用 7-Zip 打开']]],
    ['nested system item under a top snapshot item keeps its path',
      { label: '压缩', kind: 'system', labelPath: ['7-Zip', '压缩'] },
      snapshot(FILE, ['7-Zip']), 'InvokeSystemMenuItemByLabel', [7, ['7-Zip', '压缩']]],
    ['background system item by its position',
      { label: '在终端中打开', kind: 'system', labelPath: ['在终端中打开'] },
      snapshot(null, ['查看', '在终端中打开']), 'InvokeSystemMenuItem', [7, 1]],
    ['another program\'s item labelled like a built-in runs the system item',
      { label: '属性(R)', kind: 'system', labelPath: ['属性(R)'] },
      snapshot(FILE, ['打开方式(H)', '属性(R)']), 'InvokeSystemMenuItem', [7, 1]],
    ['built-in properties of one item',
      { id: 'properties', label: '属性(R)', kind: 'builtin' }, snapshot(FILE, ['属性(R)']), 'ShowProperties', ['C:\\d\\a.txt']],
    ['built-in properties of the background',
      { id: 'properties', label: '属性(R)', kind: 'builtin' }, snapshot(null, []), 'ShowProperties', ['C:\\d']],
    ['custom send-to folder', { label: '备份', kind: 'sendto-custom' }, snapshot(FILE, []), 'SendToCustomDir', ['D:\\bak', 'C:\\d\\a.txt']],
    ['system send-to item', { label: '桌面快捷方式', kind: 'sendto' }, snapshot(FILE, []), 'SendToFile', ['桌面快捷方式', 'C:\\d\\a.txt']],
    ['new file from a template', { label: '文本文档', kind: 'new', index: -1 }, snapshot(null, []), 'CreateFile', ['C:\\d', '新建文本文档.txt']],
    ['new folder', { label: '文件夹', kind: 'new', labelPath: ['新建(W)', '文件夹'] }, snapshot(null, []), 'CreateFolder', ['C:\\d', '新建文件夹']],
    ['run as administrator', { id: 'runAsAdmin', label: '以管理员身份运行(A)', kind: 'builtin' }, snapshot(FILE, []), 'RunAsAdmin', ['C:\\d\\a.txt']],
  ])('%s', async (what, item, menu, call, args) => {
    svc.CreateFile.mockResolvedValue('C:\\d\\新建文本文档.txt');
    svc.CreateFolder.mockResolvedValue('C:\\d\\新建文件夹');
    const closeMenu = vi.fn();
    await dispatchMenuAction(item, menu, toast, closeMenu);
    expect(svc[call]).toHaveBeenCalledTimes(1);
    expect(svc[call]).toHaveBeenCalledWith(...args);
    expect(closeMenu).toHaveBeenCalled();
  });

  it('a label is matched only within its own kind', async () => {
    // a plug-in item named like the built-in purge runs the plug-in, and never asks to delete
    const pluginRun = vi.fn();
    menuRegistries.plugin.set('彻底删除', pluginRun);
    const confirmDelete = vi.fn();
    const unbind = deleteQuestion.offer(confirmDelete);
    await dispatchMenuAction({ label: '彻底删除', kind: 'plugin' }, snapshot(FILE, []), toast);
    expect(pluginRun).toHaveBeenCalledTimes(1);
    expect(confirmDelete).not.toHaveBeenCalled();

    // the built-in item of that label asks for the purge confirmation, the plug-in stays idle
    await dispatchMenuAction({ id: 'purge', label: '彻底删除', kind: 'builtin' }, snapshot(FILE, []), toast);
    expect(confirmDelete).toHaveBeenCalledWith([FILE], 'purge', pane);
    expect(pluginRun).toHaveBeenCalledTimes(1);

    // a shell-extension "属性(R)" not in the snapshot does nothing rather than open our dialog
    await dispatchMenuAction({ label: '属性(R)', kind: 'system' }, snapshot(FILE, ['打开']), toast);
    expect(svc.ShowProperties).not.toHaveBeenCalled();
    expect(svc.InvokeSystemMenuItem).not.toHaveBeenCalled();

    // an open-with program named like a send-to folder opens with that program only
    const openWith = vi.fn();
    menuRegistries.openWith.set('备份', openWith);
    await dispatchMenuAction({ label: '备份', kind: 'openwith', labelPath: ['打开方式', '备份'] }, snapshot(FILE, []), toast);
    expect(openWith).toHaveBeenCalledTimes(1);
    expect(svc.SendToCustomDir).not.toHaveBeenCalled();
    unbind();
  });

  it('a built-in item runs the action of its id, whatever its label says', async () => {
    await dispatchMenuAction({ id: 'copy', label: '剪切(T)', kind: 'builtin' }, snapshot(FILE, []), toast);
    expect(pageClipboard.copy).toHaveBeenCalledWith([FILE.path]);
    expect(pageClipboard.cut).not.toHaveBeenCalled();
    // without an id, or with an id of no action (nor one of the object's own names), nothing runs
    for (const item of [{ label: '剪切(T)' }, { id: 'nothing', label: '剪切(T)' }, { id: 'toString', label: '属性(R)' }]) {
      await dispatchMenuAction({ ...item, kind: 'builtin' }, snapshot(FILE, []), toast);
    }
    expect(pageClipboard.cut).not.toHaveBeenCalled();
    expect(svc.ShowProperties).not.toHaveBeenCalled();
    expect(toast).not.toHaveBeenCalled();
  });

  it('an item without a known kind runs nothing', async () => {
    menuRegistries.plugin.set('刷新', vi.fn());
    await dispatchMenuAction({ label: '刷新' }, snapshot(null, []), toast);
    expect(menuRegistries.plugin.get('刷新')).not.toHaveBeenCalled();
    expect(toast).toHaveBeenCalledWith('「刷新」暂不可用');
  });

  it('a system verb without a snapshot fetches the system menu first', async () => {
    svc.OpenSystemMenu.mockResolvedValueOnce({ menuId: 3, items: [{ label: '打开方式(H)' }, { label: '属性(R)' }] });
    await dispatchMenuAction({ label: '属性(R)', kind: 'system' }, { entry: FILE, menuId: null, sysItems: [] }, toast);
    expect(svc.InvokeSystemMenuItem).toHaveBeenCalledWith(3, 1);
    svc.OpenSystemMenu.mockResolvedValueOnce({ menuId: 4, items: [] });
    await dispatchMenuAction({ label: '属性(R)', kind: 'system' }, { entry: FILE, menuId: null, sysItems: [] }, toast);
    expect(toast).toHaveBeenLastCalledWith('系统菜单不可用');
    svc.OpenSystemMenu.mockResolvedValueOnce({ menuId: 5, items: [{ label: '打开方式(H)' }] });
    await dispatchMenuAction({ label: '属性(R)', kind: 'system' }, { entry: FILE, menuId: null, sysItems: [] }, toast);
    expect(toast).toHaveBeenLastCalledWith('未找到系统菜单项：属性(R)');
  });

  it.each([
    ['createShortcut', 'CreateShortcut', '已创建快捷方式', '创建快捷方式失败'],
    ['runAsAdmin', 'RunAsAdmin', null, '无法以管理员身份运行'],
  ])('%s toasts its result and falls back to its failure text', async (id, call, okText, failText) => {
    await dispatchMenuAction({ id, label: BUILTIN_MENU_LABELS[id], kind: 'builtin' }, snapshot(FILE, []), toast);
    if (okText) expect(toast).toHaveBeenLastCalledWith(okText);
    svc[call].mockRejectedValueOnce(new Error(''));
    await dispatchMenuAction({ id, label: BUILTIN_MENU_LABELS[id], kind: 'builtin' }, snapshot(FILE, []), toast);
    expect(toast).toHaveBeenLastCalledWith(failText);
    svc[call].mockRejectedValueOnce(new Error('拒绝访问。'));
    await dispatchMenuAction({ id, label: BUILTIN_MENU_LABELS[id], kind: 'builtin' }, snapshot(FILE, []), toast);
    expect(toast).toHaveBeenLastCalledWith('拒绝访问。');
  });

  it('multi-selection: cut takes the selection holding the item, properties go to the multi dialog', async () => {
    pane.state.entries = [FILE, DIR, { name: 'b', path: 'C:\\d\\b', isDir: false }];
    pane.state.selectedPaths = [FILE.path, DIR.path];
    await dispatchMenuAction({ id: 'cut', label: '剪切(T)', kind: 'builtin' }, snapshot(FILE, []), toast);
    expect(pageClipboard.cut).toHaveBeenCalledWith([FILE.path, DIR.path]);
    await dispatchMenuAction({ id: 'copy', label: '复制(C)', kind: 'builtin' }, snapshot(pane.state.entries[2], []), toast);
    expect(pageClipboard.copy).toHaveBeenCalledWith(['C:\\d\\b']);
    svc.ShowPropertiesMulti.mockRejectedValueOnce(new Error('不支持'));
    await dispatchMenuAction({ id: 'properties', label: '属性(R)', kind: 'builtin' }, snapshot(FILE, []), toast);
    expect(toast).toHaveBeenCalledWith('合计属性未打开：不支持（已改为单项属性）');
    expect(svc.ShowProperties).toHaveBeenCalledWith(FILE.path);
    await dispatchMenuAction({ id: 'batchRename', label: '批量重命名(B)…', kind: 'builtin' }, snapshot(pane.state.entries[2], []), toast);
    expect(toast).toHaveBeenLastCalledWith('批量重命名需要选中至少 2 项');
  });

  it('paste goes to the page clipboard and the folder-icon item to its dialog', async () => {
    const open = vi.spyOn(dirIconDialog, 'open').mockImplementation(async () => {});
    await dispatchMenuAction({ id: 'paste', label: '粘贴(P)', kind: 'builtin' }, snapshot(null, []), toast);
    expect(pageClipboard.paste).toHaveBeenCalledWith(pane);
    await dispatchMenuAction({ id: 'dirIcon', label: '修改目录图标(M)…', kind: 'builtin' }, snapshot(DIR, []), toast);
    expect(open).toHaveBeenCalledWith(DIR.path);
    expect(toast).not.toHaveBeenCalled();
    open.mockRestore();
  });

  it('an empty label does nothing and keeps the menu', async () => {
    const closeMenu = vi.fn();
    await dispatchMenuAction({ label: '', kind: 'builtin' }, snapshot(FILE, []), toast, closeMenu);
    expect(closeMenu).not.toHaveBeenCalled();
  });
});
