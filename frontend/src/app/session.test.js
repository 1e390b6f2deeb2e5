import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';

vi.mock('../panes/toast.js', () => ({ toast: vi.fn() }));

const svc = await import('../gen/fileService.js');
const { toast } = await import('../panes/toast.js');
const session = await import('./session.js');
const fav = await import('./favouriteTabs.js');
const tabs = await import('./tabs.js');
const { systemSettings } = await import('./systemSettings.js');
const { tabList, activeTabIndex } = tabs;

const shape = () => tabList.map((t) => ({ paths: t.views.map((p) => p.currentPath()), activePane: t.activePane, splitDir: t.splitDir, splitRatio: t.splitRatio, color: t.color }));
// PathsExist as the native side answers it: every path but the given missing ones exists.
const missing = (...gone) => svc.PathsExist.mockImplementation(async (paths) => paths.map((p) => !gone.includes(p)));

beforeEach(() => {
  vi.clearAllMocks();
  for (const fn of Object.values(svc)) if (vi.isMockFunction(fn)) fn.mockImplementation(async () => null);
  svc.ListDir.mockImplementation(async () => []);
  tabs.resetTabs();
  tabs.openTab('');
  systemSettings.restoreSession = true;
  fav.favouriteTabs.list = [];
});
afterEach(() => vi.useRealTimers());

describe('restoring the session', () => {
  it('rebuilds the stored tabs with missing folders as the home view, checked in one call', async () => {
    svc.LoadSession.mockResolvedValue({
      tabs: [
        { paths: ['C:\\a', 'C:\\gone'], activePane: 5, splitDir: 'h', splitRatio: 95, color: '#0a0' },
        { paths: [], activePane: -1, splitDir: 'x', splitRatio: 30 },
        { paths: ['C:\\b'], activePane: 0, splitDir: '', splitRatio: 20 },
      ],
      active: 7,
    });
    missing('C:\\gone');
    expect(await session.restoreSession()).toBe(true);
    expect(svc.PathsExist).toHaveBeenCalledOnce();
    expect(svc.PathsExist).toHaveBeenCalledWith(['C:\\a', 'C:\\gone', '', 'C:\\b']);
    expect(shape()).toEqual([
      { paths: ['C:\\a', ''], activePane: 1, splitDir: 'h', splitRatio: 50, color: '#0a0' },
      { paths: [''], activePane: 0, splitDir: 'v', splitRatio: 30, color: '' },
      { paths: ['C:\\b'], activePane: 0, splitDir: 'v', splitRatio: 20, color: '' },
    ]);
    expect(activeTabIndex.value).toBe(2);
    expect(toast).toHaveBeenCalledOnce();
    expect(toast).toHaveBeenCalledWith('部分上次打开的目录已不存在，已打开主页');
  });

  it.each([
    ['restoring is off', false, { tabs: [{ paths: ['C:\\a'] }], active: 0 }],
    ['nothing stored', true, { tabs: [], active: 0 }],
  ])('keeps the tabs when %s', async (_label, on, stored) => {
    systemSettings.restoreSession = on;
    svc.LoadSession.mockResolvedValue(stored);
    expect(await session.restoreSession()).toBe(false);
    expect(shape().map((t) => t.paths)).toEqual([['']]);
  });

  it('keeps a folder the user opened while the stored tabs were being read and checked', async () => {
    const untouched = session.sessionSignature();
    let answer;
    svc.LoadSession.mockImplementation(() => new Promise((resolve) => { answer = resolve; }));
    missing();
    const restored = session.restoreSession(untouched);
    await vi.waitFor(() => expect(answer).toBeTypeOf('function'));
    tabs.activePane().navigateTo('C:\\mine');
    // (what this start saved half a second later: the same folder, in new panes)
    answer({ tabs: [{ paths: ['C:\\mine'] }, { paths: ['C:\\other'] }], active: 1 });
    expect(await restored).toBe(false);
    expect(shape().map((t) => t.paths)).toEqual([['C:\\mine']]);

    // Untouched tabs are replaced as before.
    svc.LoadSession.mockResolvedValue({ tabs: [{ paths: ['C:\\r'] }], active: 0 });
    expect(await session.restoreSession(session.sessionSignature())).toBe(true);
    expect(shape().map((t) => t.paths)).toEqual([['C:\\r']]);
  });

  it('counts every path as existing when the check itself fails, and a negative index is the first tab', async () => {
    svc.LoadSession.mockResolvedValue({ tabs: [{ paths: ['\\\\srv\\share'] }, { paths: ['C:\\x'] }], active: -3 });
    svc.PathsExist.mockRejectedValue(new Error('not available'));
    await session.restoreSession();
    expect(shape().map((t) => t.paths)).toEqual([['\\\\srv\\share'], ['C:\\x']]);
    expect(activeTabIndex.value).toBe(0);
    expect(toast).not.toHaveBeenCalled();
  });
});

describe('saving the session', () => {
  it('writes once, half a second after the last of quick changes, and not for the restore itself', async () => {
    vi.useFakeTimers();
    const stop = session.startSessionSaving();
    for (let i = 0; i < 6; i++) {
      tabs.openTab(`C:\\t${i}`);
      await nextTick();
      vi.advanceTimersByTime(80);
    }
    expect(svc.SaveSession).not.toHaveBeenCalled();
    vi.advanceTimersByTime(500);
    expect(svc.SaveSession).toHaveBeenCalledOnce();
    const saved = svc.SaveSession.mock.calls[0][0];
    expect(saved.active).toBe(6);
    expect(saved.tabs[6]).toEqual({ paths: ['C:\\t5'], activePane: 0, splitDir: '', splitRatio: 50, color: '' });

    svc.LoadSession.mockResolvedValue({ tabs: [{ paths: ['C:\\r'] }], active: 0 });
    missing();
    await session.restoreSession();
    await nextTick();
    vi.advanceTimersByTime(1000);
    expect(svc.SaveSession).toHaveBeenCalledOnce();
    stop();
  });

  it('gives the split direction only for a split tab', () => {
    tabs.toggleSplit(0, 'h');
    expect(session.sessionState().tabs[0]).toMatchObject({ paths: ['', ''], splitDir: 'h' });
    tabs.unsplitTab(0);
    expect(session.sessionState().tabs[0].splitDir).toBe('');
  });
});

describe('favourite tabs', () => {
  it('adding under an existing name replaces its panes and keeps its place and creation time', async () => {
    fav.favouriteTabs.list = [
      { name: '工作', paths: ['C:\\old'], splitDir: '', splitRatio: 50, created: 11 },
      { name: '其他', paths: [''], splitDir: '', splitRatio: 50, created: 12 },
    ];
    tabs.resetTabs();
    tabs.openTab('C:\\new');
    tabs.toggleSplit(0, 'h');
    await fav.addFavourite('  工作 ');
    expect(fav.favouriteTabs.list[0]).toEqual({ name: '工作', paths: ['C:\\new', ''], splitDir: 'h', splitRatio: 50, created: 11 });
    expect(toast).toHaveBeenLastCalledWith('已更新常用标签');
    expect(svc.SaveFavouriteTabs).toHaveBeenLastCalledWith(fav.favouriteTabs.list);
    await fav.addFavourite('新的');
    expect(fav.favouriteTabs.list.map((f) => f.name)).toEqual(['工作', '其他', '新的']);
    expect(toast).toHaveBeenLastCalledWith('已添加常用标签');
  });

  it('opens a favourite as a new tab with missing folders as the home view and a ratio of 95 at 50', async () => {
    missing('C:\\gone');
    await fav.openFavourite({ name: 'x', paths: ['C:\\a', 'C:\\gone'], splitDir: 'q', splitRatio: 95, created: 1 });
    expect(shape().at(-1)).toEqual({ paths: ['C:\\a', ''], activePane: 0, splitDir: 'v', splitRatio: 50, color: '' });
    expect(activeTabIndex.value).toBe(tabList.length - 1);
    expect(toast).toHaveBeenCalledWith('部分路径不存在，已打开主页');
  });

  it('ignores a rename to another favourite\'s name, and toasts a failed save', async () => {
    fav.favouriteTabs.list = [{ name: 'A', paths: [''], splitDir: '', splitRatio: 50, created: 1 }, { name: 'B', paths: [''], splitDir: '', splitRatio: 50, created: 2 }];
    expect(await fav.renameFavourite(1, 'A')).toBe(false);
    expect(svc.SaveFavouriteTabs).not.toHaveBeenCalled();
    svc.SaveFavouriteTabs.mockRejectedValueOnce(new Error(''));
    expect(await fav.renameFavourite(1, ' C ')).toBe(true);
    expect(fav.favouriteTabs.list[1].name).toBe('C');
    expect(toast).toHaveBeenLastCalledWith('常用标签保存失败');
    await fav.moveFavourite(1, -1);
    expect(fav.favouriteTabs.list.map((f) => f.name)).toEqual(['C', 'A']);
  });
});
