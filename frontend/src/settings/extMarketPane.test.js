// The plug-in settings page's logic over stand-ins of the page methods: applying the plug-in
// folder, the texts of a row, and deleting a plug-in.
import { beforeEach, describe, expect, it, vi } from 'vitest';

const svc = vi.hoisted(() => ({
  ActionList: vi.fn(), ActionOpenUI: vi.fn(), ActionRun: vi.fn(), OpenPath: vi.fn(), GetSystemSettings: vi.fn(),
  SetActionDirMode: vi.fn(), ActionDelete: vi.fn(), PickFolder: vi.fn(),
  FsLocations: vi.fn(async () => '{}'), FsProviders: vi.fn(async () => '[]'), SaveFsLocations: vi.fn(),
  MarketList: vi.fn(), CheckPluginUpdates: vi.fn(), InstallPlugin: vi.fn(), UpdatePlugin: vi.fn(),
  GetVersionInfo: vi.fn(), CheckUpdate: vi.fn(), DownloadUpdate: vi.fn(), ApplyUpdate: vi.fn(),
}));
vi.mock('../gen/fileService.js', () => svc);
const panes = vi.hoisted(() => ({ list: [] }));
vi.mock('../app/tabs.js', () => ({ allPanes: () => panes.list, activePane: () => panes.list[0] ?? null }));

const { useStorage, readKey } = await import('../shared/storage.js');
const { actionState } = await import('../plugins/actionStore.js');
const pane = await import('./extMarketPane.js');
const { market } = await import('../plugins/marketStore.js');
const { updateState } = await import('./updateStore.js');

const BUILTIN = 'C:\\Program Files\\Tarvok\\plugins';
const CUSTOM_DEFAULT = 'C:\\users\\me\\AppData\\Roaming\\Tarvok\\plugins';
let storage;
let toasts;
const toast = (t) => toasts.push(t);

function memoryStorage(init = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), removeItem: (k) => m.delete(k), map: m };
}

// The native side: the mode that SetActionDirMode stored and ActionList's roots for a folder.
let nativeMode;
beforeEach(() => {
  for (const f of Object.values(svc)) f.mockClear();
  storage = memoryStorage();
  useStorage(storage);
  toasts = [];
  nativeMode = 'builtin';
  svc.GetSystemSettings.mockImplementation(async () => ({ actionDirMode: nativeMode }));
  svc.SetActionDirMode.mockImplementation(async (m) => { nativeMode = m; });
  svc.ActionList.mockImplementation(async (root) => JSON.stringify({ root: root || CUSTOM_DEFAULT, builtinRoot: BUILTIN, plugins: [{ id: 'a', name: 'A' }] }));
  Object.assign(actionState, { pluginRoot: CUSTOM_DEFAULT, pluginBuiltinRoot: BUILTIN, pluginDirMode: 'builtin', actionPlugins: [] });
});

describe('the plug-in folder', () => {
  it('tells the default folder: empty, or the built-in one in any case and with trailing separators', () => {
    const cases = [['', true], ['  ', true], ['c:\\program files\\TARVOK\\plugins\\', true], ['C:/Program Files/Tarvok/plugins//', true],
      ['C:\\Program Files\\Tarvok\\plugins2', false], [CUSTOM_DEFAULT, false]];
    for (const [text, want] of cases) expect(pane.isDefaultFolder(text), text).toBe(want);
  });

  it('switches to a custom folder, and shows the folder the list reports', async () => {
    const shown = [];
    const clearSelection = vi.fn();
    const afterSwitch = vi.fn(async () => {});
    expect(await pane.applyPluginFolder('  D:\\my plugins  ', { toast, show: (t) => shown.push(t), clearSelection, afterSwitch })).toBe(true);
    expect(readKey('cv-action-dir')).toBe('D:\\my plugins');
    expect(svc.SetActionDirMode).toHaveBeenCalledWith('custom');
    expect(svc.ActionList).toHaveBeenCalledWith('D:\\my plugins');
    expect(actionState.pluginDirMode).toBe('custom');
    expect(shown).toEqual(['D:\\my plugins', 'D:\\my plugins']);
    expect(clearSelection).toHaveBeenCalled();
    expect(afterSwitch).toHaveBeenCalled();
    expect(toasts).toEqual(['已切换插件目录']);
  });

  it('goes back to the default folder when the field is cleared, or names the built-in folder', async () => {
    for (const text of ['', `${BUILTIN.toUpperCase()}\\`]) {
      storage.map.set('cv-action-dir', 'D:\\mine');
      Object.assign(actionState, { pluginDirMode: 'custom', pluginRoot: 'D:\\mine' });
      nativeMode = 'custom';
      toasts = [];
      const shown = [];
      expect(await pane.applyPluginFolder(text, { toast, show: (t) => shown.push(t), afterSwitch: async () => {} })).toBe(true);
      expect(storage.map.has('cv-action-dir')).toBe(false);
      expect(nativeMode).toBe('builtin');
      expect(shown).toEqual([BUILTIN, BUILTIN]);
      expect(toasts).toEqual(['已回到默认插件目录']);
    }
  });

  it('changes nothing when the field names the folder in use', async () => {
    const cases = [
      // mode, stored folder, pluginRoot, text
      ['builtin', '', CUSTOM_DEFAULT, ''],
      ['builtin', '', CUSTOM_DEFAULT, BUILTIN.toLowerCase()],
      ['custom', 'D:\\mine', 'D:\\mine', ' d:/mine/ '],
    ];
    for (const [mode, stored, root, text] of cases) {
      if (stored) storage.map.set('cv-action-dir', stored); else storage.map.delete('cv-action-dir');
      Object.assign(actionState, { pluginDirMode: mode, pluginRoot: root });
      expect(await pane.applyPluginFolder(text, { toast }), text).toBe(false);
    }
    expect(svc.SetActionDirMode).not.toHaveBeenCalled();
    expect(svc.ActionList).not.toHaveBeenCalled();
    expect(toasts).toEqual([]);
  });

  it('switches to the default custom folder from the built-in one', async () => {
    // pluginRoot is the default custom folder even while the built-in one is scanned.
    expect(await pane.applyPluginFolder(CUSTOM_DEFAULT, { toast, afterSwitch: async () => {} })).toBe(true);
    expect(nativeMode).toBe('custom');
    expect(readKey('cv-action-dir')).toBe(CUSTOM_DEFAULT);
  });

  it('lists a listed market afresh against the new folder, with the providers and locations', async () => {
    updateState.canUpdatePlugins = true;
    Object.assign(market, { phase: 'done', items: [{ id: 'old', status: 'installed' }], open: false });
    svc.MarketList.mockResolvedValueOnce({ items: [{ id: 'old', status: 'none' }] });
    expect(await pane.applyPluginFolder('E:\\other', { toast })).toBe(true);
    expect(svc.MarketList).toHaveBeenCalledWith('E:\\other');
    expect(market.items).toEqual([{ id: 'old', status: 'none' }]);
    expect(svc.FsProviders).toHaveBeenCalled();
    expect(svc.FsLocations).toHaveBeenCalled();
    updateState.canUpdatePlugins = false;
    Object.assign(market, { phase: 'idle', items: [] });
  });

  it('stops with a message when the mode cannot be stored', async () => {
    svc.SetActionDirMode.mockRejectedValueOnce(new Error('settings.json 不可写'));
    expect(await pane.applyPluginFolder('D:\\x', { toast })).toBe(false);
    expect(toasts).toEqual(['保存插件目录设置失败']);
    expect(svc.ActionList).not.toHaveBeenCalled();
    expect(actionState.pluginDirMode).toBe('builtin');
  });

  it('opens on the folder in use once the mode is read', async () => {
    nativeMode = 'custom';
    const shown = [];
    await pane.openPluginPane((t) => shown.push(t));
    expect(shown).toEqual([CUSTOM_DEFAULT]);
    expect(svc.FsProviders).toHaveBeenCalled();
    expect(svc.FsLocations).toHaveBeenCalled();
    nativeMode = 'builtin';
    await pane.openPluginPane((t) => shown.push(t));
    expect(shown[1]).toBe(BUILTIN);
  });

  it('picks a folder with its title, and reports a failing pick', async () => {
    svc.PickFolder.mockResolvedValueOnce('E:\\p').mockResolvedValueOnce('').mockRejectedValueOnce(new Error('对话框不可用'));
    expect(await pane.pickPluginFolder(toast)).toBe('E:\\p');
    expect(svc.PickFolder).toHaveBeenCalledWith('选择插件目录');
    expect(await pane.pickPluginFolder(toast)).toBe(null);
    expect(await pane.pickPluginFolder(toast)).toBe(null);
    expect(toasts).toEqual(['目录选择失败：对话框不可用']);
  });
});

describe('the texts of a plug-in row', () => {
  it('describes each kind of plug-in', () => {
    const cases = [
      [{ type: 'codec', name: 'HEIC', exts: ['heic', 'heif'] }, 'HEIC（支持 .heic / .heif）'],
      [{ type: 'codec', name: 'N', desc: 'D' }, 'D'],
      [{ type: 'filesystem', desc: '压缩包', exts: ['zip', '7z'], readOnly: true }, '压缩包（双击 .zip / .7z 进入），只读'],
      [{ type: 'filesystem', desc: 'FTP' }, 'FTP'],
      [{ type: 'preview', desc: '表格', exts: ['csv'] }, '表格（预览 .csv）'],
      [{ type: 'preview', desc: '全部' }, '全部（预览所有文件）'],
      [{ name: 'N', label: 'L' }, 'L'],
      [{ name: 'N', desc: 'D', label: 'L' }, 'D'],
    ];
    for (const [p, want] of cases) expect(pane.descLine(p)).toBe(want);
  });

  it('gives the badges, and edit and switch only where the kind allows them', () => {
    expect(pane.rowBadges({ type: 'codec' }).map((b) => b[0])).toEqual(['编解码']);
    expect(pane.rowBadges({ preview: true, previewUi: 'p.html', previewExts: ['md', 'txt'], ui: 'index.html' })).toEqual([
      ['插件预览', '同时提供插件预览：p.html（信息窗格「插件预览」tab；预览后缀 .md / .txt）'],
      ['UI', '自带界面：index.html'],
    ]);
    expect(pane.rowBadges({ preview: true, previewUi: 'p.html' })[0][1]).toContain('预览后缀 全部文件');
    const kinds = [['codec', true, false], ['filesystem', false, false], ['preview', true, true], ['', true, true]];
    for (const [type, edit, sw] of kinds) {
      expect([pane.canEdit({ type }), pane.hasSwitch({ type })], type).toEqual([edit, sw]);
    }
    expect(pane.overriddenTitle(['a', 'b', 'c', 'd', 'e', 'f', 'g']))
      .toBe('以下后缀的列表图标已被列表中更靠前的插件认领：.a / .b / .c / .d / .e / .f 等');
    expect(pane.overriddenTitle([])).toBe('');
  });
});

describe('deleting a plug-in', () => {
  const paneAt = (path) => ({ path, currentPath() { return this.path; }, navigateTo(p) { this.path = p; } });

  it('deletes it, forgets its switch and sends the panes that browse it home', async () => {
    storage.map.set('cv-action-en-zipfs', '0');
    svc.ActionDelete.mockResolvedValueOnce(null);
    panes.list = [paneAt('extfs://zipfs/QQ/inner'), paneAt('EXTFS://ZIPFS/QQ/'), paneAt('extfs://zipfs2/QQ/'), paneAt('D:\\x')];
    const p = { id: 'zipfs', name: 'Zip', dirName: 'zipfs', type: 'filesystem' };
    expect(await pane.deletePlugin(p, toast)).toBe(true);
    expect(svc.ActionDelete).toHaveBeenCalledWith(CUSTOM_DEFAULT, 'zipfs');
    expect(toasts).toEqual(['已删除：Zip']);
    expect(storage.map.has('cv-action-en-zipfs')).toBe(false);
    expect(panes.list.map((x) => x.path)).toEqual(['', '', 'extfs://zipfs2/QQ/', 'D:\\x']);
    expect(svc.ActionList).toHaveBeenCalled();
    expect(pane.deleteMessage(p)).toHaveLength(3);
    expect(pane.deleteMessage({ ...p, type: '' })).toEqual(['将删除插件目录 zipfs（含其 exe）。此操作不可恢复，确定删除？']);
  });

  it('names the plug-in by its folder, also one whose manifest gives no id', async () => {
    svc.ActionDelete.mockResolvedValueOnce(null);
    expect(await pane.deletePlugin({ name: '无标识', dirName: 'noid-folder', type: 'action' }, toast)).toBe(true);
    expect(svc.ActionDelete).toHaveBeenLastCalledWith(CUSTOM_DEFAULT, 'noid-folder');
    svc.ActionDelete.mockResolvedValueOnce(null);
    await pane.deletePlugin({ id: 'idx', name: 'X', dirName: 'x-folder', type: 'action' }, toast);
    expect(svc.ActionDelete).toHaveBeenLastCalledWith(CUSTOM_DEFAULT, 'x-folder');
  });

  it('reports a failure and reloads the list all the same', async () => {
    svc.ActionDelete.mockRejectedValueOnce(new Error('删除插件目录失败（插件可能仍在使用中，先关掉正在浏览的压缩包/连接再试）：拒绝访问'));
    storage.map.set('cv-action-en-a', '0');
    expect(await pane.deletePlugin({ id: 'a', name: 'A', dirName: 'a' }, toast)).toBe(false);
    expect(toasts).toEqual(['删除失败：删除插件目录失败（插件可能仍在使用中，先关掉正在浏览的压缩包/连接再试）：拒绝访问']);
    expect(storage.map.get('cv-action-en-a')).toBe('0');
    expect(svc.ActionList).toHaveBeenCalled();
  });
});

describe('the context-menu switch', () => {
  it('is on unless stored off', () => {
    expect(pane.extSubmenuOn()).toBe(true);
    pane.setExtSubmenu(false);
    expect(storage.map.get('cv-ext-submenu')).toBe('0');
    expect(pane.extSubmenuOn()).toBe(false);
    storage.map.set('cv-ext-submenu', 'x');
    expect(pane.extSubmenuOn()).toBe(true);
  });
});
