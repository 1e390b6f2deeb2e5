import { beforeEach, describe, expect, it, vi } from 'vitest';

const svc = await import('../gen/fileService.js');
const tabs = await import('./tabs.js');
const { commitAddress } = await import('./addressBar.js');
const { edgeAt } = await import('./windowEdges.js');
const { tabMenuItems } = await import('./tabMenu.js');
const { runShortcutEvent } = await import('./shortcutEvent.js');
const { toastState } = await import('../panes/toast.js');

let toast;
beforeEach(() => {
  vi.clearAllMocks();
  tabs.resetTabs();
  toast = vi.fn();
});

describe('address bar', () => {
  const kinds = { 'C:\\Temp\\sub': 'dir', 'C:\\Temp\\a.txt': 'file', 'D:\\x': 'dir' };
  beforeEach(() => svc.PathKind.mockImplementation(async (p) => kinds[p] ?? ''));

  it.each([
    // [typed, navigates to, opened, launched]
    ['notepad', null, null, ['C:\\Temp', 'notepad']],
    ['sub', 'C:\\Temp\\sub', null, null],
    ['a.txt', null, 'C:\\Temp\\a.txt', null],
    ['D:\\x', 'D:\\x', null, null],
    ['网络', '::{208D2C60-3AEA-1069-A2D7-08002B30309D}', null, null],
    ['  ', 'C:\\Temp', null, null],
    ['no such thing', 'C:\\Temp\\no such thing', null, null], // not a bare name: the listing tells
  ])('%j', async (typed, to, opened, launched) => {
    tabs.openTab('C:\\Temp');
    const pane = tabs.activePane();
    await commitAddress(pane, typed, toast);
    expect(pane.currentPath()).toBe(to ?? 'C:\\Temp');
    if (opened) expect(svc.OpenPath).toHaveBeenCalledWith(opened);
    else expect(svc.OpenPath).not.toHaveBeenCalled();
    if (launched) expect(svc.LaunchCommandIn).toHaveBeenCalledWith(...launched);
    else expect(svc.LaunchCommandIn).not.toHaveBeenCalled();
  });

  it.each([
    // [current, typed, lands on]
    ['C:\\Temp', 'C:\\Temp\\x\\..\\sub\\.', 'C:\\Temp\\sub'],
    ['C:\\Temp\\sub', '..', 'C:\\Temp'],
    ['C:\\Temp', 'C:/Temp//sub/', 'C:\\Temp\\sub'],
    ['C:\\Temp', './sub', 'C:\\Temp\\sub'],
    ['C:\\Temp', '.', 'C:\\Temp'],
  ])('in %j, %j lands on %j', async (current, typed, to) => {
    svc.PathKind.mockImplementation(async (p) => ({ ...kinds, 'C:\\Temp': 'dir' })[p] ?? '');
    tabs.openTab(current);
    const pane = tabs.activePane();
    const depth = pane.state.history.length;
    expect(await commitAddress(pane, typed, toast)).toBe(true);
    expect(pane.currentPath()).toBe(to);
    expect(pane.state.history.length).toBe(to === current ? depth : depth + 1);
  });

  it('a place that cannot be listed keeps the pane where it is and says why', async () => {
    tabs.openTab('C:\\Temp');
    const pane = tabs.activePane();
    svc.ListDir.mockRejectedValueOnce(new Error('系统找不到指定的路径。'));
    expect(await commitAddress(pane, 'C:\\Temp\\gone\\..\\missing folder', toast)).toBe(false);
    expect(svc.ListDir).toHaveBeenCalledWith('C:\\Temp\\missing folder');
    expect(toast).toHaveBeenCalledWith('系统找不到指定的路径。');
    expect(pane.currentPath()).toBe('C:\\Temp');
    expect(pane.state.history).toEqual(['', 'C:\\Temp']);
  });

  it('a failed command start navigates like a crumb; a failed open toasts', async () => {
    tabs.openTab('C:\\Temp');
    const pane = tabs.activePane();
    svc.LaunchCommandIn.mockRejectedValueOnce(new Error('找不到程序'));
    await commitAddress(pane, 'nothing', toast);
    expect(pane.currentPath()).toBe('C:\\Temp\\nothing');
    svc.OpenPath.mockRejectedValueOnce(new Error(''));
    await commitAddress(pane, 'C:\\Temp\\a.txt', toast);
    expect(toast).toHaveBeenCalledWith('打开失败');
  });
});

describe('window edges', () => {
  it.each([
    [3, 300, 'w'], [6, 300, 'w'], [7, 300, ''], [994, 300, 'e'], [500, 2, 'n'], [500, 797, 's'],
    [2, 2, 'nw'], [998, 1, 'ne'], [1, 799, 'sw'], [999, 799, 'se'], [500, 400, ''],
  ])('(%i, %i) in 1000 x 800 is %j', (x, y, edge) => expect(edgeAt(x, y, 1000, 800)).toBe(edge));
});

describe('tab menu', () => {
  it('names the split items by the current split and disables closes at the ends', () => {
    tabs.openTab('A');
    tabs.openTab('B');
    tabs.toggleSplit(1, 'h');
    const labels = (i) => tabMenuItems(i).filter((m) => !m.separator).map((m) => `${m.label}${m.disabled ? '-' : ''}`);
    expect(labels(0)).toEqual(['竖向拆分窗格', '横向拆分窗格', '关闭标签页', '关闭左边标签-', '关闭右边标签', '关闭所有标签']);
    expect(labels(1)).toEqual(['竖向拆分窗格', '取消横向拆分窗格', '取消拆分窗格', '关闭标签页', '关闭左边标签', '关闭右边标签-', '关闭所有标签']);
    tabMenuItems(1).find((m) => m.label === '关闭左边标签').run();
    expect(tabs.tabList.map((t) => t.views[0].currentPath())).toEqual(['B']);
  });
});

describe('shortcut event', () => {
  it('runs the page action of a system-wide hotkey and says when an id has none', () => {
    tabs.openTab('');
    expect(runShortcutEvent('tab.new')).toBe(true);
    expect(tabs.tabList).toHaveLength(2);
    expect(runShortcutEvent({ id: 'plugin.x.y' })).toBe(false);
    expect(toastState.text).toBe('快捷键 plugin.x.y 尚未接入动作');
    expect(runShortcutEvent('view.back')).toBe(true); // nothing to go back to: no error
  });
});
