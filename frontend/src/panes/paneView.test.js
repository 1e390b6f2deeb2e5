import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const svc = await import('../gen/fileService.js');
svc.FsProviders.mockImplementation(async () => '[]');
svc.GetKnownExtensions.mockImplementation(async () => []);
svc.GetFileOpState.mockImplementation(async () => ({ active: false }));
const { useStorage } = await import('../shared/storage.js');
const { reloadPrefs, viewPrefs } = await import('../shared/prefs.js');
const { createPaneView } = await import('./paneView.js');
const { folderSizes } = await import('./hooks.js');
const { deferred, memoryStorage, entry, dir, flush } = await import('./testSupport.js');
const { forgetFileOps, installFileOps, runningFileOps } = await import('../ops/fileOps.js');
const { endForeignOp, endOwnOp } = await import('../app/fileOpEnd.js');

const C = 'C:\\data';
let storage;
let toast;

function listing(map) {
  svc.ListDir.mockImplementation(async (p) => {
    if (!(p in map)) throw new Error(`系统找不到指定的路径。 ${p}`);
    return map[p];
  });
}

async function paneAt(path, map) {
  listing(map);
  const pane = createPaneView(toast, path);
  await pane.load();
  return pane;
}

const names = (pane) => pane.filteredEntries().map((e) => e.name);

beforeEach(() => {
  storage = memoryStorage();
  useStorage(storage);
  reloadPrefs();
  toast = vi.fn();
  vi.clearAllMocks();
});

afterEach(() => {
  delete globalThis.window;
  vi.useRealTimers();
});

describe('loads and quiet refreshes', () => {
  it('keeps only the newest load when answers come back out of order', async () => {
    const first = deferred();
    const second = deferred();
    svc.ListDir.mockImplementationOnce(() => first.promise).mockImplementationOnce(() => second.promise);
    const pane = createPaneView(toast);
    pane.navigateTo('C:\\one');
    pane.navigateTo('C:\\two');
    second.resolve([entry('C:\\two', 'b.txt')]);
    await flush();
    first.resolve([entry('C:\\one', 'a.txt')]);
    await flush();
    expect(names(pane)).toEqual(['b.txt']);
    expect(pane.state.loading).toBe(false);
    // a late failure of the older load is dropped too
    const third = deferred();
    const fourth = deferred();
    svc.ListDir.mockImplementationOnce(() => third.promise).mockImplementationOnce(() => fourth.promise);
    pane.navigateTo('C:\\three');
    pane.navigateTo('C:\\four');
    fourth.resolve([entry('C:\\four', 'd.txt')]);
    await flush();
    third.reject(new Error('拒绝访问。'));
    await flush();
    expect(pane.state.loadError).toBe('');
    expect(names(pane)).toEqual(['d.txt']);
  });

  it('shows a failed listing as the error and stays on the location', async () => {
    const pane = await paneAt('C:\\gone', {});
    expect(pane.state.loadError).toBe('系统找不到指定的路径。 C:\\gone');
    expect(pane.state.entries).toEqual([]);
    expect(pane.currentPath()).toBe('C:\\gone');
    expect(pane.canBack()).toBe(true);
  });

  it('drops a quiet refresh overtaken by a load, and prunes the selection otherwise', async () => {
    const a = entry(C, 'a.txt');
    const b = entry(C, 'b.txt');
    const pane = await paneAt(C, { [C]: [a, b] });
    pane.selectMany([a.path, b.path]);

    const slow = deferred();
    svc.ListDir.mockImplementationOnce(() => slow.promise);
    const refresh = pane.refreshQuietly();
    listing({ [C]: [a, b, entry(C, 'c.txt')] });
    await pane.load();
    slow.resolve([]);
    await refresh;
    expect(names(pane)).toEqual(['a.txt', 'b.txt', 'c.txt']);

    pane.selectMany([a.path, b.path]);
    pane.state.anchorPath = b.path;
    listing({ [C]: [a] });
    await pane.refreshQuietly();
    expect(pane.state.selectedPaths).toEqual([a.path]);
    expect(pane.state.anchorPath).toBe(null);
    expect(pane.state.loading).toBe(false);
  });

  it('skips quiet refreshes at home, while renaming or confirming a delete, and for a young listing', async () => {
    const pane = await paneAt(C, { [C]: [entry(C, 'a.txt')] });
    svc.ListDir.mockClear();
    pane.startRename(pane.state.entries[0]);
    await pane.refreshQuietly();
    pane.cancelRename();
    pane.requestDelete(pane.state.entries[0]);
    await pane.refreshQuietly();
    pane.cancelDelete();
    await pane.refreshQuietly(60_000);
    expect(svc.ListDir).not.toHaveBeenCalled();
    await pane.refreshQuietly(0);
    expect(svc.ListDir).toHaveBeenCalledTimes(1);
    const home = createPaneView(toast);
    await home.refreshQuietly();
    expect(svc.ListDir).toHaveBeenCalledTimes(1);
  });

  it('keeps a folder change that the pane cannot take at once and folds a run of them into one re-list', async () => {
    vi.useFakeTimers();
    const a = entry(C, 'a.txt');
    const b = entry(C, 'b.txt');
    const c = entry(C, 'c.txt');
    // A change during a load: the listing may predate it, so it is re-listed after the load.
    const slow = deferred();
    listing({ [C]: [a] });
    const pane = createPaneView(toast, C);
    svc.ListDir.mockImplementationOnce(() => slow.promise);
    const loading = pane.load();
    pane.folderChanged(300);
    slow.resolve([a]);
    await loading;
    listing({ [C]: [a, b] });
    svc.ListDir.mockClear();
    await vi.advanceTimersByTimeAsync(300);
    expect(names(pane)).toEqual(['a.txt', 'b.txt']);
    expect(svc.ListDir).toHaveBeenCalledTimes(1);

    // A change right after a load waits out the minimum age instead of being dropped.
    await pane.load();
    svc.ListDir.mockClear();
    listing({ [C]: [a, b, c] });
    pane.folderChanged(300);
    expect(svc.ListDir).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(300);
    expect(names(pane)).toEqual(['a.txt', 'b.txt', 'c.txt']);

    // Changes during a running re-list give exactly one more re-list, which sees the last one.
    await vi.advanceTimersByTimeAsync(1000);
    svc.ListDir.mockClear();
    const first = deferred();
    svc.ListDir.mockImplementationOnce(() => first.promise);
    pane.folderChanged(300);
    await vi.advanceTimersByTimeAsync(0);
    for (let i = 0; i < 50; i++) pane.folderChanged(300);
    listing({ [C]: [c] });
    first.resolve([a, b, c]);
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(svc.ListDir).toHaveBeenCalledTimes(2);
    expect(names(pane)).toEqual(['c.txt']);

    // A change pending when the pane moves to another folder is covered by that folder's load.
    pane.startRename(pane.state.entries[0]);
    pane.folderChanged(300);
    pane.cancelRename();
    listing({ [C]: [c], 'D:\\': [] });
    pane.navigateTo('D:\\');
    await vi.advanceTimersByTimeAsync(0);
    svc.ListDir.mockClear();
    await vi.advanceTimersByTimeAsync(1000);
    expect(svc.ListDir).not.toHaveBeenCalled();
  });

  it('drops a search answer that comes after a newer search', async () => {
    const pane = await paneAt(C, { [C]: [] });
    const old = deferred();
    const newer = deferred();
    svc.SearchFiles.mockImplementationOnce(() => old.promise).mockImplementationOnce(() => newer.promise);
    pane.state.query = 'rep';
    pane.setSearchScope('subdir');
    pane.state.query = 'report';
    const run = pane.runSearch();
    expect(svc.SearchFiles).toHaveBeenLastCalledWith(C, 'report', 'subdir', 300);
    newer.resolve([entry('C:\\data\\x', 'report.txt')]);
    await run;
    old.resolve([entry(C, 'rep.txt')]);
    await flush();
    expect(names(pane)).toEqual(['report.txt']);
    expect(pane.state.searching).toBe(false);

    svc.SearchFiles.mockRejectedValueOnce({});
    await pane.runSearch();
    expect(pane.state.searchError).toBe('搜索失败');
    expect(pane.filteredEntries()).toEqual([]);
    // navigation clears the search
    pane.navigateTo(C, { selectChildOf: `${C}\\x` });
    expect(pane.state.searchScope).toBe('dir');
    expect(pane.state.query).toBe('');
  });

  it('keeps why a search was cut short until a newer answer says otherwise', async () => {
    const pane = await paneAt(C, { [C]: [] });
    svc.SearchFiles.mockResolvedValueOnce({ entries: [entry(C, 'a.txt')], cutShort: true, stoppedBy: 'time' });
    pane.state.query = 'a';
    await pane.setSearchScope('subdir');
    await flush();
    expect(names(pane)).toEqual(['a.txt']);
    expect(pane.state.searchCut).toBe('time');
    svc.SearchFiles.mockResolvedValueOnce({ entries: [entry(C, 'a.txt'), entry(C, 'ab.txt')], cutShort: true, stoppedBy: 'limit' });
    await pane.runSearch();
    expect(pane.state.searchCut).toBe('limit');
    svc.SearchFiles.mockResolvedValueOnce({ entries: [], cutShort: false, stoppedBy: '' });
    await pane.runSearch();
    expect(pane.state.searchCut).toBe('');
    svc.SearchFiles.mockResolvedValueOnce({ entries: [entry(C, 'b.txt')], cutShort: true, stoppedBy: 'limit' });
    await pane.runSearch();
    svc.SearchFiles.mockRejectedValueOnce(new Error('不支持在虚拟路径中递归搜索'));
    await pane.runSearch();
    expect(pane.state.searchCut).toBe('');
    expect(pane.state.searchError).toBe('不支持在虚拟路径中递归搜索');
  });

  it('runs the search 300 ms after the query changes outside the folder scope', async () => {
    vi.useFakeTimers();
    const pane = createPaneView(toast, 'D:\\');
    svc.SearchFiles.mockResolvedValue([]);
    pane.state.query = 'x';
    pane.setSearchScope('volume');
    expect(svc.SearchFiles).toHaveBeenCalledTimes(1);
    expect(pane.searchScopeLabel()).toBe('全 D 盘');
    pane.state.query = 'xy';
    pane.state.query = 'xyz';
    vi.advanceTimersByTime(299);
    expect(svc.SearchFiles).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    expect(svc.SearchFiles).toHaveBeenCalledTimes(2);
    expect(svc.SearchFiles).toHaveBeenLastCalledWith('D:\\', 'xyz', 'volume', 300);
  });
});

describe('history', () => {
  const tree = {
    'C:\\': [dir('C:\\', 'a')],
    'C:\\a': [dir('C:\\a', 'b'), entry('C:\\a', 'b')],
    'C:\\a\\b': [entry('C:\\a\\b', 'f.txt')],
    '\\\\srv': [dir('\\\\srv', 'share')],
  };

  it('goes back to the parent with the folder just left selected and revealed, and forward again', async () => {
    const pane = await paneAt('C:\\a', tree);
    pane.navigateTo('C:\\a\\b');
    await flush();
    pane.goBack();
    await flush();
    expect(pane.currentPath()).toBe('C:\\a');
    expect(pane.state.selectedPaths).toEqual(['C:\\a\\b']);
    expect(pane.primarySelected().isDir).toBe(true); // the folder, not the file of the same name
    expect(pane.state.revealRequest.path).toBe('C:\\a\\b');
    expect(pane.canForward()).toBe(true);
    pane.goForward();
    await flush();
    expect(pane.currentPath()).toBe('C:\\a\\b');
    expect(pane.state.selectedPaths).toEqual([]);
    // navigating from the middle of the history drops what lay ahead
    pane.goBack();
    pane.navigateTo('C:\\');
    await flush();
    expect(pane.state.history).toEqual(['', 'C:\\a', 'C:\\']);
    expect(pane.canForward()).toBe(false);
  });

  it('hands a shell location to the system and stays where it is', async () => {
    const pane = await paneAt('C:\\a', tree);
    svc.ListDir.mockClear();
    await pane.navigateTo('shell:::RecycleBinFolder');
    expect(svc.OpenPath).toHaveBeenCalledWith('shell:::RecycleBinFolder');
    expect(svc.ListDir).not.toHaveBeenCalled();
    expect(pane.currentPath()).toBe('C:\\a');
    expect(pane.state.history).toEqual(['', 'C:\\a']);
    expect(pane.state.loadError).toBe('');
    svc.OpenPath.mockRejectedValueOnce(new Error('启动资源管理器失败'));
    await pane.navigateTo('shell:::{645FF040-5081-101B-9F08-00AA002F954E}');
    expect(toast).toHaveBeenCalledWith('启动资源管理器失败');
    expect(pane.currentPath()).toBe('C:\\a');
  });

  it('goes up with the child selected; a drive root goes home, a server to the Network folder', async () => {
    const pane = await paneAt('C:\\a\\b', tree);
    pane.goUp();
    await flush();
    expect(pane.currentPath()).toBe('C:\\a');
    expect(pane.state.selectedPaths).toEqual(['C:\\a\\b']);
    pane.navigateTo('C:\\');
    pane.goUp();
    expect(pane.currentPath()).toBe('');
    expect(pane.isHome()).toBe(true);
    pane.goUp();
    expect(pane.state.history.at(-1)).toBe('');
    pane.navigateTo('\\\\srv\\share');
    pane.goUp();
    expect(pane.currentPath()).toBe('\\\\srv');
    pane.goUp();
    expect(pane.currentPath()).toBe('::{208D2C60-3AEA-1069-A2D7-08002B30309D}');
    await flush();
  });

  it('re-applies the sort of each location: Downloads newest first unless one was remembered', async () => {
    const dl = 'C:\\Users\\me\\Downloads';
    const pane = await paneAt(dl, { [dl]: [], 'C:\\x': [] });
    expect([pane.state.sortKey, pane.state.sortDesc]).toEqual(['modified', true]);
    pane.navigateTo('C:\\x');
    expect([pane.state.sortKey, pane.state.sortDesc]).toEqual(['name', false]);
    pane.toggleSort('size');
    pane.toggleSort('size');
    expect([pane.state.sortKey, pane.state.sortDesc]).toEqual(['size', true]);
    pane.goBack();
    pane.goForward();
    expect([pane.state.sortKey, pane.state.sortDesc]).toEqual(['size', true]);
    await flush();
  });

  it('opens new panes in the stored view; a stored "list" gives details', () => {
    for (const [stored, mode] of [['list', 'details'], ['card', 'card'], ['columns', 'columns'], ['bogus', 'grid'], [null, 'grid']]) {
      storage.map.clear();
      if (stored) storage.setItem('cv-view-mode', stored);
      expect(createPaneView(toast).state.viewMode, String(stored)).toBe(mode);
    }
    const pane = createPaneView(toast);
    pane.setViewMode('list');
    expect(storage.getItem('cv-view-mode')).toBe('list');
  });
});

describe('filter', () => {
  const items = [
    entry(C, '项目计划.docx'),
    entry(C, '会议纪要.txt'),
    entry(C, 'readme.md'),
    entry(C, '.secret', { hidden: true }),
    dir(C, 'big'),
    dir(C, 'small'),
  ];

  it('matches pinyin initials, full pinyin and plain text; hides hidden items when asked', async () => {
    const pane = await paneAt(C, { [C]: items });
    pane.state.query = '  XMJH ';
    expect(names(pane)).toEqual(['项目计划.docx']);
    pane.state.query = 'huiyi';
    expect(names(pane)).toEqual(['会议纪要.txt']);
    pane.state.query = 'rdm';
    expect(names(pane)).toEqual(['readme.md']);
    pane.state.query = '';
    expect(names(pane)).toContain('.secret');
    viewPrefs.showHidden = false;
    expect(names(pane)).not.toContain('.secret');
    viewPrefs.showHidden = true;
  });

  it('re-sorts by size as folder sizes arrive', async () => {
    const pane = await paneAt(C, { [C]: items });
    pane.setSortKey('size');
    pane.setSortDesc(true);
    const sizes = new Map([[`${C}\\small`, 10]]);
    folderSizes.sizeOf = (p) => sizes.get(p);
    folderSizes.revision++;
    expect(names(pane).slice(0, 2)).toEqual(['small', 'big']);
    sizes.set(`${C}\\big`, 1e9);
    folderSizes.revision++;
    expect(names(pane).slice(0, 2)).toEqual(['big', 'small']);
    folderSizes.sizeOf = () => undefined;
  });

  it('acts only on selected items that are shown: delete asks about none the filter hides', async () => {
    const pane = await paneAt(C, { [C]: items });
    const [plan, , readme, secret] = items;
    pane.selectMany([plan.path, readme.path, secret.path]);
    pane.state.query = 'rdm';
    expect(pane.selectedEntries().map((e) => e.name)).toEqual(['readme.md']);
    pane.requestDelete();
    expect(pane.state.deleteTargets.map((e) => e.name)).toEqual(['readme.md']);
    pane.state.deleteTargets = [];
    pane.state.query = 'huiyi';  // shows only an unselected item: nothing to act on
    expect(pane.selectedEntries()).toEqual([]);
    pane.state.query = '';
    viewPrefs.showHidden = false;
    expect(pane.selectedEntries().map((e) => e.name)).toEqual(['项目计划.docx', 'readme.md']);
    viewPrefs.showHidden = true;
    expect(pane.selectedEntries().map((e) => e.name)).toEqual(['项目计划.docx', 'readme.md', '.secret']);
  });

  it('selects all shown entries and applies the name marks after the next load', async () => {
    const pane = await paneAt(C, { [C]: items });
    pane.state.query = 'e';
    pane.selectAll();
    expect(pane.state.selectedPaths).toEqual(pane.filteredEntries().map((e) => e.path));
    expect(pane.state.anchorPath).toBe(pane.filteredEntries().at(-1).path);
    pane.state.query = '';
    pane.markSelectMany(['README.MD', 'small']);
    await pane.load();
    expect(pane.state.selectedPaths.sort()).toEqual([`${C}\\readme.md`, `${C}\\small`].sort());
  });

  it('keeps a selection made while the listing is read, instead of the marks, of what is still listed', async () => {
    const pane = await paneAt(C, { [C]: items });
    const [a, b] = pane.filteredEntries();
    for (const keepAlso of [true, false]) {
      const listed = deferred();
      svc.ListDir.mockImplementationOnce(() => listed.promise);
      pane.markSelectMany([a.name]);  // the names a paste put here
      const loading = pane.load();
      pane.selectEntry(b, {});  // the user's click on the old listing
      listed.resolve(keepAlso ? items : items.filter((e) => e.path !== b.path));
      await loading;
      // the click wins while its item is still there; when it is gone the marks apply
      expect(pane.state.selectedPaths).toEqual(keepAlso ? [b.path] : [a.path]);
    }
  });
});

describe("another folder's listing (further columns)", () => {
  const D = 'C:\\data\\docs';
  const inner = [entry(D, 'b.txt', { size: 5 }), entry(D, '.h', { hidden: true }), dir(D, 'z'), entry(D, 'a.txt', { size: 9 })];

  it("comes in the pane's order and hidden-item rule, and a failure gives its text", async () => {
    const pane = await paneAt(C, { [C]: [], [D]: inner });
    const listed = await pane.listFolder(D);
    expect(listed.error).toBe('');
    pane.setSortKey('size');
    pane.setSortDesc(true);
    viewPrefs.showHidden = false;
    expect(pane.arrange(listed.entries).map((e) => e.name)).toEqual(['z', 'a.txt', 'b.txt']);
    viewPrefs.showHidden = true;
    expect(pane.arrange(listed.entries).map((e) => e.name)).toContain('.h');
    listed.entries[0].name = 'changed';
    expect(inner[0].name).toBe('b.txt'); // the pane keeps copies
    await expect(pane.listFolder('C:\\gone')).resolves.toEqual({ entries: [], error: '系统找不到指定的路径。 C:\\gone' });
    expect(pane.state.loadError).toBe(''); // the pane's own folder is untouched
  });
});

describe('rename', () => {
  it('renames through the service and selects the renamed item after the reload', async () => {
    const a = entry(C, 'report.txt');
    const pane = await paneAt(C, { [C]: [a] });
    pane.startRename(a);
    expect(pane.state.renaming).toEqual({ path: a.path, base: 'report', ext: 'txt', hasExt: true });
    pane.setRenamePart('base', ' final ');
    svc.RenameItem.mockImplementation(async () => {
      listing({ [C]: [entry(C, 'final.txt')] });
      return `${C}\\final.txt`;
    });
    await pane.confirmRename();
    expect(svc.RenameItem).toHaveBeenCalledWith(a.path, 'final.txt');
    expect(pane.state.renaming).toBe(null);
    expect(pane.state.selectedPaths).toEqual([`${C}\\final.txt`]);
  });

  it('shows the failure, or the fixed text, and leaves an unchanged name alone', async () => {
    const a = entry(C, 'report.txt');
    const pane = await paneAt(C, { [C]: [a] });
    for (const [failure, text] of [[new Error('已存在同名项目'), '已存在同名项目'], [undefined, '重命名失败']]) {
      svc.RenameItem.mockRejectedValueOnce(failure);
      pane.startRename(a);
      pane.setRenamePart('ext', 'md');
      await pane.confirmRename();
      expect(toast).toHaveBeenLastCalledWith(text);
    }
    svc.RenameItem.mockClear();
    pane.startRename(a);
    await pane.confirmRename();
    expect(svc.RenameItem).not.toHaveBeenCalled();
  });
});

describe('a failed rename', () => {
  it('opens the editor again with the typed text and the failure; typing clears the failure', async () => {
    const a = entry(C, 'report.txt');
    const pane = await paneAt(C, { [C]: [a, entry(C, 'taken.md')] });
    pane.startRename(a);
    pane.setRenamePart('base', 'taken');
    pane.setRenamePart('ext', 'md');
    svc.RenameItem.mockRejectedValueOnce(new Error('已存在同名项目'));
    await pane.confirmRename();
    expect(toast).toHaveBeenLastCalledWith('已存在同名项目');
    expect(pane.state.renaming).toEqual({ path: a.path, base: 'taken', ext: 'md', hasExt: true, error: '已存在同名项目' });
    pane.setRenamePart('base', 'taken2');
    expect(pane.state.renaming.error).toBe('');
    svc.RenameItem.mockResolvedValueOnce(`${C}\\taken2.md`);
    await pane.confirmRename();
    expect(svc.RenameItem).toHaveBeenLastCalledWith(a.path, 'taken2.md');
    expect(pane.state.renaming).toBe(null);
  });

  it('leaves the editor closed when the pane moved on while the call ran', async () => {
    const a = entry(C, 'report.txt');
    const other = 'C:\\other';
    const pane = await paneAt(C, { [C]: [a], [other]: [entry(other, 'report.txt')] });
    const answer = deferred();
    svc.RenameItem.mockReturnValueOnce(answer.promise);
    pane.startRename(a);
    pane.setRenamePart('base', 'x');
    const done = pane.confirmRename();
    pane.navigateTo(other);
    await flush();
    answer.reject(new Error('拒绝访问。'));
    await done;
    expect(toast).toHaveBeenLastCalledWith('拒绝访问。');
    expect(pane.state.renaming).toBe(null);
  });
});

describe('delete', () => {
  let listeners;
  let uninstall;
  const emit = (name, data) => { for (const cb of listeners.get(name) ?? []) cb({ data }); };

  afterEach(() => {
    uninstall?.();
    forgetFileOps();
  });

  beforeEach(() => {
    listeners = new Map();
    globalThis.window = {
      dispatchEvent: vi.fn(),
      tarvok: {
        on(name, cb) {
          if (!listeners.has(name)) listeners.set(name, new Set());
          listeners.get(name).add(cb);
          return () => listeners.get(name).delete(cb);
        },
      },
    };
    // the page's one handler of finished operations, as the main page installs it
    uninstall = installFileOps({
      own: (record, origin) => endOwnOp(record, { origin, panes: [], toast }),
      foreign: (record) => endForeignOp(record, { panes: [] }),
    });
  });

  it('toasts only after the operation reports it is done', async () => {
    const a = entry(C, 'a.txt');
    const b = entry(C, 'b.txt');
    const pane = await paneAt(C, { [C]: [a, b] });
    pane.selectMany([a.path, b.path]);
    pane.requestDelete();
    expect(pane.state.deleteTargets).toHaveLength(2);
    svc.DeleteItems.mockResolvedValue(7);
    const running = pane.confirmDelete();
    await flush();
    expect(svc.DeleteItems).toHaveBeenCalledWith([a.path, b.path]);
    expect(toast).not.toHaveBeenCalled();
    emit('fileOpDone', { opId: 6, op: 'copy', done: 3, total: 3, failed: 0 });
    emit('fileOpDone', { opId: 8, op: 'delete', done: 2, total: 2, failed: 0 });
    await flush();
    expect(toast).not.toHaveBeenCalled();
    listing({ [C]: [b] });
    emit('fileOpDone', { opId: 7, op: 'delete', done: 1, total: 2, failed: 1, message: '文件正在使用' });
    await running;
    expect(toast).toHaveBeenCalledTimes(1);
    expect(toast).toHaveBeenCalledWith('已将 1 个项目移到回收站，1 项失败：文件正在使用');
    expect(names(pane)).toEqual(['b.txt']);
    expect(runningFileOps()).toBe(0);
  });

  it.each([
    [{ op: 'delete', done: 1, total: 1, failed: 0 }, 'recycle', '已移至回收站'],
    [{ op: 'delete', done: 3, total: 3, failed: 0 }, 'recycle', '已将 3 个项目移到回收站'],
    [{ op: 'purge', done: 2, total: 2, failed: 0 }, 'purge', '已彻底删除 2 个项目'],
    [{ op: 'purge', done: 0, total: 1, failed: 1, message: 'x' }, 'purge', '彻底删除失败'],
    [{ op: 'delete', done: 0, total: 1, failed: 0, message: ' 回收站不可用 ' }, 'recycle', '回收站不可用'],
    [{ op: 'delete', done: 0, total: 2, failed: 0, canceled: true }, 'recycle', '操作已取消'],
  ])('summarises %o', async (record, mode, text) => {
    const a = entry(C, 'a.txt');
    const pane = await paneAt(C, { [C]: [a] });
    pane.requestDelete(a, mode);
    svc.DeleteItems.mockResolvedValue(3);
    svc.PurgeItems.mockResolvedValue(3);
    const running = pane.confirmDelete();
    await flush();
    emit('fileOpDone', { opId: 3, ...record });
    await running;
    expect(mode === 'purge' ? svc.PurgeItems : svc.DeleteItems).toHaveBeenCalledWith([a.path]);
    expect(toast).toHaveBeenCalledWith(text);
  });

  it('shows the failure of the call itself and stops waiting; device items are purged', async () => {
    const a = entry(C, 'a.txt');
    const pane = await paneAt(C, { [C]: [a] });
    pane.requestDelete(a);
    svc.DeleteItems.mockRejectedValue(new Error('method not bound'));
    await pane.confirmDelete();
    expect(toast).toHaveBeenCalledWith('method not bound');
    expect(runningFileOps()).toBe(0);
    expect(pane.state.deleteTargets).toEqual([]);

    pane.requestDelete({ ...a, path: 'mtp://phone/DCIM/a.jpg' });
    expect(pane.state.deleteMode).toBe('purge');
    pane.requestDelete(a, 'recycle');
    expect(pane.state.deleteMode).toBe('recycle');
  });
});
